// SPDX-License-Identifier: MIT
// Periodic sending of the frame editor's contents on Timer1.
#include "ui/can/periodic_sender.h"

#include "ui/can/can_frame_editor.h"
#include "ui/can/ui_PeriodicSender.h"
#include "ui/widgets/form_text.h"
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

PeriodicSender::PeriodicSender(CanFrameEditor &editor, Notifier &notifier, QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::PeriodicSender>()), editor_(editor)
{
    ui_->setupUi(this);
    fitAutosizeLabels(*this);
    timer1_.setTimerType(Qt::PreciseTimer);
    timer1_.setInterval(500);
    KeyFilter::install(ui_->IntervalVal, KeyFilter::Rule::Decimal, notifier);
    connect(ui_->IntervalVal, &QLineEdit::textChanged, this, &PeriodicSender::intervalChanged);
    connect(ui_->AutoCmd, &QPushButton::clicked, this, &PeriodicSender::start);
    connect(ui_->StopCmd, &QPushButton::clicked, this, &PeriodicSender::stop);
    connect(&timer1_, &QTimer::timeout, this, &PeriodicSender::tick);
    applyPeriod();
}

PeriodicSender::~PeriodicSender() = default;

void PeriodicSender::setLocked(bool locked)
{
    ui_->IntervalVal->setEnabled(!locked);
    ui_->AutoCmd->setEnabled(!locked);
    if (locked) {
        ui_->StopCmd->setEnabled(false);
        timer1_.stop();
    }
}

bool PeriodicSender::running() const
{
    // Start enables Stop; Stop and the lock disable it (the lock stops Timer1).
    return ui_->StopCmd->isEnabledTo(this);
}

void PeriodicSender::start()
{
    ui_->AutoCmd->setEnabled(false);
    editor_.setSendEnabled(false);
    ui_->StopCmd->setEnabled(true);
    applyPeriod();
    Q_EMIT started(now());
}

void PeriodicSender::stop()
{
    Q_EMIT stopped(now());
    timer1_.stop();
    ui_->StopCmd->setEnabled(false);
    ui_->AutoCmd->setEnabled(true);
    editor_.setSendEnabled(true);
}

void PeriodicSender::intervalChanged(const QString &text)
{
    // Both corrections change the text again, and that change applies the period.
    if (text.isEmpty()) {
        ui_->IntervalVal->setText(QStringLiteral("500"));
        return;
    }
    if (text.toUInt() > unsigned(kMaxPeriodMs)) {
        ui_->IntervalVal->setText(QString::number(kMaxPeriodMs));
        return;
    }
    applyPeriod();
}

void PeriodicSender::applyPeriod()
{
    const int period = int(std::min(ui_->IntervalVal->text().toUInt(), unsigned(kMaxPeriodMs)));
    if (!running()) {
        timer1_.setInterval(period);
        return;
    }
    // A Qt timer of 0 ms would fire without pause: a period of 0 means no ticks at all.
    if (period == 0) {
        timer1_.stop();
        return;
    }
    timer1_.start(period);
    since_.start();
    sent_ = 0;
}

void PeriodicSender::tick()
{
    const qint64 periodNs = qint64(timer1_.interval()) * 1'000'000;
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
