// SPDX-License-Identifier: MIT
// The CAN database in talvex-ctl: loading it for a command, decoded lines and JSON, encoding.
#include "ctl/signal_lines.h"

#include "ctl/command_line.h"
#include "protocol/dbc_reader.h"
#include "protocol/text.h"

#include <QFile>
#include <QJsonValue>
#include <charconv>

namespace talvex::ctl {

namespace {

// Gives "closest: a, b" from closestNames, or "none is known" when it returns nothing.
QString closest(std::string_view name, const std::vector<std::string_view> &known)
{
    QStringList names;
    for (const std::string &n : protocol::closestNames(name, known))
        names << QString::fromStdString(n);
    return names.isEmpty() ? QStringLiteral("none is known")
                           : QStringLiteral("closest: ") + names.join(QStringLiteral(", "));
}

std::optional<double> number(const std::string &text)
{
    double v = 0;
    // A leading '+' is skipped because std::from_chars rejects it, so "+12" reads as 12.
    const char *begin = text.data() + (text.starts_with('+') ? 1 : 0);
    const auto r = std::from_chars(begin, text.data() + text.size(), v);
    // The whole text must be consumed: "1.5V" and "" give nothing, as does "+" alone, where
    // from_chars gets an empty range.
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

} // namespace

QCommandLineOption dbcOption()
{
    return QCommandLineOption(QStringLiteral("dbc"),
                              QStringLiteral("The CAN database (a DBC file) that names the "
                                             "messages and signals."),
                              QStringLiteral("FILE"));
}

std::optional<protocol::CanDatabase> loadDatabase(const CommandLine &commandLine,
                                                  const QString &path)
{
    // QFile::encodeName turns the path into the local file-name encoding before it is handed to
    // the std::string loader.
    protocol::DbcLoad load = protocol::loadDbcFile(QFile::encodeName(path).toStdString());
    if (!load.database) {
        // The error gets the path as the user wrote it, so the printed message names that file.
        load.error.file = path.toStdString();
        commandLine.message(QStringLiteral("cannot read the CAN database ") +
                            QString::fromStdString(load.error.text()));
        return std::nullopt;
    }
    return std::move(load.database);
}

void SignalDecoder::appendSuffix(std::string &line, const protocol::CanFrame &frame)
{
    // Remote frames carry no data, so they are never decoded even when their identifier is known.
    const protocol::DbcMessage *m =
        frame.remote ? nullptr : database_.find(frame.id, frame.extended);
    if (!m)
        return;
    // decoded_ is refilled on each call, and its index fields select signals in m->signalList.
    protocol::decodeFrame(*m, frame, decoded_);
    line += " :: ";
    line += m->name;
    line += '(';
    for (std::size_t i = 0; i < decoded_.size(); ++i) {
        const protocol::DbcSignal &s = m->signalList[decoded_[i].index];
        if (i > 0)
            line += ", ";
        line += s.name;
        line += ": ";
        // A signal whose value has a value-table text is shown as that text in single quotes;
        // otherwise signalValueText formats the number.
        if (decoded_[i].text)
            line += '\'' + *decoded_[i].text + '\'';
        else
            line += protocol::signalValueText(s, decoded_[i]);
    }
    line += ')';
}

QJsonObject SignalDecoder::json(double timeSeconds, const protocol::CanFrame &frame)
{
    QJsonObject object{{QStringLiteral("time"), timeSeconds},
                       {QStringLiteral("id"), qint64(frame.id)},
                       {QStringLiteral("extended"), frame.extended}};
    std::string data;
    // Data is uppercase hex with two digits per byte, so it is an empty string for remote frames
    // and DLC 0.
    for (std::size_t i = 0; !frame.remote && i < frame.dlc; ++i)
        protocol::appendHexUpper(data, frame.data[i], 2);
    object.insert(QStringLiteral("data"), QString::fromLatin1(data.c_str()));
    const protocol::DbcMessage *m =
        frame.remote ? nullptr : database_.find(frame.id, frame.extended);
    // An unknown or remote frame gets message null and no signals or signals_text keys.
    if (!m) {
        object.insert(QStringLiteral("message"), QJsonValue::Null);
        return object;
    }
    protocol::decodeFrame(*m, frame, decoded_);
    QJsonObject signalValues, texts;
    for (const protocol::DecodedSignal &d : decoded_) {
        const QString name = QString::fromStdString(m->signalList[d.index].name);
        signalValues.insert(name, d.value);
        // signals_text holds only the signals that have a text, while signals holds every decoded
        // value.
        if (d.text)
            texts.insert(name, QString::fromStdString(*d.text));
    }
    object.insert(QStringLiteral("message"), QString::fromStdString(m->name));
    object.insert(QStringLiteral("signals"), signalValues);
    object.insert(QStringLiteral("signals_text"), texts);
    return object;
}

std::optional<protocol::CanFrame> encodeArguments(const protocol::CanDatabase &database,
                                                  const QString &message,
                                                  const QStringList &assignments, QString &error)
{
    const std::string messageName = message.toStdString();
    const protocol::DbcMessage *m = database.findByName(messageName);
    if (!m) {
        std::vector<std::string_view> known;
        for (const protocol::DbcMessage &k : database.messages)
            known.push_back(k.name);
        error = QStringLiteral("no message %1 in the CAN database (%2)")
                    .arg(message, closest(messageName, known));
        return std::nullopt;
    }
    // Signals the arguments do not name keep their start values from startValues.
    std::vector<double> values = protocol::startValues(*m);
    for (const QString &assignment : assignments) {
        const qsizetype eq = assignment.indexOf(u'=');
        // Splitting at the first '=' makes "=5" and "Speed" errors, and lets a value contain '='.
        if (eq <= 0) {
            error = QStringLiteral("not SIGNAL=VALUE: \"%1\"").arg(assignment);
            return std::nullopt;
        }
        const std::string signalName = assignment.left(eq).toStdString();
        const std::string valueText = assignment.mid(eq + 1).toStdString();
        const int index = m->signalIndex(signalName);
        if (index < 0) {
            std::vector<std::string_view> known;
            for (const protocol::DbcSignal &s : m->signalList)
                known.push_back(s.name);
            error = QStringLiteral("message %1 has no signal %2 (%3)")
                        .arg(message, assignment.left(eq), closest(signalName, known));
            return std::nullopt;
        }
        const protocol::DbcSignal &s = m->signalList[std::size_t(index)];
        // A number is tried first, then a value-table text; when the same signal appears twice,
        // the later assignment wins.
        std::optional<double> value = number(valueText);
        if (!value)
            value = protocol::valueOfText(s, valueText);
        if (!value) {
            std::vector<std::string_view> known;
            for (const auto &entry : s.values)
                known.push_back(entry.second);
            error =
                QStringLiteral("signal %1 takes a number or a value-table text, not \"%2\" (%3)")
                    .arg(QString::fromStdString(s.name), assignment.mid(eq + 1),
                         closest(valueText, known));
            return std::nullopt;
        }
        values[std::size_t(index)] = *value;
    }
    // Range and fit checks happen in encodeFrame, whose error text is passed on as it is.
    const protocol::EncodeResult result = protocol::encodeFrame(*m, values);
    if (!result.frame) {
        error = QString::fromStdString(result.error);
        return std::nullopt;
    }
    return result.frame;
}

} // namespace talvex::ctl
