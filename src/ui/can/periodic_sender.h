// SPDX-License-Identifier: MIT
// The "Timer mode (fixed period)" frame: interval field, Start and Stop, Timer1 ticks that send
// the frame editor's frame.
#pragma once

#include "ui/widgets/frame.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QTimer>
#include <memory>

class QDateTime;
class QLocale;

namespace Ui {
class PeriodicSender;
}

namespace talvex::ui {

class CanFrameEditor;
class Notifier;

class PeriodicSender final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    // Timer1 and the interval field never go above this period (ms).
    static constexpr int kMaxPeriodMs = 65535;
    // A tick made late by a busy or stalled event loop sends the frames that fell due meanwhile,
    // but never more than this span's worth.
    static constexpr int kMaxCatchUpMs = 100;

    PeriodicSender(CanFrameEditor &editor, Notifier &notifier, QWidget *parent = nullptr);
    ~PeriodicSender() override;

    Ui::PeriodicSender &ui() { return *ui_; }
    // The period timer (precise; idle at start, interval 500 ms).
    QTimer &Timer1() { return timer1_; }

    // Locked, nothing can be started and Timer1 stops; unlocked, the interval and Start work.
    void setLocked(bool locked) override;

    // Running as the buttons show it: from Start until Stop or until the frame is locked.
    bool running() const;

    // How Start and Stop show a moment: the locale's short date, then the time with seconds,
    // so that a run shorter than a minute still shows when it started and stopped.
    static QString timeStamp(const QLocale &locale, const QDateTime &time);

    void start();
    void stop();

Q_SIGNALS:
    // The moments of Start and Stop, as timeStamp() shows them.
    void started(const QString &stamp);
    void stopped(const QString &stamp);

private:
    void intervalChanged(const QString &text);
    void applyPeriod();
    void tick();

    std::unique_ptr<Ui::PeriodicSender> ui_;
    CanFrameEditor &editor_;
    QTimer timer1_;
    // Frames sent since the period last (re)started, against the clock: late ticks are made up.
    QElapsedTimer since_;
    qint64 sent_ = 0;
};

} // namespace talvex::ui
