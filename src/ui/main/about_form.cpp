// SPDX-License-Identifier: MIT
// The about box: copies the status panels once at load, closes on losing focus or on a click.
#include "ui/main/about_form.h"

#include "ui/main/main_form.h"
#include "ui/main/ui_AboutForm.h"
#include "ui/widgets/form_text.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

namespace talvex::ui {

namespace {

// The title is drawn 27.75-point italic; where the face is wider than the one the box was drawn
// for, it is made just small enough to fit its rectangle rather than being cut off.
void fitTitle(QLabel &title)
{
    QFont font = title.font();
    font.setItalic(true);
    font.setPointSizeF(27.75);
    while (font.pointSizeF() > 12.0 &&
           QFontMetrics(font).horizontalAdvance(title.text()) > title.width())
        font.setPointSizeF(font.pointSizeF() - 0.25);
    title.setFont(font);
}

} // namespace

AboutForm::AboutForm(MainForm &mainForm)
    : QWidget(&mainForm, Qt::Window), ui_(std::make_unique<Ui::AboutForm>())
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(mainForm.windowIcon());
    setFixedSize(size());
    ui_->Image1->load(QStringLiteral(":/gateway.svg"));
    ui_->Image2->load(QStringLiteral(":/logo.svg"));
    ui_->Label2->setText(QStringLiteral("Ver " TALVEX_VERSION));
    fitTitle(*ui_->Label1_0);
    ui_->Label3->setText(MainForm::makerNotice());

    if (const QScreen *display = mainForm.screen()) {
        const QRect area = display->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    // These echo the gateway's own texts: shown literally, never as markup.
    for (QLabel *label : {ui_->ConnectStatusLab, ui_->FirmVerLab, ui_->ExecStatusLab})
        label->setTextFormat(Qt::PlainText);
    const auto orNone = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("None") : text;
    };
    ui_->ConnectStatusLab->setText(mainForm.panelText(StatusPanel::ConnStatus));
    ui_->FirmVerLab->setText(orNone(mainForm.panelText(StatusPanel::FirVer)));
    ui_->ExecStatusLab->setText(orNone(mainForm.panelText(StatusPanel::Mode)));

    fitAutosizeLabels(*this);
}

AboutForm::~AboutForm() = default;

bool AboutForm::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate)
        close();
    return QWidget::event(event);
}

void AboutForm::mousePressEvent(QMouseEvent *event)
{
    // Only the background closes the box; presses on the texts and pictures reach it too,
    // since labels pass them on.
    if (!childAt(event->position().toPoint()))
        close();
}

void AboutForm::keyPressEvent(QKeyEvent *event)
{
    // What a click on the background is to the mouse, Escape is to the keyboard.
    if (event->matches(QKeySequence::Cancel))
        close();
    else
        QWidget::keyPressEvent(event);
}

} // namespace talvex::ui
