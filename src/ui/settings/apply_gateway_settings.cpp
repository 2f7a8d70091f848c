// SPDX-License-Identifier: MIT
// The question before a profile is applied.
#include "ui/settings/apply_gateway_settings.h"

#include "ui/settings/ui_ApplyGatewaySettings.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidgetItem>

namespace talvex::ui {

QString ApplyGatewaySettings::settingName(const gateway::KeyDifference &d)
{
    return gateway::keyLabel(d.section, d.key);
}

// Only the exact lowercase strings "true" and "false" become Yes and No; any other value,
// including "True" or an empty string, is shown unchanged.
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
    // Becomes true as soon as any difference lies in the "network" section, and then decides
    // whether the AllowAddress box is shown.
    bool network = false;
    for (const gateway::KeyDifference &d : differences) {
        auto *row = new QTreeWidgetItem(
            ui_->Differences, {settingName(d), shownValue(d.actual), shownValue(d.wanted)});
        // The tooltip gives the raw section.key form, so the user can match a row to the profile
        // file.
        row->setToolTip(0, d.section + u'.' + d.key);
        network = network || d.section == QLatin1String("network");
    }
    // Room between the columns: addresses side by side must not run together.
    const int gap = fontMetrics().horizontalAdvance(QStringLiteral("MMM"));
    // The last column is skipped so that it keeps the width the header gives it; each other column
    // gets its content width plus the gap, e.g. 80 px of text plus a 30 px "MMM" becomes 110.
    for (int column = 0; column < ui_->Differences->columnCount() - 1; ++column) {
        ui_->Differences->resizeColumnToContents(column);
        ui_->Differences->setColumnWidth(column, ui_->Differences->columnWidth(column) + gap);
    }
    ui_->AllowAddress->setVisible(network);

    QPushButton *apply = ui_->Buttons->button(QDialogButtonBox::Apply);
    apply->setAccessibleName(QStringLiteral("Apply the file's settings"));
    // Apply is wired to accept() directly because a QDialogButtonBox Apply-role button emits
    // clicked but never accepted; Cancel's rejected signal is wired the usual way.
    apply->setDefault(true);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    apply->setFocus();
}

ApplyGatewaySettings::~ApplyGatewaySettings() = default;

bool ApplyGatewaySettings::addressAllowed() const
{
    // isHidden reflects only the setVisible(false) made in the constructor, not whether the dialog
    // is still on screen, so the answer holds after the dialog closes; a ticked box that was
    // hidden counts as not allowed.
    return !ui_->AllowAddress->isHidden() && ui_->AllowAddress->isChecked();
}

} // namespace talvex::ui
