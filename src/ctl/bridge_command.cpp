// SPDX-License-Identifier: MIT
// talvex-ctl bridge: the gateway's CAN bus served to socketcand and slcan clients.
#include "ctl/bridge_server.h"
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/data_channel.h"
#include "protocol/address_target.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>
#include <optional>
#include <tuple>

namespace talvex::ctl {

namespace {

// socketcand's own port.
constexpr quint16 kDefaultSocketcandPort = 29536;

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// "PORT", "ADDR:PORT" or "[IPv6]:PORT"; without an address, loopback.
std::optional<Endpoint> parseEndpoint(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:(\[[0-9A-Fa-f:.]+\]|[0-9.]+):)?([0-9]{1,5})$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Endpoint endpoint;
    endpoint.address = QHostAddress(QHostAddress::LocalHost);
    QString address = match.captured(1);
    if (!address.isEmpty()) {
        if (address.startsWith(u'['))
            address = address.mid(1, address.size() - 2);
        // Qt, like the C library, would read "127.1" as another address.
        else if (!protocol::parseDottedQuad(address.toStdString()))
            return std::nullopt;
        if (!endpoint.address.setAddress(address))
            return std::nullopt;
    }
    const uint port = match.captured(2).toUInt();
    if (port > 65535)
        return std::nullopt;
    endpoint.port = quint16(port);
    return endpoint;
}

} // namespace

int runBridge(CommandLine &commandLine, Termination &termination)
{
    commandLine.setDescription(QStringLiteral(
        "Serves the CAN bus of the gateway at HOST to programs that speak socketcand (raw mode) "
        "or slcan over TCP, such as python-can: every frame from the bus goes to every client, "
        "every frame of a client to the bus and to the other clients.\n"
        "Without --socketcand and --slcan, socketcand is served on 127.0.0.1:29536. An address "
        "other than loopback must be given explicitly: the bridge has no authentication.\n"
        "Prints one line per listening port on stdout; SIGINT or SIGTERM ends it (exit 0), and "
        "so does the loss of the gateway (exit 1)."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    const QCommandLineOption socketcandOption(
        QStringLiteral("socketcand"),
        QStringLiteral("Serve socketcand clients on [ADDR:]PORT (address default 127.0.0.1; "
                       "port 0 picks a free one)."),
        QStringLiteral("[ADDR:]PORT"));
    const QCommandLineOption slcanOption(
        QStringLiteral("slcan"),
        QStringLiteral("Serve slcan clients on [ADDR:]PORT (python-can: "
                       "channel=\"socket://ADDR:PORT\")."),
        QStringLiteral("[ADDR:]PORT"));
    const QCommandLineOption channelOption(
        QStringLiteral("channel"),
        QStringLiteral("The bus name socketcand clients open (default talvex0)."),
        QStringLiteral("NAME"), QStringLiteral("talvex0"));
    const QCommandLineOption bufferOption(
        QStringLiteral("client-buffer"),
        QStringLiteral("Output in KiB a client may leave unread before it is cut off "
                       "(default 1024)."),
        QStringLiteral("KIB"));
    for (const auto &option : {socketcandOption, slcanOption, channelOption, bufferOption})
        commandLine.addOption(option);
    if (const auto exit = commandLine.parse(1, 1))
        return *exit;

    struct Listener {
        BridgeProtocol protocol;
        const char *name;
        Endpoint endpoint;
    };
    std::vector<Listener> listeners;
    for (const auto &[option, protocol, name] :
         {std::tuple{&socketcandOption, BridgeProtocol::Socketcand, "socketcand"},
          std::tuple{&slcanOption, BridgeProtocol::Slcan, "slcan"}}) {
        if (!commandLine.isSet(*option))
            continue;
        const auto endpoint = parseEndpoint(commandLine.value(*option));
        if (!endpoint)
            return commandLine.usageError(
                QStringLiteral("--%1 wants [ADDR:]PORT (an IP address and a port up to 65535), "
                               "not \"%2\"")
                    .arg(QLatin1String(name), commandLine.value(*option)));
        listeners.push_back({protocol, name, *endpoint});
    }
    if (listeners.empty())
        listeners.push_back({BridgeProtocol::Socketcand,
                             "socketcand",
                             {QHostAddress(QHostAddress::LocalHost), kDefaultSocketcandPort}});

    BridgeServer::Settings settings;
    settings.channel = commandLine.value(channelOption);
    static const QRegularExpression busName(QStringLiteral("^[!-;=?-~]{1,16}$"));
    if (!busName.match(settings.channel).hasMatch())
        return commandLine.usageError(
            QStringLiteral("--channel wants a name of 1 to 16 printable characters without "
                           "spaces, '<' or '>', not \"%1\"")
                .arg(settings.channel));
    qint64 bufferKiB = settings.clientBuffer / 1024;
    if (!commandLine.readNumber(bufferOption, 1, 1024 * 1024, bufferKiB))
        return kExitUsage;
    settings.clientBuffer = bufferKiB * 1024;

    gateway::FrameChannel gateway;
    BridgeServer server(gateway, settings);
    QObject::connect(&server, &BridgeServer::message, &server,
                     [&commandLine](const QString &text) { commandLine.message(text); });
    QObject::connect(&gateway, &gateway::FrameChannel::refused, &server, [&commandLine] {
        commandLine.message(QStringLiteral("the gateway refused a frame (BEL)"));
    });

    int exitCode = kExitOk;
    bool ending = false;
    const auto end = [&](int code, const QString &reason) {
        if (ending)
            return;
        ending = true;
        exitCode = code;
        server.closeAll(reason);
    };
    QObject::connect(&server, &BridgeServer::closed, &server,
                     [&exitCode] { QCoreApplication::exit(exitCode); });
    termination.handler = [&] {
        end(kExitOk, QStringLiteral("the bridge is ending"));
    };

    const QString host = commandLine.arguments().constFirst();
    openDataChannel(
        gateway, commandLine, host,
        [&] {
            for (const Listener &listener : listeners) {
                if (!server.listen(listener.protocol, listener.endpoint.address,
                                   listener.endpoint.port)) {
                    commandLine.message(
                        QStringLiteral("cannot listen on %1: %2")
                            .arg(endpointText(listener.endpoint.address, listener.endpoint.port),
                                 server.errorString()));
                    end(kExitFailure, QStringLiteral("the bridge could not start"));
                    return;
                }
                const quint16 port = server.port(listener.protocol);
                QString line = QStringLiteral("%1 listening on %2")
                                   .arg(QLatin1String(listener.name),
                                        endpointText(listener.endpoint.address, port));
                if (listener.protocol == BridgeProtocol::Socketcand)
                    line += QStringLiteral(", channel ") + settings.channel;
                std::printf("%s\n", qPrintable(line));
                if (!listener.endpoint.address.isLoopback())
                    commandLine.message(
                        QStringLiteral("warning: %1 is served on %2 without authentication: "
                                       "whoever reaches it can read and write the CAN bus")
                            .arg(QLatin1String(listener.name),
                                 endpointText(listener.endpoint.address, port)));
            }
            std::fflush(stdout);
        },
        [&](const QString &reason) {
            commandLine.message(QStringLiteral("lost the gateway's data channel: ") + reason);
            end(kExitFailure, QStringLiteral("the gateway's data channel was lost"));
        });
    return QCoreApplication::exec();
}

} // namespace talvex::ctl
