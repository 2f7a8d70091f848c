// SPDX-License-Identifier: MIT
// Applying a profile to one connected gateway: read the status, compare, send only the sections
// that differ (in a fixed order, with each setting's own acknowledgement rule), read back and
// verify.
#pragma once

#include "gateway/operations.h"
#include "gateway/profile.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <vector>

namespace talvex::gateway {

struct SectionFailure {
    QString section;
    QString reason;
};

struct ApplyReport {
    bool ok = false;
    QString error;         // the whole gateway failed (status read); empty otherwise
    QStringList changed;   // sent and verified; with check: would be sent
    QStringList sent;      // sent, verified or not: acknowledged, or sent and never answered
    QStringList unchanged; // named by the profile and already as wanted
    std::vector<SectionFailure> failed;
    QList<KeyDifference> differences; // before any change
};

struct ApplyOptions {
    bool check = false;        // compare only, send nothing
    bool allowAddress = false; // the network section may be sent
};

// One run on one gateway; done runs once, from the event loop.
class ProfileApply : public QObject {
    Q_OBJECT
public:
    ProfileApply(Operations &operations, Profile wanted, ApplyOptions options,
                 QObject *parent = nullptr);
    void start(std::function<void(const ApplyReport &)> done);
    // The sections sent so far, in the order of sending (as the report's sent).
    const QStringList &sent() const { return sent_; }

private:
    struct Step {
        QString section;
        std::function<void(Done)> run;
    };
    void compare();
    void planSteps(const QList<KeyDifference> &differences);
    void nextStep();
    void verify();
    void fail(const QString &section, const QString &reason);
    bool failedAlready(const QString &section) const;
    void end();

    Operations &operations_;
    Profile wanted_;
    ApplyOptions options_;
    GatewayStatus before_;
    ApplyReport report_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QStringList sent_;
    std::function<void(const ApplyReport &)> done_;
};

} // namespace talvex::gateway
