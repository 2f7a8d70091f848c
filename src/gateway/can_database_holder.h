// SPDX-License-Identifier: MIT
// The one CAN database of the program that the trace, the frame editor and the plot all read.
#pragma once

#include "protocol/can_database.h"

#include <QObject>
#include <QString>
#include <memory>

namespace talvex::gateway {

class CanDatabaseHolder final : public QObject {
    Q_OBJECT
public:
    explicit CanDatabaseHolder(QObject *parent = nullptr) : QObject(parent) {}

    // Null while none is loaded. Readers keep the pointer while they use it: a new file
    // replaces it without pulling it from under them.
    std::shared_ptr<const protocol::CanDatabase> database() const { return database_; }
    QString path() const { return path_; }

    // Reads the file whole; on failure the loaded database stays and error tells why.
    bool load(const QString &path, QString *error = nullptr);
    void close();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<const protocol::CanDatabase> database_;
    QString path_;
};

} // namespace talvex::gateway
