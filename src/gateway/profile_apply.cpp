// SPDX-License-Identifier: MIT
// Applying a profile to one gateway: compare, send what differs in order, read back and verify.
#include "gateway/profile_apply.h"

#include "protocol/firmware.h"

#include <QTimer>
#include <algorithm>

namespace talvex::gateway {

namespace {

// Sections in the order their settings are sent.
const QStringList kSectionOrder{QStringLiteral("can"),  QStringLiteral("com1"),
                                QStringLiteral("com2"), QStringLiteral("web"),
                                QStringLiteral("pair"), QStringLiteral("network")};

// True when any difference lies in the section and, if a key is given, has that key; an empty key
// asks about the whole section. With one difference can/baud_rate, differs(d, "can") is true and
// differs(d, "can", "bit_timing") is false.
bool differs(const QList<KeyDifference> &differences, const QString &section,
             const QString &key = {})
{
    return std::any_of(differences.begin(), differences.end(), [&](const KeyDifference &d) {
        return d.section == section && (key.isEmpty() || d.key == key);
    });
}

// Takes the byte-th pair of hex digits. For "1A2B3C4D" and byte 2 this gives "3C". A text shorter
// than 2 * (byte + 1) characters yields a short or empty string from mid.
std::string hexByte(const QString &text, int byte)
{
    return text.mid(byte * 2, 2).toStdString();
}

// For invalid input, the result's detail says which value was refused; every other outcome is
// named by outcomeText alone.
QString failureReason(const Result &result)
{
    if (result.outcome == Outcome::InvalidInput)
        return result.detail;
    return outcomeText(result.outcome);
}

} // namespace

// Operations is held by reference and is used by the queued steps, so it must outlive this object.
// wanted is taken by value because compare may drop sections from it.
ProfileApply::ProfileApply(Operations &operations, Profile wanted, ApplyOptions options,
                           QObject *parent)
    : QObject(parent), operations_(operations), wanted_(std::move(wanted)), options_(options)
{
}

// done is stored before the read so that end can call it. A failed status read sets the
// whole-gateway error and leaves failed empty.
void ProfileApply::start(std::function<void(const ApplyReport &)> done)
{
    done_ = std::move(done);
    operations_.readStatus([this](const Result &result) {
        if (!result.accepted()) {
            report_.error = QStringLiteral("status read: ") + outcomeText(result.outcome);
            end();
            return;
        }
        // The status is copied because later reads through the same Operations replace it.
        // planSteps fills the keys the profile leaves out from this copy.
        before_ = operations_.status();
        compare();
    });
}

void ProfileApply::compare()
{
    // A missing firmware code is taken as 0 and compared with the same thresholds as a reported
    // one.
    const std::int32_t firmware = before_.firmwareCode.value_or(0);
    const QString firmwareText = before_.firmware.value_or(QStringLiteral("unknown"));
    // Sections whose queries the firmware lacks can be neither set nor verified.
    if (wanted_.web && firmware <= protocol::kWebLoginAbove) {
        // The section is failed and removed from wanted_, so that neither the comparison below nor
        // verify looks at it again.
        fail(QStringLiteral("web"), QStringLiteral("not offered by firmware ") + firmwareText);
        wanted_.web.reset();
    }
    if (wanted_.pair && firmware <= protocol::kPairQueriesAbove) {
        fail(QStringLiteral("pair"), QStringLiteral("not offered by firmware ") + firmwareText);
        wanted_.pair.reset();
    }
    // The status is taken with secrets, so a wanted web password is compared too.
    const QList<KeyDifference> differences =
        profileDifferences(wanted_, profileOfStatus(before_, true));
    report_.differences = differences;
    // Walking the fixed order keeps unchanged and changed in section order. With check set, a
    // differing section goes to changed as "would be sent"; without it, only verify fills changed.
    for (const QString &section : kSectionOrder) {
        if (!namesSection(wanted_, section) || failedAlready(section))
            continue;
        if (!differs(differences, section))
            report_.unchanged << section;
        else if (section == QLatin1String("network") && !options_.allowAddress)
            fail(section, QStringLiteral("differs; an address is changed only with "
                                         "--allow-address"));
        else if (options_.check)
            report_.changed << section;
    }
    // A check run ends here without sending anything, so ok depends only on failures such as the
    // firmware or network refusals.
    if (options_.check) {
        end();
        return;
    }
    planSteps(differences);
    nextStep();
}

// Builds the steps for each differing section. A CAN, COM or pair-link command carries a whole
// record, so keys the profile leaves out are filled from before_. For example, a profile naming
// only can.baud_rate sends the reported specification, filters and responses with the new baud
// rate.
void ProfileApply::planSteps(const QList<KeyDifference> &differences)
{
    // The closures take ops by reference and their parameters by value, because planSteps' locals
    // are gone when the steps run.
    Operations &ops = operations_;
    const auto wants = [&](const QString &section) {
        return namesSection(wanted_, section) && differs(differences, section) &&
               !failedAlready(section);
    };

    if (wants(QStringLiteral("can"))) {
        const Profile::Can &w = *wanted_.can;
        // A CAN section the gateway did not report falls back to CanStatus{} defaults for the keys
        // left out.
        const CanStatus have = before_.can.value_or(CanStatus{});
        protocol::CanParameters p;
        p.canStandard = w.specification.value_or(have.specification);
        p.baudRate = w.baudRate.value_or(have.baudRate);
        // Each of the four filter bytes comes either from the profile's eight-digit text or from
        // the byte the gateway reported.
        for (int i = 0; i < 4; ++i) {
            p.acceptanceCode[std::size_t(i)] =
                w.acceptanceCode ? hexByte(*w.acceptanceCode, i)
                                 : have.acceptanceCode[std::size_t(i)].toStdString();
            p.acceptanceMask[std::size_t(i)] =
                w.acceptanceMask ? hexByte(*w.acceptanceMask, i)
                                 : have.acceptanceMask[std::size_t(i)].toStdString();
        }
        p.errorResponse = w.errorResponse ? int(*w.errorResponse) : have.errorResponse;
        p.timestampResponse =
            w.timestampResponse ? int(*w.timestampResponse) : have.timestampResponse;
        // The four bit-timing digits are split into BTR0 and BTR1, so "ABCD" becomes "AB" and
        // "CD". With neither a profile value nor a reported one, both stay empty.
        std::array<QString, 2> timing;
        if (w.bitTiming)
            timing = {w.bitTiming->left(2), w.bitTiming->mid(2, 2)};
        else if (before_.bitTiming)
            timing = *before_.bitTiming;
        steps_.push_back({QStringLiteral("can"), [&ops, p, timing](Done done) {
                              ops.setCanParameters(p, timing, done);
                          }});
    }
    for (int port = 0; port < 2; ++port) {
        const QString section = port == 0 ? QStringLiteral("com1") : QStringLiteral("com2");
        if (!wants(section))
            continue;
        const Profile::Com &w = *wanted_.com[std::size_t(port)];
        // The port's current settings exist only as the reported record text, which is parsed back
        // into fields.
        const QByteArray record =
            before_.comRecord[std::size_t(port)].value_or(QString()).toLatin1();
        const protocol::SerialSettings have = protocol::serialSettingsFromRecord(
            std::string_view(record.constData(), std::size_t(record.size())));
        protocol::SerialSettings s;
        s.baudRate = w.baudRate.value_or(have.baudRate);
        s.dataBits = w.dataBits.value_or(have.dataBits);
        s.parity = w.parity.value_or(have.parity);
        s.stopBits = w.stopBits.value_or(have.stopBits);
        steps_.push_back({section, [&ops, port, s](Done done) {
                              ops.setSerialPort(port, s, done);
                          }});
    }
    // ID and password are separate commands, each sent only if that key differs, so an unchanged
    // password is not sent again. Both steps carry section "web", so a refused ID skips the
    // password step.
    if (wants(QStringLiteral("web"))) {
        const Profile::Web &w = *wanted_.web;
        if (w.id && differs(differences, QStringLiteral("web"), QStringLiteral("id")))
            steps_.push_back({QStringLiteral("web"), [&ops, id = *w.id](Done done) {
                                  ops.setWebText(protocol::WebField::Id, id, done);
                              }});
        if (w.password && differs(differences, QStringLiteral("web"), QStringLiteral("password")))
            steps_.push_back({QStringLiteral("web"), [&ops, password = *w.password](Done done) {
                                  ops.setWebText(protocol::WebField::Password, password, done);
                              }});
    }
    if (wants(QStringLiteral("pair"))) {
        const Profile::Pair &w = *wanted_.pair;
        const PairStatus have = before_.pair.value_or(PairStatus{});
        // Enabled, protocol and role travel in one command: if any of them differs, all three are
        // sent, with the ones left out kept as reported.
        if (differs(differences, QStringLiteral("pair"), QStringLiteral("enabled")) ||
            differs(differences, QStringLiteral("pair"), QStringLiteral("protocol")) ||
            differs(differences, QStringLiteral("pair"), QStringLiteral("role"))) {
            const int enabled = w.enabled ? int(*w.enabled) : have.enabled;
            const int protocol = w.protocol.value_or(have.protocol);
            const int role = w.role.value_or(have.role);
            steps_.push_back({QStringLiteral("pair"), [&ops, enabled, protocol, role](Done done) {
                                  ops.setPairLink(enabled, protocol, role, done);
                              }});
        }
        // The remote IP is set with Stay, so the session stays on the gateway for the following
        // steps.
        if (w.remoteIp && differs(differences, QStringLiteral("pair"), QStringLiteral("remote_ip")))
            steps_.push_back({QStringLiteral("pair"), [&ops, ip = *w.remoteIp](Done done) {
                                  ops.setAddress(protocol::AddressKind::PairRemoteIp, ip,
                                                 Operations::AfterAddress::Stay, done);
                              }});
    }
    // allowAddress is checked again here, so no network step can be planned without the option.
    // Gateway and mask are sent separately, each with Stay.
    if (options_.allowAddress && wants(QStringLiteral("network"))) {
        const Profile::Network &w = *wanted_.network;
        if (w.gateway && differs(differences, QStringLiteral("network"), QStringLiteral("gateway")))
            steps_.push_back({QStringLiteral("network"), [&ops, a = *w.gateway](Done done) {
                                  ops.setAddress(protocol::AddressKind::Gateway, a,
                                                 Operations::AfterAddress::Stay, done);
                              }});
        if (w.mask && differs(differences, QStringLiteral("network"), QStringLiteral("mask")))
            steps_.push_back({QStringLiteral("network"), [&ops, a = *w.mask](Done done) {
                                  ops.setAddress(protocol::AddressKind::SubnetMask, a,
                                                 Operations::AfterAddress::Stay, done);
                              }});
    }
}

// Skips the queued steps of sections that already failed, so a refused web ID stops the password
// step from being sent. When no step is left, the sent sections are read back.
void ProfileApply::nextStep()
{
    while (next_ < steps_.size() && failedAlready(steps_[next_].section))
        ++next_;
    if (next_ == steps_.size()) {
        verify();
        return;
    }
    // next_ moves past this step before it runs, so the failure loop in its callback starts at the
    // step after it.
    const Step &step = steps_[next_++];
    const QString section = step.section;
    step.run([this, section](const Result &result) {
        // Unanswered is not refused: the gateway may have taken it.
        if ((result.accepted() || result.outcome == Outcome::NoReply ||
             result.outcome == Outcome::ConnectionLost) &&
            !sent_.contains(section))
            sent_ << section;
        // An accepted step moves on. A refusal fails only its own section, and sending continues
        // with the next step.
        if (result.accepted()) {
            nextStep();
            return;
        }
        fail(section, failureReason(result));
        // fail keeps only the first reason per section. The section that just failed therefore
        // keeps its own reason, and the later "not verified" text lands only on sections sent
        // earlier.
        if (result.outcome == Outcome::ConnectionLost || result.outcome == Outcome::NotConnected) {
            // Nothing more can be sent or verified on this gateway.
            for (; next_ < steps_.size(); ++next_)
                fail(steps_[next_].section, outcomeText(result.outcome));
            for (const QString &s : std::as_const(sent_))
                fail(s, QStringLiteral("not verified: ") + outcomeText(result.outcome));
            end();
            return;
        }
        nextStep();
    });
}

// Only sections that were sent and have not failed are read back. A section whose command went
// unanswered is in sent_ but already failed, so it is reported as sent without being verified.
void ProfileApply::verify()
{
    QStringList toVerify;
    for (const QString &s : std::as_const(sent_)) {
        if (!failedAlready(s))
            toVerify << s;
    }
    if (toVerify.isEmpty()) {
        end();
        return;
    }
    // One status read serves every section; toVerify is captured by value for the callback.
    operations_.readStatus([this, toVerify](const Result &result) {
        if (!result.accepted()) {
            for (const QString &s : toVerify)
                fail(s,
                     QStringLiteral("not verified: status read: ") + outcomeText(result.outcome));
            end();
            return;
        }
        const QList<KeyDifference> after =
            profileDifferences(wanted_, profileOfStatus(operations_.status(), true));
        // A section with no remaining differences becomes changed. Otherwise every wrong key is
        // listed, as in "verify: baud_rate is 3, wanted 5".
        for (const QString &s : toVerify) {
            QStringList wrong;
            for (const KeyDifference &d : after) {
                if (d.section == s)
                    wrong << QStringLiteral("%1 is %2, wanted %3").arg(d.key, d.actual, d.wanted);
            }
            if (wrong.isEmpty())
                report_.changed << s;
            else
                fail(s, QStringLiteral("verify: ") + wrong.join(QStringLiteral("; ")));
        }
        end();
    });
}

// A linear search; each section appears at most once in failed, because fail adds only unseen
// sections.
bool ProfileApply::failedAlready(const QString &section) const
{
    return std::any_of(report_.failed.begin(), report_.failed.end(),
                       [&](const SectionFailure &f) { return f.section == section; });
}

// The first reason given for a section is the one reported; later calls for it are ignored.
void ProfileApply::fail(const QString &section, const QString &reason)
{
    if (!failedAlready(section))
        report_.failed.push_back({section, reason});
}

// The report's sent is copied from sent_ at the end, so it also covers runs cut short. ok needs
// both no whole-gateway error and no section failure.
void ProfileApply::end()
{
    report_.sent = sent_;
    // Changed in the order of sending, failures in the order of the sections.
    std::sort(report_.changed.begin(), report_.changed.end(),
              [](const QString &a, const QString &b) {
                  return kSectionOrder.indexOf(a) < kSectionOrder.indexOf(b);
              });
    std::stable_sort(report_.failed.begin(), report_.failed.end(),
                     [](const SectionFailure &a, const SectionFailure &b) {
                         return kSectionOrder.indexOf(a.section) < kSectionOrder.indexOf(b.section);
                     });
    report_.ok = report_.error.isEmpty() && report_.failed.empty();
    // done_ is moved out and cleared before the call, so a later end() finds it empty and the
    // callback runs at most once.
    const auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(report_);
}

} // namespace talvex::gateway
