// SPDX-License-Identifier: MIT
// Profile files: one table of keys drives parsing, writing, the status view, the differences and
// the names people read.
#include "gateway/profile.h"

#include "gateway/host_address.h"
#include "protocol/can_parameters.h"
#include "protocol/config_commands.h"
#include "protocol/json_keys.h"
#include "protocol/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <span>

namespace talvex::gateway {

namespace {

constexpr std::array<std::string_view, 2> kPairProtocols{"TCP", "UDP"};
constexpr std::array<std::string_view, 2> kPairRoles{"Server", "Client"};

// One key of the file: how to read it from JSON into a profile and back.
struct Key {
    const char *section;
    const char *name;
    const char *label; // for people, after the section's prefix: "baud rate"
    // The key's value in a profile as JSON; undefined when the profile does not name it.
    std::function<QJsonValue(const Profile &)> get;
    // Stores a JSON value; returns what is wrong with it, or an empty text.
    std::function<QString(Profile &, const QJsonValue &)> set;
};

// Joins the list's items with ", " for error messages, so a refused pair protocol reads "one of
// TCP, UDP".
QString listText(std::span<const std::string_view> list)
{
    QStringList items;
    for (std::string_view item : list)
        items << QString::fromLatin1(item.data(), qsizetype(item.size()));
    return items.join(QStringLiteral(", "));
}

// True when every item parses as a decimal field value, and also for an empty list. This decides
// whether a list key is written and read as a JSON number or as a string.
bool isNumericList(std::span<const std::string_view> list)
{
    for (std::string_view item : list)
        if (!protocol::decimalFieldValue(item))
            return false;
    return true;
}

// A list value: a string from the list, or a number when the list holds numbers.
QJsonValue listValue(std::span<const std::string_view> list, std::optional<int> position)
{
    // An absent or out-of-range position gives Undefined. profileJson then leaves the key out, and
    // profileDifferences skips it on the wanted side.
    if (!position || *position < 0 || std::size_t(*position) >= list.size())
        return QJsonValue::Undefined;
    const std::string_view item = list[std::size_t(*position)];
    // A list whose items are all decimal gives a number rather than its text. For a list
    // {"7","8"}, position 1 yields the JSON number 8.
    if (isNumericList(list))
        return *protocol::decimalFieldValue(item);
    return QString::fromLatin1(item.data(), qsizetype(item.size()));
}

std::optional<int> listPosition(std::span<const std::string_view> list, const QJsonValue &value)
{
    // Precision 10 keeps whole numbers in plain digits. 1000000.0 becomes "1000000" instead of the
    // "1e+06" that six digits would give, so it can equal the list item's text. A fraction such as
    // 8.5 becomes "8.5" and matches no item.
    const QString wanted =
        value.isDouble() ? QString::number(value.toDouble(), 'g', 10) : value.toString();
    // The JSON type must fit the list. A string "8" for a numeric list, or a number for a list of
    // names, is refused even when its text would match an item.
    if (isNumericList(list) != value.isDouble())
        return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (QString::fromLatin1(list[i].data(), qsizetype(list[i].size())) == wanted)
            return int(i);
    return std::nullopt;
}

// Section accessors: the same code serves can, com1/com2, web, pair and network.
template<class S> using Section = std::optional<S> &(*)(Profile &);

// The accessors return mutable references so that set can create a section. The const_cast lets
// get reuse the same accessor, and get only reads through the reference.
template<class S> const std::optional<S> &section(const Profile &p, Section<S> of)
{
    return of(const_cast<Profile &>(p));
}

// A key's section and name, and its label for people.
struct KeyName {
    const char *section;
    const char *name;
    const char *label;
};

// Builds one Key from a section accessor and a member pointer. get yields Undefined when either
// the section or the member is empty. set creates the section before fromJson checks the value, so
// a refused value leaves an empty section behind; parseProfile drops the whole profile on any
// error.
template<class S, class V>
Key key(KeyName n, Section<S> of, std::optional<V> S::*member,
        std::function<QJsonValue(const V &)> toJson,
        std::function<QString(const QJsonValue &, std::optional<V> &)> fromJson)
{
    return {n.section, n.name, n.label,
            [of, member, toJson](const Profile &p) -> QJsonValue {
                const std::optional<S> &s = section(p, of);
                if (!s || !((*s).*member))
                    return QJsonValue::Undefined;
                return toJson(*((*s).*member));
            },
            [of, member, fromJson](Profile &p, const QJsonValue &value) {
                std::optional<S> &s = of(p);
                if (!s)
                    s.emplace();
                return fromJson(value, (*s).*member);
            }};
}

// Stores the item's position, not its text. On a refused value, out is reset to nullopt and the
// message lists the allowed items.
template<class S>
Key listKey(KeyName n, Section<S> of, std::optional<int> S::*member,
            std::span<const std::string_view> list)
{
    return key<S, int>(
        n, of, member, [list](const int &v) { return listValue(list, v); },
        [list](const QJsonValue &value, std::optional<int> &out) {
            out = listPosition(list, value);
            return out ? QString() : QStringLiteral("one of %1").arg(listText(list));
        });
}

// Only JSON true and false are taken; 0, 1 or the string "true" are refused.
template<class S> Key boolKey(KeyName n, Section<S> of, std::optional<bool> S::*member)
{
    return key<S, bool>(
        n, of, member, [](const bool &v) { return QJsonValue(v); },
        [](const QJsonValue &value, std::optional<bool> &out) {
            if (!value.isBool())
                return QStringLiteral("true or false");
            out = value.toBool();
            return QString();
        });
}

// A non-string gives "a text". A string gives the check's own message. The member is only written
// when the check returns an empty text.
template<class S>
Key textKey(KeyName n, Section<S> of, std::optional<QString> S::*member,
            std::function<QString(const QString &)> check)
{
    return key<S, QString>(
        n, of, member, [](const QString &v) { return QJsonValue(v); },
        [check](const QJsonValue &value, std::optional<QString> &out) {
            const QString problem =
                value.isString() ? check(value.toString()) : QStringLiteral("a text");
            if (problem.isEmpty())
                out = value.toString();
            return problem;
        });
}

// Hexadecimal digits, kept in upper case as the gateway reports them so that "ff" matches "FF".
template<class S> Key hexKey(KeyName n, Section<S> of, std::optional<QString> S::*member, int count)
{
    // The value needs exactly count digits. With count 4, "ff00" is stored as "FF00", while "ff0"
    // and "ff000" are refused.
    return key<S, QString>(
        n, of, member, [](const QString &v) { return QJsonValue(v); },
        [count](const QJsonValue &value, std::optional<QString> &out) {
            const QString text = value.toString();
            const bool ok = value.isString() && text.size() == count &&
                            std::all_of(text.begin(), text.end(), [](QChar c) {
                                // The check below 128 comes before narrowing to char. Otherwise a
                                // character such as U+0166 would narrow to 0x66, which is 'f', and
                                // pass as a hex digit.
                                return c.unicode() < 128 && protocol::isHexDigit(char(c.unicode()));
                            });
            if (!ok)
                return QStringLiteral("%1 hexadecimal digits").arg(count);
            out = text.toUpper();
            return QString();
        });
}

// Strict: the gateway reads back an address in this one form, so any other ("010.0.0.1",
// " 10.0.0.1") could never verify.
QString checkAddress(const QString &text)
{
    // The same strict form as every address typed on a command line: "127.0.42.01" would be
    // read elsewhere as octal.
    return isStrictDottedQuad(text) ? QString()
                                    : QStringLiteral("a dotted address such as 192.168.255.2 "
                                                     "(four numbers 0-255, no leading zeros)");
}

// What the gateway's text carries and gives back unchanged: printable ASCII, no comma, no
// spaces around.
QString checkWebText(const QString &text)
{
    // Characters 0x20 to 0x7E are accepted except the comma. An inner space passes; spaces at
    // either end are caught by the trimmed comparison.
    const bool printable = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() <= 0x7E && c != u',';
    });
    // The text must hold 1 to kWebTextMaxLength characters. An empty text fails even though the
    // printable check passes trivially on it.
    const bool ok = !text.isEmpty() && text.size() <= qsizetype(protocol::kWebTextMaxLength) &&
                    text == text.trimmed() && printable;
    return ok ? QString()
              : QStringLiteral("a text of 1 to %1 printable ASCII characters, without commas or "
                               "surrounding spaces")
                    .arg(protocol::kWebTextMaxLength);
}

