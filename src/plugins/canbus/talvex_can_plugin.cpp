// SPDX-License-Identifier: MIT
// The QtSerialBus plugin "talvex": devices by gateway name, and the gateways the user has named.
#include "talvex_can_device.h"

#include <QCanBusFactory>
#include <QObject>
#include <QSet>
#include <QtPlugin>

namespace talvex::canbus {

class TalvexCanBusPlugin : public QObject, public QCanBusFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QCanBusFactory" FILE "talvex_can_plugin.json")
    Q_INTERFACES(QCanBusFactory)

public:
    QList<QCanBusDeviceInfo> availableDevices(QString *errorMessage) const override
    {
        Q_UNUSED(errorMessage);
        // Only the gateways the user named: a plugin asked for its devices never scans a
        // network.
        QList<QCanBusDeviceInfo> devices;
        QSet<QString> seen;
        const QString named = qEnvironmentVariable("TALVEX_CAN_GATEWAYS");
        for (const QString &entry : named.split(u',', Qt::SkipEmptyParts)) {
            const QString name = entry.trimmed();
            QString error;
            const auto address = parseDeviceName(name, &error);
            if (!address || seen.contains(name))
                continue;
            seen.insert(name);
            devices.append(TalvexCanDevice::describe(name, *address));
        }
        return devices;
    }

    QCanBusDevice *createDevice(const QString &interfaceName, QString *errorMessage) const override
    {
        QString error;
        const auto address = parseDeviceName(interfaceName, &error);
        if (!address) {
            if (errorMessage)
                *errorMessage = error;
            return nullptr;
        }
        return new TalvexCanDevice(interfaceName.trimmed(), *address);
    }
};

} // namespace talvex::canbus

#include "talvex_can_plugin.moc"
