// SPDX-License-Identifier: MIT
// The status bar's panels, sized as the window was drawn (twips / 15).
#include "ui/main/status_panels.h"

#include <QLabel>
#include <QStatusBar>

namespace talvex::ui {

namespace {

constexpr int kStatusBarHeight = 20;

} // namespace

StatusPanels::StatusPanels(QStatusBar &bar, const QString &makerNotice)
{
    bar.setFixedHeight(kStatusBarHeight);
    struct Panel {
        const char *key;
        int width;
        QString text;
        QString description; // what the panel's changing text is, for a screen reader
    };
    const Panel panels[] = {
        {"ConnStatus", 1600, QStringLiteral("Not Connected"), QStringLiteral("Connection status")},
        {"Mode", 1600, {}, QStringLiteral("Gateway mode")},
        {"FirVer", 1600, {}, QStringLiteral("Firmware version")},
        {"Maker", 3100, makerNotice, {}}};
    for (const Panel &panel : panels) {
        auto *label = new QLabel(panel.text, &bar);
        label->setObjectName(QString::fromLatin1(panel.key));
        // The panels show what the gateway sent (firmware version, mode): text, never markup.
        label->setTextFormat(Qt::PlainText);
        label->setAccessibleDescription(panel.description);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The last panel takes what is left, so the row never runs past the window's edge.
        const bool last = &panel == &panels[std::size(panels) - 1];
        if (!last)
            label->setFixedWidth(panel.width / 15);
        else
            label->setMinimumWidth(0);
        bar.addWidget(label, last ? 1 : 0);
        panels_.insert(label->objectName(), label);
    }
}

QString StatusPanels::text(const QString &key) const
{
    const QLabel *panel = panels_.value(key);
    return panel ? panel->text() : QString();
}

void StatusPanels::setText(const QString &key, const QString &text)
{
    if (QLabel *panel = panels_.value(key))
        panel->setText(text);
}

} // namespace talvex::ui