// These accessors are the Section<S> function pointers handed to the key builders. com1Of and
// com2Of pick elements 0 and 1 of p.com, so one template serves both ports.
std::optional<Profile::Can> &canOf(Profile &p)
{
    return p.can;
}
std::optional<Profile::Com> &com1Of(Profile &p)
{
    return p.com[0];
}
std::optional<Profile::Com> &com2Of(Profile &p)
{
    return p.com[1];
}
std::optional<Profile::Web> &webOf(Profile &p)
{
    return p.web;
}
std::optional<Profile::Pair> &pairOf(Profile &p)
{
    return p.pair;
}
std::optional<Profile::Network> &networkOf(Profile &p)
{
    return p.network;
}

// Adds the same four list keys for a serial port, with the given section name and accessor. Called
// once for com1 and once for com2, so both sections accept identical key names.
template<class Of> void addComKeys(std::vector<Key> &keys, const char *name, Of of)
{
    using C = Profile::Com;
    keys.push_back(
        listKey<C>({name, "baud_rate", "baud rate"}, of, &C::baudRate, protocol::kSerialBaudRates));
    keys.push_back(
        listKey<C>({name, "data_bits", "data bits"}, of, &C::dataBits, protocol::kSerialDataBits));
    keys.push_back(
        listKey<C>({name, "parity", "parity"}, of, &C::parity, protocol::kSerialParities));
    keys.push_back(
        listKey<C>({name, "stop_bits", "stop bits"}, of, &C::stopBits, protocol::kSerialStopBits));
}

