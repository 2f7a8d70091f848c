// SPDX-License-Identifier: MIT
// What the CAN log tests share: writing a log, naming frames, answering the file dialogs.
#pragma once

#include "protocol/frame_stream.h"
#include "ui/tools/can_log_controls.h"

#include <QFile>
#include <QString>

namespace talvex::test {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The frame as the gateway writes it, "t12321122": how the tests name frames.
inline QByteArray gatewayText(const protocol::CanFrame &frame)
{
    const auto text = protocol::gatewayFrameText(frame);
    return text ? QByteArray::fromStdString(*text) : QByteArray("?");
}

// The file choices a test makes in place of the file dialogs.
struct ChosenFiles {
    QString path;
    int asked = 0;

    void install(ui::CanLogControls &controls)
    {
        controls.setFileChooser([this](QWidget *, ui::CanLogControls::FileUse) {
            ++asked;
            return path;
        });
    }
};

} // namespace talvex::test
