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
    // In StatusPanel's order, the maker notice last.
    const Panel panels[] = {
        {"ConnStatus", 1600, QStringLiteral("Not Connected"), QStringLiteral("Connection status")},
        {"Mode", 1600, {}, QStringLiteral("Gateway mode")},
        {"FirVer", 1600, {}, QStringLiteral("Firmware version")},
        {"Maker", 3100, makerNotice, {}}};
    for (std::size_t i = 0; i < std::size(panels); ++i) {
        const Panel &panel = panels[i];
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
        if (i < panels_.size())
            panels_[i] = label;
    }
}

QString StatusPanels::text(StatusPanel panel) const
{
    return panels_.at(std::size_t(panel))->text();
}

void StatusPanels::setText(StatusPanel panel, const QString &text)
{
    panels_.at(std::size_t(panel))->setText(text);
}

} // namespace talvex::ui
