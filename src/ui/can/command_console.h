// The "Send Command To Talvex" frame: any text for the configuration channel, and what came back.
#pragma once

#include "ui/widgets/frame.h"

#include <QGroupBox>
#include <memory>

namespace Ui {
class CommandConsole;
}

namespace talvex::link {
class GatewayLink;
}

namespace talvex::ui {

class CommandConsole final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    explicit CommandConsole(link::GatewayLink &link, QWidget *parent = nullptr);
    ~CommandConsole() override;

    Ui::CommandConsole &ui() { return *ui_; }

    // Locked, both boxes are emptied and nothing works.
    void setLocked(bool locked) override;
    // Text of the configuration channel that no request waits for.
    void showText(const QString &text);

private:
    std::unique_ptr<Ui::CommandConsole> ui_;
};

} // namespace talvex::ui
