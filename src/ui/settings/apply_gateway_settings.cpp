// SPDX-License-Identifier: MIT
// The question before a profile is applied.
#include "ui/settings/apply_gateway_settings.h"

#include "ui/settings/ui_ApplyGatewaySettings.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <algorithm>

namespace talvex::ui {

namespace {

struct KeyName {
    const char *key;
    const char *name; // after the section's own name, or alone when it starts in upper case
};

QString sectionName(const QString &section)
{
    if (section == QLatin1String("can"))
        return QStringLiteral("CAN");
    if (section == QLatin1String("web"))
        return QStringLiteral("Web");
    if (section == QLatin1String("pair"))
        return QStringLiteral("Pair");
    if (section == QLatin1String("network"))
        return {};
    return section.toUpper(); // COM1, COM2
}

} // namespace

QString ApplyGatewaySettings::settingName(const gateway::KeyDifference &d)
{
    static const KeyName names[] = {
        {"specification", "specification"},
        {"baud_rate", "baud rate"},
        {"bit_timing", "bit timing (BTR0 BTR1)"},
        {"acceptance_code", "acceptance code"},
        {"acceptance_mask", "acceptance mask"},
        {"error_response", "error response"},
        {"timestamp_response", "timestamp response"},
        {"data_bits", "data bits"},
        {"parity", "parity"},
        {"stop_bits", "stop bits"},
        {"id", "ID"},
        {"password", "password"},
        {"enabled", "link"},
        {"protocol", "link protocol"},
        {"role", "link role"},
        {"remote_ip", "remote IP"},
        {"gateway", "Gateway address"},
        {"mask", "Subnet mask"},
    };
    const auto *found = std::find_if(std::begin(names), std::end(names), [&](const KeyName &n) {
        return d.key == QLatin1String(n.key);
    });
    const QString key = found != std::end(names) ? QString::fromLatin1(found->name) : d.key;
    const QString section = sectionName(d.section);
    return section.isEmpty() ? key : section + u' ' + key;
}

QString ApplyGatewaySettings::shownValue(const QString &value)
{
    if (value == QLatin1String("true"))
        return QStringLiteral("Yes");
    if (value == QLatin1String("false"))
        return QStringLiteral("No");
    return value;
}

ApplyGatewaySettings::ApplyGatewaySettings(QWidget *parent, const QString &fileName,
                                           const QList<gateway::KeyDifference> &differences)
    : QDialog(parent), ui_(std::make_unique<Ui::ApplyGatewaySettings>())
{
    ui_->setupUi(this);
    ui_->Intro->setText(
        QStringLiteral("These settings of the gateway differ from %1:").arg(fileName));
    bool network = false;
    for (const gateway::KeyDifference &d : differences) {
        auto *row = new QTreeWidgetItem(
            ui_->Differences, {settingName(d), shownValue(d.actual), shownValue(d.wanted)});
        row->setToolTip(0, d.section + u'.' + d.key);
        network = network || d.section == QLatin1String("network");
    }
    // Room between the columns: addresses side by side must not run together.
    const int gap = fontMetrics().horizontalAdvance(QStringLiteral("MMM"));
    for (int column = 0; column < ui_->Differences->columnCount() - 1; ++column) {
        ui_->Differences->resizeColumnToContents(column);
        ui_->Differences->setColumnWidth(column, ui_->Differences->columnWidth(column) + gap);
    }
    ui_->AllowAddress->setVisible(network);

    QPushButton *apply = ui_->Buttons->button(QDialogButtonBox::Apply);
    apply->setAccessibleName(QStringLiteral("Apply the file's settings"));
    apply->setDefault(true);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    apply->setFocus();
}

ApplyGatewaySettings::~ApplyGatewaySettings() = default;

bool ApplyGatewaySettings::addressAllowed() const
{
    return !ui_->AllowAddress->isHidden() && ui_->AllowAddress->isChecked();
}

} // namespace talvex::ui
