// SPDX-License-Identifier: MIT
// Opening the gateway's data channel for a subcommand.
#include "ctl/data_channel.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>

namespace talvex::ctl {

void openDataChannel(gateway::FrameChannel &channel, const CommandLine &commandLine,
                     const QString &host, std::function<void()> opened,
                     std::function<void(const QString &reason)> lost)
{
    // Shared by the two handlers so that the lost handler can tell a failure to open (still false)
    // from a loss after opened() ran. It is a shared_ptr because both lambdas outlive this call.
    auto isOpen = std::make_shared<bool>(false);
    QObject::connect(&channel, &gateway::FrameChannel::opened, &channel,
                     [isOpen, opened = std::move(opened)] {
                         *isOpen = true;
                         opened();
                     });
    const QString where = QStringLiteral("%1:%2").arg(host).arg(commandLine.common().dataPort);
    QObject::connect(&channel, &gateway::FrameChannel::lost, &channel,
                     [isOpen, where, &commandLine, lost = std::move(lost)](const QString &reason) {
                         // The caller's lost handler takes over only once the channel has opened.
                         // A failure to open always ends here with the message and exit 1, even
                         // when lost is given.
                         if (*isOpen && lost) {
                             lost(reason);
                             return;
                         }
                         commandLine.message(
                             (*isOpen ? QStringLiteral("lost the gateway's data channel %1: %2")
                                      : QStringLiteral("cannot open the gateway's data channel "
                                                       "%1: %2"))
                                 .arg(where, reason));
                         QCoreApplication::exit(kExitFailure);
                     });
    // From the running loop, so that an end it reports always reaches the loop.
    QTimer::singleShot(0, &channel, [&channel, host, &commandLine] {
        // channel and commandLine are captured by reference, so both must still exist when this
        // zero-delay timer fires inside the event loop.
        channel.open(host, commandLine.common().dataPort, commandLine.common().timeoutMs);
    });
}

} // namespace talvex::ctl