// The sections in the file's order, with their names for people: a title in a sentence and the
// prefix of a key's label (none: the key's label stands alone), and the status queries that tell
// it (with the firmware's where the gateway's firmware decides whether they are sent).
struct SectionName {
    const char *name;
    const char *title;
    const char *prefix;
    protocol::StatusQuerySet queries;
};
// constexpr so that kSections, with its query bits, is built at compile time from the query texts.
constexpr protocol::StatusQuerySet query(std::string_view text)
{
    return protocol::statusQueryBit(text);
}
// The order here is the order of sectionNames(), which profileJson and namedSections walk.
// "network" has an empty prefix, so its key labels stand alone, as in "Subnet mask". Web and pair
// also carry the firmware query.
constexpr std::array<SectionName, 6> kSections{{
    {"can", "CAN parameters", "CAN",
     query(protocol::kQueryCanParameters) | query(protocol::kQueryBitTiming)},
    {"com1", "COM1", "COM1", query(protocol::kQueryCom1Record)},
    {"com2", "COM2", "COM2", query(protocol::kQueryCom2Record)},
    {"web", "web login", "Web",
     query(protocol::kQueryFirmware) | query(protocol::kQueryWebId) |
         query(protocol::kQueryWebPassword)},
    {"pair", "pair link", "Pair",
     query(protocol::kQueryFirmware) | query(protocol::kQueryPairLink) |
         query(protocol::kQueryPairRemoteIp)},
    {"network", "network", "", query(protocol::kQueryGateway) | query(protocol::kQueryMask)},
}};

