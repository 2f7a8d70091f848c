// SPDX-License-Identifier: MIT
// What the CAN bus plugin's tests share: the build's plugin folder, and a simulated gateway on a
// loopback address of its own, so that it can listen on the gateway's configuration port.
#pragma once

#include "sim_peer.h"
#include "tree_paths.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <memory>

namespace talvex::canbus::test {

inline constexpr quint16 kConfigPort = 10000;

// The folder that holds canbus/ with the plugin in it.
inline QString pluginFolder()
{
    return tree::buildFolder() + QStringLiteral("/plugins");
}

// Makes the plugin visible to this program (before QCanBus is first used).
inline void usePluginFolder()
{
    QCoreApplication::addLibraryPath(pluginFolder());
}

// The environment of a Qt program started to use the plugin from the build.
inline QProcessEnvironment pluginEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), pluginFolder());
    return environment;
}

struct Gateway {
    std::unique_ptr<sim::GatewaySimulator> sim;
    QString host;
    // "HOST:PORT", the device name.
    QString device() const { return host + u':' + QString::number(sim->dataPort()); }
};

// A simulator listening on the gateway's configuration port of a random 127.x address (tests of
// other programs use 127.0.0.1 and fleets the first addresses), its data port wherever is free.
inline Gateway startGateway(sim::Options options = {})
{
    Gateway gateway;
    for (int attempt = 0; attempt < 20; ++attempt) {
        QRandomGenerator *random = QRandomGenerator::global();
        gateway.host = QStringLiteral("127.%1.%2.%3")
                           .arg(random->bounded(100, 250))
                           .arg(random->bounded(1, 255))
                           .arg(random->bounded(1, 255));
        options.listen = QHostAddress(gateway.host);
        options.configPort = kConfigPort;
        options.dataPort = 0;
        gateway.sim = std::make_unique<sim::GatewaySimulator>(options);
        if (gateway.sim->start())
            return gateway;
    }
    gateway.sim.reset();
    return gateway;
}

} // namespace talvex::canbus::test
