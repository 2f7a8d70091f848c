// SPDX-License-Identifier: MIT
// The question before a profile is applied: which settings differ, and whether the network
// section may change.
#pragma once

#include "gateway/profile.h"

#include <QDialog>
#include <memory>

namespace Ui {
class ApplyGatewaySettings;
}

namespace talvex::ui {

class ApplyGatewaySettings final : public QDialog {
    Q_OBJECT
public:
    // fileName: the profile's name as the user chose it.
    ApplyGatewaySettings(QWidget *parent, const QString &fileName,
                         const QList<gateway::KeyDifference> &differences);
    ~ApplyGatewaySettings() override;

    Ui::ApplyGatewaySettings &ui() { return *ui_; }
    // The user ticked the network box (it is only shown when the network section differs).
    bool addressAllowed() const;

    // "CAN baud rate", "COM2 parity", "Subnet mask": a profile key as the user knows it.
    static QString settingName(const gateway::KeyDifference &difference);
    // A value as the list shows it: Yes/No for switches.
    static QString shownValue(const QString &value);

private:
    std::unique_ptr<Ui::ApplyGatewaySettings> ui_;
};

} // namespace talvex::ui
