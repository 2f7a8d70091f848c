// The about box: copies the status panels once at load, closes on losing focus or on a click.
#include "ui/main/about_form.h"

#include "ui/main/main_form.h"
#include "ui/main/ui_AboutForm.h"

#include <QMouseEvent>
#include <QScreen>

namespace talvex::ui {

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
    ui_->Label3->setText(MainForm::makerNotice());

    if (const QScreen *display = mainForm.screen()) {
        const QRect area = display->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    const auto orNone = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("None") : text;
    };
    ui_->ConnectStatusLab->setText(mainForm.panelText(QStringLiteral("ConnStatus")));
    ui_->FirmVerLab->setText(orNone(mainForm.panelText(QStringLiteral("FirVer"))));
    ui_->ExecStatusLab->setText(orNone(mainForm.panelText(QStringLiteral("Mode"))));

    for (QLabel *label : findChildren<QLabel *>())
        if (label->property("autosize").toBool())
            label->adjustSize();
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

} // namespace talvex::ui
