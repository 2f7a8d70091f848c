// SPDX-License-Identifier: MIT
// Loading and closing the shared CAN database.
#include "gateway/can_database_holder.h"

#include "protocol/dbc_reader.h"

#include <QFile>

namespace talvex::gateway {

// Every failure returns before database_ or path_ is touched, so the previous database stays
// loaded and changed() is not emitted.
bool CanDatabaseHolder::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    const QByteArray name = path.toUtf8();
    protocol::DbcLoad loaded = protocol::readDbc({bytes.constData(), std::size_t(bytes.size())},
                                                 {name.constData(), std::size_t(name.size())});
    if (!loaded.database) {
        if (error)
            *error = QString::fromStdString(loaded.error.text());
        return false;
    }
    // The new database gets a fresh shared_ptr, and readers still holding the old one keep it
    // alive until they drop it.
    database_ = std::make_shared<const protocol::CanDatabase>(std::move(*loaded.database));
    path_ = path;
    Q_EMIT changed();
    return true;
}

void CanDatabaseHolder::close()
{
    // Closing with nothing loaded emits nothing, so listeners hear only real changes.
    if (!database_)
        return;
    database_.reset();
    path_.clear();
    Q_EMIT changed();
}

} // namespace talvex::gateway
