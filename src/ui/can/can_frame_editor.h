// The "Send CAN Message" editor: twelve checked fields, the kind letter and the Send action.
#pragma once

#include <QObject>
#include <QString>
#include <array>

class QLineEdit;

namespace Ui {
class MainForm;
}

namespace talvex::ui {

class FieldFocus;
class MainForm;

class CanFrameEditor final : public QObject {
    Q_OBJECT
public:
    explicit CanFrameEditor(MainForm &form, QObject *parent = nullptr);

    // "t", "T", "e" or "E", kept up to date with the Mode and RTR fields.
    const QString &CanFrameLetter() const { return CanFrameLetter_; }

    // Writes the frame the fields describe on the CAN data channel and shows it in SendCANMsg.
    // Does nothing, silently, when the channel is down or the fields make no frame.
    void send();

private:
    void frameKindChanged();
    void dataLengthChanged();
    void correctIdentifier();
    void correctMode();

    MainForm &form_;
    Ui::MainForm &ui_;
    std::array<QLineEdit *, 12> CANPara;
    FieldFocus *focus_;
    QString CanFrameLetter_ = QStringLiteral("t");
};

} // namespace talvex::ui
