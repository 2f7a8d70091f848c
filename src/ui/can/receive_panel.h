// The receive area: what arrives on the CAN data channel, shown while its tab is showing.
#pragma once

#include "ui/widgets/frame.h"

#include <QWidget>
#include <memory>

class QByteArray;
class QString;

namespace Ui {
class ReceivePanel;
}

namespace talvex::link {
class GatewayLink;
}

namespace talvex::ui {

class ReceivePanel final : public QWidget, public Frame {
    Q_OBJECT
public:
    // ReceiveCANMsg never holds more characters than this; the oldest lines make room.
    static constexpr int kReceiveLimit = 4000;
    // How a carriage return shows: a QPlainTextEdit would break the line there.
    static constexpr char16_t kCarriageReturnSymbol = u'\u240D';

    explicit ReceivePanel(link::GatewayLink &link, QWidget *parent = nullptr);
    ~ReceivePanel() override;

    Ui::ReceivePanel &ui() { return *ui_; }

    // Locked, the box is emptied and the buttons do nothing.
    void setLocked(bool locked) override;

    bool ReceiveDisplayEnabled() const { return ReceiveDisplayEnabled_; }

    // Shows one block as it arrived, trimmed of blanks, plus one line feed (when shown at all:
    // the display is on and the panel is on the page that shows).
    void received(const QByteArray &bytes);
    void toggleReception();
    void clear();

private:
    void append(QString text);
    // The toggle's caption and spoken name for the current state.
    void showReceptionState();

    std::unique_ptr<Ui::ReceivePanel> ui_;
    bool ReceiveDisplayEnabled_ = true;
};

} // namespace talvex::ui
