// SPDX-License-Identifier: MIT
// Input read by a thread of its own into a bounded buffer: a pipe is read as it fills, never
// whole, and a writer that outpaces the reader is held back by the pipe itself.
#pragma once

#include <QIODevice>
#include <memory>

namespace talvex::gateway {

class StreamReader final : public QIODevice {
    Q_OBJECT
public:
    // Bytes read ahead of the caller, at most.
    static constexpr qint64 kLimitBytes = 1024 * 1024;

    // Reads fd (left open) once open() is called; readyRead() follows each arrival, and the end.
    explicit StreamReader(int fd, QObject *parent = nullptr);
    // A thread still blocked in its read is left to end with the process.
    ~StreamReader() override;

    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool canReadLine() const override;
    // True only once the input has ended and everything read was taken.
    bool atEnd() const override;
    // Why the input ended early; empty for its normal end.
    QString readError() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 readLineData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Shared;
    qint64 take(char *data, qint64 maxSize, bool line);

    int fd_;
    std::shared_ptr<Shared> shared_;
};

} // namespace talvex::gateway