// The key table is built once, on first use, as a function-local static. Lookups scan it linearly.
// Its order is the order in which keys are written within a section and in which differences are
// listed.
const std::vector<Key> &keys()
{
    static const std::vector<Key> table = [] {
        using C = Profile::Can;
        using W = Profile::Web;
        using P = Profile::Pair;
        using N = Profile::Network;
        std::vector<Key> k;
        k.push_back(listKey<C>({"can", "specification", "specification"}, canOf, &C::specification,
                               protocol::kCanSpecifications));
        k.push_back(listKey<C>({"can", "baud_rate", "baud rate"}, canOf, &C::baudRate,
                               protocol::kCanBaudRates));
        // Four digits, BTR0 then BTR1. The acceptance code and mask below take eight, and
        // profileOfStatus builds them by joining four reported parts.
        k.push_back(
            hexKey<C>({"can", "bit_timing", "bit timing (BTR0 BTR1)"}, canOf, &C::bitTiming, 4));
        k.push_back(
            hexKey<C>({"can", "acceptance_code", "acceptance code"}, canOf, &C::acceptanceCode, 8));
        k.push_back(
            hexKey<C>({"can", "acceptance_mask", "acceptance mask"}, canOf, &C::acceptanceMask, 8));
        k.push_back(
            boolKey<C>({"can", "error_response", "error response"}, canOf, &C::errorResponse));
        k.push_back(boolKey<C>({"can", "timestamp_response", "timestamp response"}, canOf,
                               &C::timestampResponse));
        addComKeys(k, "com1", com1Of);
        addComKeys(k, "com2", com2Of);
        k.push_back(textKey<W>({"web", "id", "ID"}, webOf, &W::id, checkWebText));
        k.push_back(textKey<W>({"web", "password", "password"}, webOf, &W::password, checkWebText));
        // enabled is a JSON boolean, while protocol and role are stored as positions in
        // kPairProtocols and kPairRoles, read as "TCP"/"UDP" and "Server"/"Client".
        k.push_back(boolKey<P>({"pair", "enabled", "link"}, pairOf, &P::enabled));
        k.push_back(listKey<P>({"pair", "protocol", "link protocol"}, pairOf, &P::protocol,
                               kPairProtocols));
        k.push_back(listKey<P>({"pair", "role", "link role"}, pairOf, &P::role, kPairRoles));
        k.push_back(
            textKey<P>({"pair", "remote_ip", "remote IP"}, pairOf, &P::remoteIp, checkAddress));
        k.push_back(textKey<N>({"network", "gateway", "Gateway address"}, networkOf, &N::gateway,
                               checkAddress));
        k.push_back(
            textKey<N>({"network", "mask", "Subnet mask"}, networkOf, &N::mask, checkAddress));
        return k;
    }();
    return table;
}

// Linear search over kSections; returns null for a name not in it.
const SectionName *findSection(const QString &name)
{
    for (const SectionName &s : kSections)
        if (name == QLatin1String(s.name))
            return &s;
    return nullptr;
}

QStringList sectionNames()
{
    QStringList names;
    for (const SectionName &s : kSections)
        names << QLatin1String(s.name);
    return names;
}

// Undefined shows as "(none)", and a string shows without quotes. Any other value is wrapped in an
// array, because QJsonDocument serializes only objects and arrays, and the brackets are then cut
// off: true gives "[true]" and then "true".
QString valueText(const QJsonValue &value)
{
    if (value.isUndefined())
        return QStringLiteral("(none)");
    if (value.isString())
        return value.toString();
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// A list position the gateway reported, if it is one of the list's.
std::optional<int> position(int value, std::size_t size)
{
    return value >= 0 && std::size_t(value) < size ? std::optional<int>(value) : std::nullopt;
}

ProfileParse failure(const QString &key, const QString &error)
{
    return {std::nullopt, key, error};
}

} // namespace

// Parsing stops at the first problem. The failure carries the key path, empty for problems with
// the whole file, and a sentence for the user. Checks run in order: JSON syntax, a top-level
// object, duplicate keys, section names, key names, values, then the bit-timing rule.
ProfileParse parseProfile(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failure({}, QStringLiteral("not valid JSON at byte %1: %2")
                               .arg(parseError.offset)
                               .arg(parseError.errorString()));
    if (!document.isObject())
        return failure({}, QStringLiteral("the file must hold one JSON object"));
    // The parser keeps the last of two equal keys without a word; which one the user meant is
    // unknown.
    if (const auto duplicate = protocol::firstDuplicateKey(
            std::string_view(json.constData(), std::size_t(json.size()))))
        return failure(
            QString::fromStdString(*duplicate),
            QStringLiteral("\"%1\" is given twice").arg(QString::fromStdString(*duplicate)));

    const QStringList sections = sectionNames();
    const QJsonObject root = document.object();
    Profile profile;
    // Sections and keys are visited in the parsed object's own order, so with several errors only
    // the first one met is reported.
    for (auto s = root.begin(); s != root.end(); ++s) {
        if (!sections.contains(s.key()))
            return failure(s.key(), QStringLiteral("unknown section \"%1\"; sections are %2")
                                        .arg(s.key(), sections.join(QStringLiteral(", "))));
        if (!s.value().isObject())
            return failure(s.key(),
                           QStringLiteral("section \"%1\" must be an object").arg(s.key()));
        const QJsonObject object = s.value().toObject();
        for (auto v = object.begin(); v != object.end(); ++v) {
            const QString path = s.key() + u'.' + v.key();
            const auto rule = std::find_if(keys().begin(), keys().end(), [&](const Key &k) {
                return s.key() == QLatin1String(k.section) && v.key() == QLatin1String(k.name);
            });
            if (rule == keys().end()) {
                // Lists the section's known key names for the message, e.g. "unknown key
                // "can.baud"; "can" has specification, baud_rate, …".
                QStringList known;
                for (const Key &k : keys())
                    if (s.key() == QLatin1String(k.section))
                        known << QLatin1String(k.name);
                return failure(path, QStringLiteral("unknown key \"%1\"; \"%2\" has %3")
                                         .arg(path, s.key(), known.join(QStringLiteral(", "))));
            }
            // The message combines the path, the given value and the rule, e.g. ""can.bit_timing"
            // is ff; allowed: 4 hexadecimal digits".
            const QString wrong = rule->set(profile, v.value());
            if (!wrong.isEmpty())
                return failure(path, QStringLiteral("\"%1\" is %2; allowed: %3")
                                         .arg(path, valueText(v.value()), wrong));
        }
    }
    // The comparison is against an optional, so a bit_timing without any can.baud_rate is also
    // refused, since nullopt never equals kUserDefinedBaud.
    if (profile.can && profile.can->bitTiming &&
        profile.can->baudRate != protocol::kUserDefinedBaud)
        return failure(QStringLiteral("can.bit_timing"),
                       QStringLiteral("\"can.bit_timing\" belongs only with \"can.baud_rate\": "
                                      "\"User Defined\""));
    return {profile, {}, {}};
}

