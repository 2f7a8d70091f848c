// SPDX-License-Identifier: MIT
// Saving the connected gateway's settings as a profile file, and applying one to it.
#include "ui/settings/gateway_settings_file.h"

#include "gateway/operations.h"
#include "gateway/profile_apply.h"
#include "gateway/profile_file.h"
#include "ui/settings/apply_gateway_settings.h"
#include "ui/widgets/file_choice.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/operation_wait.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <memory>

namespace talvex::ui {

namespace {

// Passed to setMinimumDuration in runModal, so the progress box appears only when the operation is
// still running after 400 ms.
constexpr int kProgressAfterMs = 400; // quick runs show no progress box at all

// The default FileChooser set by the constructor; the use picks the title and whether the file is
// opened for writing or reading, and both uses offer the same filters.
QString chooseWithDialog(QWidget *parent, GatewaySettingsFile::FileUse use)
{
    const bool save = use == GatewaySettingsFile::FileUse::Save;
    return chooseFileWithDialog(
        parent,
        save ? QStringLiteral("Save Gateway Settings") : QStringLiteral("Apply Gateway Settings"),
        {QStringLiteral("Gateway settings (*.json)"), QStringLiteral("All files (*)")},
        save ? FileAccess::Write : FileAccess::Read, QStringLiteral("json"));
}

// The default Confirmation: empty when the dialog is not accepted, otherwise the dialog's
// addressAllowed answer, which apply uses to decide whether the network section is sent.
std::optional<bool> askWithDialog(QWidget *parent, const QString &fileName,
                                  const QList<gateway::KeyDifference> &differences)
{
    ApplyGatewaySettings dialog(parent, fileName, differences);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.addressAllowed();
}

// Joins the display titles of the given section keys with ", ", keeping their order.
QString sectionList(const QStringList &sections)
{
    QStringList names;
    for (const QString &s : sections)
        names << gateway::sectionTitle(s);
    return names.join(QStringLiteral(", "));
}

// Each section failed once, with every reason it failed for.
QString failureList(const std::vector<gateway::SectionFailure> &failed)
{
    QStringList sections;
    QStringList lines;
    for (const gateway::SectionFailure &f : failed) {
        // sections and lines grow together, so a section's index in sections is also its entry in
        // lines; for example, failures network/"a", serial/"b", network/"c" give two entries, the
        // first ending "(a; c)" and the second "(b)".
        const qsizetype at = sections.indexOf(f.section);
        if (at < 0) {
            sections << f.section;
            lines << QStringLiteral("%1 (%2)").arg(gateway::sectionTitle(f.section), f.reason);
        } else {
            lines[at] += QStringLiteral("; ") + f.reason;
        }
    }
    return lines.join(QStringLiteral(", "));
}

// True when any difference lies in the given section; apply uses it with "network".
bool differsIn(const QList<gateway::KeyDifference> &differences, const QString &section)
{
    return std::any_of(differences.begin(), differences.end(),
                       [&](const gateway::KeyDifference &d) { return d.section == section; });
}

} // namespace

// The dialogs are the defaults until a test replaces them, and both actions start disabled until
// setConnected(true).
GatewaySettingsFile::GatewaySettingsFile(gateway::Operations &operations, Notifier &notifier,
                                         QWidget &window, const Actions &actions, QObject *parent)
    : QObject(parent), operations_(operations), notifier_(notifier), window_(window),
      actions_(actions), chooseFile_(chooseWithDialog), confirm_(askWithDialog)
{
    // qOverload<> picks the parameterless save and apply, because each name also has an overload
    // that takes a path.
    connect(actions_.save, &QAction::triggered, this, qOverload<>(&GatewaySettingsFile::save));
    connect(actions_.apply, &QAction::triggered, this, qOverload<>(&GatewaySettingsFile::apply));
    setConnected(false);
}

void GatewaySettingsFile::setConnected(bool connected)
{
    actions_.save->setEnabled(connected);
    actions_.apply->setEnabled(connected);
}

void GatewaySettingsFile::save()
{
    // The file dialog runs its own event loop, during which this object can be destroyed, so self
    // is checked before going on; an empty path means the user cancelled.
    QPointer<GatewaySettingsFile> self(this);
    const QString path = chooseFile_(&window_, FileUse::Save);
    if (self && !path.isEmpty())
        save(path);
}

void GatewaySettingsFile::apply()
{
    QPointer<GatewaySettingsFile> self(this);
    const QString path = chooseFile_(&window_, FileUse::Apply);
    if (self && !path.isEmpty())
        apply(path);
}

std::optional<gateway::Result>
GatewaySettingsFile::runModal(const QString &label, const std::function<void(gateway::Done)> &start)
{
    QPointer<GatewaySettingsFile> self(this);
    // Held by a QPointer because the box is a child of window_, which may be destroyed during the
    // wait; then data() is null and the delete does nothing.
    QPointer<QProgressDialog> progress = new QProgressDialog(label, QString(), 0, 0, &window_);
    progress->setWindowTitle(QStringLiteral("Talvex Utility"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(kProgressAfterMs);
    progress->setAutoClose(false);
    progress->setValue(0);
    // The box is window-modal with no cancel button (empty cancel text) and a 0..0 range, so it
    // only shows that something is running until awaitOperation returns.
    const gateway::Result result = awaitOperation(start);
    delete progress.data();
    // The program may have ended during the wait, and this window with it.
    if (!self)
        return std::nullopt;
    return result;
}

bool GatewaySettingsFile::save(const QString &path)
{
    // A second operation is never started while one runs; the user only hears a beep.
    if (operations_.busy()) {
        notifier_.beep();
        return false;
    }
    // The status is read first, so that operations_.status() holds the gateway's current values
    // when the profile is built from it.
    const std::optional<gateway::Result> read =
        runModal(QStringLiteral("Reading the gateway's settings…"),
                 [this](gateway::Done done) { operations_.readStatus(std::move(done)); });
    // Empty means this object ended during the wait, so no member is touched.
    if (!read)
        return false;
    if (!read->accepted()) {
        notifier_.error(&window_, QStringLiteral("Cannot read the gateway's settings: %1.")
                                      .arg(gateway::outcomeText(read->outcome)));
        return false;
    }
    // The whole setup, web password included, as talvex-ctl backup writes it; the file is
    // readable by its owner only.
    const QString error =
        gateway::writeProfileFile(path, gateway::profileOfStatus(operations_.status(), true));
    // Native separators are used only in the messages; the file is written at path as given.
    const QString shown = QDir::toNativeSeparators(path);
    if (!error.isEmpty()) {
        notifier_.error(&window_, QStringLiteral("Cannot write %1: %2").arg(shown, error));
        return false;
    }
    notifier_.information(&window_,
                          QStringLiteral("The gateway's settings are saved in %1.").arg(shown));
    return true;
}

bool GatewaySettingsFile::apply(const QString &path)
{
    if (operations_.busy()) {
        notifier_.beep();
        return false;
    }
    // A file that cannot be read or parsed sends nothing at all.
    gateway::ProfileFileRead read = gateway::readProfileFile(path);
    if (!read.profile) {
        notifier_.error(&window_, read.error);
        return false;
    }
    // Only the file name, without its folder, appears in the messages and the question.
    const QString fileName = QFileInfo(path).fileName();

    // One run of the profile under the progress box; empty when the program ended meanwhile.
    const auto run = [this](const QString &label, const gateway::Profile &profile,
                            gateway::ApplyOptions options) -> std::optional<gateway::ApplyReport> {
        // The report lives in a shared object that the completion callback fills and run reads
        // after the wait; the job deletes itself later from that callback, and done is called with
        // a default Result.
        const auto report = std::make_shared<gateway::ApplyReport>();
        // The by-reference capture is only used while runModal waits, so profile and options are
        // still alive when the job is created.
        const std::optional<gateway::Result> ran = runModal(label, [&](gateway::Done done) {
            auto *job = new gateway::ProfileApply(operations_, profile, options, this);
            job->start([report, done, job](const gateway::ApplyReport &r) {
                *report = r;
                job->deleteLater();
                done({});
            });
        });
        if (!ran || !ran->accepted())
            return std::nullopt;
        return *report;
    };

    // A copy, so that dropping the network section changes only what is sent and not read.profile.
    gateway::Profile wanted = *read.profile;
    const std::optional<gateway::ApplyReport> checked =
        run(QStringLiteral("Reading the gateway's settings…"), wanted, {true, true});
    if (!checked)
        return false;
    const gateway::ApplyReport &check = *checked;
    if (!check.error.isEmpty()) {
        notifier_.error(&window_,
                        QStringLiteral("Cannot read the gateway's settings: %1.").arg(check.error));
        return false;
    }
    // With nothing to change, any failure is an error; otherwise the gateway already matches the
    // file and the call counts as done.
    if (check.differences.isEmpty()) {
        if (!check.failed.empty()) {
            notifier_.error(&window_,
                            QStringLiteral("Not applied: %1.").arg(failureList(check.failed)));
            return false;
        }
        notifier_.information(
            &window_, QStringLiteral("The gateway already has the settings of %1.").arg(fileName));
        return true;
    }

    // The question is a modal dialog with its own event loop, so this object is checked again
    // afterwards; cancelling returns false.
    QPointer<GatewaySettingsFile> self(this);
    const std::optional<bool> allowAddress = confirm_(&window_, fileName, check.differences);
    if (!self || !allowAddress)
        return false;
    // The network section is left out only when it differs and the user refused the address
    // change. For example, with differences in network and serial and the answer false, network is
    // reset in wanted and the message adds "Left as it is: network."
    const bool networkLeft =
        differsIn(check.differences, QStringLiteral("network")) && !*allowAddress;
    if (networkLeft)
        wanted.network.reset();

    const std::optional<gateway::ApplyReport> applied =
        run(QStringLiteral("Applying %1…").arg(fileName), wanted, {false, true});
    if (!applied)
        return false;
    const gateway::ApplyReport &report = *applied;
    if (!report.error.isEmpty()) {
        notifier_.error(
            &window_, QStringLiteral("Cannot read the gateway's settings: %1.").arg(report.error));
        return false;
    }
    QStringList lines{QStringLiteral("%1 applied to the gateway.").arg(fileName)};
    if (!report.changed.isEmpty())
        lines << QStringLiteral("Changed: %1.").arg(sectionList(report.changed));
    if (!report.unchanged.isEmpty())
        lines << QStringLiteral("Already as in the file: %1.").arg(sectionList(report.unchanged));
    if (networkLeft)
        lines << QStringLiteral("Left as it is: network.");
    // Any failed section makes the whole apply false: the first line is reworded and the message
    // becomes an error that still lists what changed.
    if (!report.failed.empty()) {
        lines[0] = QStringLiteral("%1 was not wholly applied.").arg(fileName);
        lines << QStringLiteral("Failed: %1.").arg(failureList(report.failed));
        notifier_.error(&window_, lines.join(u'\n'));
        return false;
    }
    notifier_.information(&window_, lines.join(u'\n'));
    return true;
}

} // namespace talvex::ui
