// The receive panel: what arrives on the CAN data channel, shown while "Test" is showing.
#pragma once

#include <QObject>

class QByteArray;
class QString;

namespace Ui {
class MainForm;
}

namespace talvex::ui {

class MainForm;

class ReceivePanel final : public QObject {
    Q_OBJECT
public:
    // ReceiveCANMsg never holds more characters than this; the oldest lines make room.
    static constexpr int kReceiveLimit = 4000;
    // How a carriage return shows: a QPlainTextEdit would break the line there.
    static constexpr char16_t kCarriageReturnSymbol = u'\u240D';

    explicit ReceivePanel(MainForm &form, QObject *parent = nullptr);

    bool ReceiveDisplayEnabled() const { return ReceiveDisplayEnabled_; }

    // Shows one block as it arrived, trimmed of blanks, plus one line feed (when shown at all).
    void received(const QByteArray &bytes);
    void toggleReception();
    void clear();

private:
    void append(QString text);
    // The toggle's caption and spoken name for the current state.
    void showReceptionState();

    Ui::MainForm &ui_;
    bool ReceiveDisplayEnabled_ = true;
};

} // namespace talvex::ui