// A section object is written only when at least one of its keys has a value, so sections holding
// nothing are left out of the file.
QByteArray profileJson(const Profile &profile)
{
    QJsonObject root;
    for (const QString &name : sectionNames()) {
        QJsonObject object;
        bool named = false;
        for (const Key &k : keys()) {
            if (name != QLatin1String(k.section))
                continue;
            const QJsonValue value = k.get(profile);
            if (!value.isUndefined()) {
                object.insert(QLatin1String(k.name), value);
                named = true;
            }
        }
        if (named)
            root.insert(name, object);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Turns a gateway status into a profile for saving or comparing. A section is created only when
// the status holds one of its values. A reported number outside its list, or outside 0/1 for a
// boolean, leaves that key absent.
Profile profileOfStatus(const GatewayStatus &status, bool withSecrets)
{
    Profile p;
    if (status.can) {
        const CanStatus &c = *status.can;
        Profile::Can &can = p.can.emplace();
        can.specification = position(c.specification, protocol::kCanSpecifications.size());
        can.baudRate = position(c.baudRate, protocol::kCanBaudRates.size());
        // The four reported parts are joined into one text to match the profile's single
        // eight-digit form.
        can.acceptanceCode =
            c.acceptanceCode[0] + c.acceptanceCode[1] + c.acceptanceCode[2] + c.acceptanceCode[3];
        can.acceptanceMask =
            c.acceptanceMask[0] + c.acceptanceMask[1] + c.acceptanceMask[2] + c.acceptanceMask[3];
        if (c.errorResponse == 0 || c.errorResponse == 1)
            can.errorResponse = c.errorResponse == 1;
        if (c.timestampResponse == 0 || c.timestampResponse == 1)
            can.timestampResponse = c.timestampResponse == 1;
        // Bit timing is kept only with the User Defined baud rate, the same pairing that
        // parseProfile requires.
        if (can.baudRate == protocol::kUserDefinedBaud && status.bitTiming)
            can.bitTiming = (*status.bitTiming)[0] + (*status.bitTiming)[1];
    }
    for (std::size_t port = 0; port < 2; ++port) {
        if (!status.comRecord[port])
            continue;
        // The stored COM record text is decoded by serialSettingsFromRecord, and each setting
        // becomes a list position, or stays absent when out of range.
        const QByteArray record = status.comRecord[port]->toLatin1();
        const protocol::SerialSettings s = protocol::serialSettingsFromRecord(
            std::string_view(record.constData(), std::size_t(record.size())));
        Profile::Com &com = p.com[port].emplace();
        com.baudRate = position(s.baudRate, protocol::kSerialBaudRates.size());
        com.dataBits = position(s.dataBits, protocol::kSerialDataBits.size());
        com.parity = position(s.parity, protocol::kSerialParities.size());
        com.stopBits = position(s.stopBits, protocol::kSerialStopBits.size());
    }
    // The web section appears when either text was reported. The password is copied only with
    // withSecrets, so a profile made without it neither writes nor compares a password.
    if (status.webId || status.webPassword) {
        Profile::Web &web = p.web.emplace();
        web.id = status.webId;
        if (withSecrets)
            web.password = status.webPassword;
    }
    if (status.pair || status.pairRemoteIp) {
        Profile::Pair &pair = p.pair.emplace();
        if (status.pair) {
            if (status.pair->enabled == 0 || status.pair->enabled == 1)
                pair.enabled = status.pair->enabled == 1;
            if (status.pair->protocol == 0 || status.pair->protocol == 1)
                pair.protocol = status.pair->protocol;
            if (status.pair->role == 0 || status.pair->role == 1)
                pair.role = status.pair->role;
        }
        // The remote IP and the network addresses are copied as reported, without the strict
        // dotted-form check that parsing applies.
        pair.remoteIp = status.pairRemoteIp;
    }
    if (status.gateway || status.mask) {
        Profile::Network &network = p.network.emplace();
        network.gateway = status.gateway;
        network.mask = status.mask;
    }
    return p;
}

// True when the profile holds the section, even if none of its keys is set. An unknown section
// name gives false.
bool namesSection(const Profile &profile, const QString &section)
{
    if (section == QLatin1String("can"))
        return profile.can.has_value();
    if (section == QLatin1String("com1"))
        return profile.com[0].has_value();
    if (section == QLatin1String("com2"))
        return profile.com[1].has_value();
    if (section == QLatin1String("web"))
        return profile.web.has_value();
    if (section == QLatin1String("pair"))
        return profile.pair.has_value();
    return section == QLatin1String("network") && profile.network.has_value();
}

QStringList namedSections(const Profile &profile)
{
    QStringList named;
    for (const QString &section : sectionNames())
        if (namesSection(profile, section))
            named << section;
    return named;
}

// ORs together the query bits of every named section, so a profile naming both web and pair asks
// for the firmware only once.
protocol::StatusQuerySet statusQueriesOf(const Profile &profile)
{
    protocol::StatusQuerySet queries = 0;
    for (const SectionName &section : kSections)
        if (namesSection(profile, QLatin1String(section.name)))
            queries |= section.queries;
    return queries;
}

// Unknown names fall back to upper case, so "foo" becomes "FOO".
QString sectionTitle(const QString &section)
{
    const SectionName *found = findSection(section);
    return found ? QLatin1String(found->title) : section.toUpper();
}

// Joins the section's prefix and the key's label: ("com1", "baud_rate") gives "COM1 baud rate",
// and ("network", "mask") gives "Subnet mask" because that prefix is empty. An unknown key falls
// back to its own name.
QString keyLabel(const QString &section, const QString &key)
{
    const auto rule = std::find_if(keys().begin(), keys().end(), [&](const Key &k) {
        return section == QLatin1String(k.section) && key == QLatin1String(k.name);
    });
    const QString label = rule != keys().end() ? QLatin1String(rule->label) : key;
    const SectionName *found = findSection(section);
    const QString prefix = found ? QLatin1String(found->prefix) : section.toUpper();
    return prefix.isEmpty() ? label : prefix + u' ' + label;
}

// Only keys that the wanted profile names are compared, in key-table order. A key that actual
// lacks shows as "(none)".
QList<KeyDifference> profileDifferences(const Profile &wanted, const Profile &actual)
{
    QList<KeyDifference> differences;
    for (const Key &k : keys()) {
        const QJsonValue want = k.get(wanted);
        if (want.isUndefined())
            continue;
        const QJsonValue have = k.get(actual);
        // JSON equality: numbers compare by value and strings exactly. Hex texts were upper-cased
        // on parsing, so "ff00" in a file matches a reported "FF00".
        if (want == have)
            continue;
        // Differences are printed and shown on screen: a password only says that it differs.
        const bool secret = qstrcmp(k.name, "password") == 0;
        const auto text = [secret](const QJsonValue &value) {
            // A defined password shows as "(hidden)" on either side. An absent one still shows
            // "(none)", so the user can tell whether one is set at all.
            return secret && !value.isUndefined() ? QStringLiteral("(hidden)") : valueText(value);
        };
        differences.append(
            {QLatin1String(k.section), QLatin1String(k.name), text(want), text(have)});
    }
    return differences;
}

} // namespace talvex::gateway
