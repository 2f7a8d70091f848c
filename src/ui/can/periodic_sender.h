// The fixed-period sender: interval field, Start and Stop with their time stamps, Timer1 ticks.
#pragma once

#include <QElapsedTimer>
#include <QObject>

class QDateTime;
class QLocale;

namespace Ui {
class MainForm;
}

namespace talvex::ui {

class CanFrameEditor;
class MainForm;

class PeriodicSender final : public QObject {
    Q_OBJECT
public:
    // Timer1 and the interval field never go above this period (ms).
    static constexpr int kMaxPeriodMs = 65535;
    // A tick made late by a busy or stalled event loop sends the frames that fell due meanwhile,
    // but never more than this span's worth.
    static constexpr int kMaxCatchUpMs = 100;

    PeriodicSender(MainForm &form, CanFrameEditor &editor, QObject *parent = nullptr);

    // Running as the buttons show it: from Start until Stop or until the Test tab is locked.
    bool running() const;

    // How Start and Stop show a moment: the locale's short date, then the time with seconds,
    // so that a run shorter than a minute still shows when it started and stopped.
    static QString timeStamp(const QLocale &locale, const QDateTime &time);

    void start();
    void stop();

private:
    void intervalChanged(const QString &text);
    void applyPeriod();
    void tick();

    MainForm &form_;
    Ui::MainForm &ui_;
    CanFrameEditor &editor_;
    // Frames sent since the period last (re)started, against the clock: late ticks are made up.
    QElapsedTimer since_;
    qint64 sent_ = 0;
};

} // namespace talvex::ui
