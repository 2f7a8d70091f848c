// Periodic sending of the frame editor's contents on Timer1.
#include "ui/can/periodic_sender.h"

#include "ui/can/can_frame_editor.h"
#include "ui/main/main_form.h"
#include "ui/main/ui_MainForm.h"
#include "ui/widgets/key_filter.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

namespace talvex::ui {

namespace {

// The locale's long time form without its time zone: the short form drops the seconds.
QString timeWithSeconds(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            kept.append(c);
    }
    return kept.simplified();
}

QString now()
{
    return PeriodicSender::timeStamp(QLocale::system(), QDateTime::currentDateTime());
}

} // namespace

QString PeriodicSender::timeStamp(const QLocale &locale, const QDateTime &time)
{
    return locale.toString(time.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(time.time(), timeWithSeconds(locale));
}

PeriodicSender::PeriodicSender(MainForm &form, CanFrameEditor &editor, QObject *parent)
    : QObject(parent), form_(form), ui_(form.ui()), editor_(editor)
{
    KeyFilter::install(ui_.IntervalVal, KeyFilter::Rule::Decimal, form_.notifier());
    connect(ui_.IntervalVal, &QLineEdit::textChanged, this, &PeriodicSender::intervalChanged);
    connect(ui_.AutoCmd, &QPushButton::clicked, this, &PeriodicSender::start);
    connect(ui_.StopCmd, &QPushButton::clicked, this, &PeriodicSender::stop);
    connect(&form_.Timer1(), &QTimer::timeout, this, &PeriodicSender::tick);
    applyPeriod();
}

bool PeriodicSender::running() const
{
    // Start enables Stop; Stop and the lock of the Test tab disable it (the lock stops Timer1).
    return ui_.StopCmd->isEnabledTo(&form_);
}

void PeriodicSender::start()
{
    ui_.AutoCmd->setEnabled(false);
    ui_.SendCmd->setEnabled(false);
    ui_.StopCmd->setEnabled(true);
    applyPeriod();
    ui_.txtTimeStart->setText(now());
}

void PeriodicSender::stop()
{
    ui_.txtTimeStop->setText(now());
    form_.Timer1().stop();
    ui_.StopCmd->setEnabled(false);
    ui_.AutoCmd->setEnabled(true);
    ui_.SendCmd->setEnabled(true);
}

void PeriodicSender::intervalChanged(const QString &text)
{
    // Both corrections change the text again, and that change applies the period.
    if (text.isEmpty()) {
        ui_.IntervalVal->setText(QStringLiteral("500"));
        return;
    }
    if (text.toUInt() > unsigned(kMaxPeriodMs)) {
        ui_.IntervalVal->setText(QString::number(kMaxPeriodMs));
        return;
    }
    applyPeriod();
}

void PeriodicSender::applyPeriod()
{
    QTimer &timer = form_.Timer1();
    const int period = int(std::min(ui_.IntervalVal->text().toUInt(), unsigned(kMaxPeriodMs)));
    if (!running()) {
        timer.setInterval(period);
        return;
    }
    // A Qt timer of 0 ms would fire without pause: a period of 0 means no ticks at all.
    if (period == 0) {
        timer.stop();
        return;
    }
    timer.start(period);
    since_.start();
    sent_ = 0;
}

void PeriodicSender::tick()
{
    const qint64 periodNs = qint64(form_.Timer1().interval()) * 1'000'000;
    if (periodNs <= 0 || !since_.isValid())
        return;
    // Rounded, so that a tick a little before or after its time counts as that tick.
    const qint64 due = (since_.nsecsElapsed() + periodNs / 2) / periodNs;
    const qint64 catchUp = std::max<qint64>(1, kMaxCatchUpMs * 1'000'000 / periodNs);
    if (due - sent_ > catchUp)
        sent_ = due - catchUp;
    for (; sent_ < due; ++sent_)
        editor_.send();
}

} // namespace talvex::ui
