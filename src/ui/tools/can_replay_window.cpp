// SPDX-License-Identifier: MIT
// The replay window: turns the replayer's counts into the status line and the progress bar.
#include "ui/tools/can_replay_window.h"

#include "gateway/can_log_replayer.h"
#include "ui/tools/ui_CanReplay.h"

#include <QDir>
#include <QFileInfo>
#include <QShortcut>

namespace talvex::ui {

CanReplayWindow::CanReplayWindow(link::GatewayLink &link, QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::CanReplay>()),
      replayer_(new CanLogReplayer(link, this))
{
    ui_->setupUi(this);
    // The window deletes itself when closed, which clears any QPointer held to it.
    setAttribute(Qt::WA_DeleteOnClose);
    // Escape closes it, as its close box does.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);
    if (parent)
        setWindowIcon(parent->windowIcon());
    connect(ui_->Start, &QPushButton::clicked, this, &CanReplayWindow::start);
    // Stop goes straight to the replayer; the buttons are reset only when its finished signal
    // arrives.
    connect(ui_->Stop, &QPushButton::clicked, replayer_, &CanLogReplayer::stop);
    connect(ui_->Close, &QPushButton::clicked, this, &QWidget::close);
    connect(replayer_, &CanLogReplayer::progressed, this, &CanReplayWindow::showProgress);
    connect(replayer_, &CanLogReplayer::finished, this, &CanReplayWindow::finished);
}

CanReplayWindow::~CanReplayWindow() = default;

bool CanReplayWindow::open(const QString &path)
{
    // When the log does not read, the labels and progress bar keep what they showed.
    if (!replayer_->open(path))
        return false;
    ui_->FileName->setText(QFileInfo(path).fileName());
    ui_->FileName->setToolTip(QDir::toNativeSeparators(path));
    ui_->Progress->setValue(0);
    ui_->Status->setText(QStringLiteral("Ready. Frames are sent with their logged spacing."));
    return true;
}

QString CanReplayWindow::errorString() const
{
    return replayer_->errorString();
}

void CanReplayWindow::start()
{
    // The combo box index is cast to ReplayFrames, so the order of Which's items must match the
    // enum's values.
    const auto which = static_cast<gateway::ReplayFrames>(ui_->Which->currentIndex());
    // A failed start puts the reason in the status line and leaves the buttons as they were.
    if (!replayer_->start(which)) {
        ui_->Status->setText(replayer_->errorString());
        return;
    }
    setRunning(true);
}

void CanReplayWindow::showProgress()
{
    // The progress fraction is scaled to the bar's range and truncated: 0.257 with a maximum of
    // 100 gives 25.
    ui_->Progress->setValue(int(replayer_->progress() * ui_->Progress->maximum()));
    ui_->Status->setText(QStringLiteral("Replaying: ") + counts());
}

// complete is false for a stop or an error; the bar jumps to full only on completion.
void CanReplayWindow::finished(bool complete)
{
    setRunning(false);
    if (complete)
        ui_->Progress->setValue(ui_->Progress->maximum());
    const QString error = replayer_->errorString();
    // An error's text comes before "Stopped:", e.g. "<reason> Stopped: 40 frames sent."
    ui_->Status->setText((complete          ? QStringLiteral("Done: ")
                          : error.isEmpty() ? QStringLiteral("Stopped: ")
                                            : error + QStringLiteral(" Stopped: ")) +
                         counts());
}

// Which is locked during a run because the choice is read only when the replay starts.
void CanReplayWindow::setRunning(bool running)
{
    ui_->Start->setEnabled(!running);
    ui_->Which->setEnabled(!running);
    ui_->Stop->setEnabled(running);
}

// Zero counts are left out: 120 sent, 3 skipped and 0 unread lines give "120 frames sent; 3
// skipped (…)."
QString CanReplayWindow::counts() const
{
    QString text = QStringLiteral("%1 frames sent").arg(replayer_->sentFrames());
    if (replayer_->skippedFrames() > 0)
        text += QStringLiteral("; %1 skipped (CAN FD, error frames or frames the gateway cannot "
                               "send)")
                    .arg(replayer_->skippedFrames());
    if (replayer_->unreadLines() > 0)
        text += QStringLiteral("; %1 lines not understood").arg(replayer_->unreadLines());
    return text + u'.';
}

} // namespace talvex::ui
