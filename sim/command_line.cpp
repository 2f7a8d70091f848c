// SPDX-License-Identifier: MIT
// talvex-gateway-sim's command line: its options, their help texts and their checks.
#include "sim/command_line.h"

#include "protocol/can_frame_dialects.h"
#include "sim/fleet.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>

namespace talvex::sim {

namespace {

// Ends the program with status 2. Since it never returns, callers need no else branch after it.
[[noreturn]] void usageError(const QString &message)
{
    std::fprintf(stderr, "talvex-gateway-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// Options declared with a default yield that default when absent, so this also checks defaults.
// Text that is not a number, or is out of range, ends the program: --mode 2 fails against the
// range 0 to 1.
int intValue(const QCommandLineParser &parser, const QString &name, int low, int high)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high)
        usageError(QStringLiteral("--%1 wants a number from %2 to %3, not \"%4\"")
                       .arg(name)
                       .arg(low)
                       .arg(high)
                       .arg(parser.value(name)));
    return value;
}

// "00-0E-C6-12-34-56" from six hexadecimal pairs separated by "-" or ":", in either case.
QByteArray macValue(const QString &text)
{
    // The backreference \1 forces the same separator throughout, so "00:0E-C6:12:34:56" is
    // rejected. The expression is static, so it is built once.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{2}([-:])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}$"));
    if (!form.match(text).hasMatch())
        usageError(QStringLiteral("--first-mac wants six hexadecimal pairs such as "
                                  "00-0E-C6-12-34-56, not \"%1\"")
                       .arg(text));
    // Normalises to upper case with dashes: "00:0e:c6:12:34:56" becomes "00-0E-C6-12-34-56".
    QString mac = text.toUpper();
    mac.replace(u':', u'-');
    return mac.toLatin1();
}

// The timed bus and the pair link, kept apart from the other options.
void busAndPairFrom(const QCommandLineParser &parser, Options &o)
{
    o.busTiming.enabled = parser.isSet(QStringLiteral("bus-timing"));
    // Both values have defaults, so they are range-checked even without --bus-timing. The check
    // below rejects them only when they are given explicitly.
    o.busTiming.userBitRate =
        std::uint32_t(intValue(parser, QStringLiteral("bus-bitrate"), 1, 10'000'000));
    o.busTiming.queueLimit = intValue(parser, QStringLiteral("bus-queue"), 1, 10'000'000);
    if (!o.busTiming.enabled &&
        (parser.isSet(QStringLiteral("bus-bitrate")) || parser.isSet(QStringLiteral("bus-queue"))))
        usageError(QStringLiteral("--bus-bitrate and --bus-queue need --bus-timing"));

    auto &p = o.pair;
    p.port = quint16(intValue(parser, QStringLiteral("pair-port"), 0, 65535));
    p.delayMs = intValue(parser, QStringLiteral("pair-delay"), 0, 3'600'000);
    bool ok = false;
    // The loss is a fraction-capable percentage; anything outside 0 to 100, or not a number, ends
    // the program.
    p.lossPercent = parser.value(QStringLiteral("pair-loss")).toDouble(&ok);
    if (!ok || p.lossPercent < 0 || p.lossPercent > 100)
        usageError(QStringLiteral("--pair-loss wants a percentage from 0 to 100, not \"%1\"")
                       .arg(parser.value(QStringLiteral("pair-loss"))));
    p.dropEverySeconds = intValue(parser, QStringLiteral("pair-drop-every"), 0, 86'400);
    // The seed is set only when given; otherwise p.seed keeps the value Options gives it.
    if (parser.isSet(QStringLiteral("seed"))) {
        const quint64 seed = parser.value(QStringLiteral("seed")).toULongLong(&ok);
        if (!ok)
            usageError(QStringLiteral("--seed wants a whole number, not \"%1\"")
                           .arg(parser.value(QStringLiteral("seed"))));
        p.seed = seed;
    }
}

Options optionsFrom(const QCommandLineParser &parser)
{
    Options o;
    // setAddress takes only a literal IP address, so a host name ends the program here.
    if (!o.listen.setAddress(parser.value(QStringLiteral("listen"))))
        usageError(QStringLiteral("--listen wants an IP address, not \"%1\"")
                       .arg(parser.value(QStringLiteral("listen"))));
    // Port 0 is accepted: the help text describes it as picking a free port.
    o.configPort = quint16(intValue(parser, QStringLiteral("config-port"), 0, 65535));
    o.dataPort = quint16(intValue(parser, QStringLiteral("data-port"), 0, 65535));
    // The slcan port is enabled only by giving the option; giving 0 enables it on a free port.
    if (parser.isSet(QStringLiteral("slcan-port"))) {
        o.slcanEnabled = true;
        o.slcanPort = quint16(intValue(parser, QStringLiteral("slcan-port"), 0, 65535));
    }
    if (parser.isSet(QStringLiteral("first-mac")))
        o.state.macAddress = macValue(parser.value(QStringLiteral("first-mac")));
    o.state.firmware = parser.value(QStringLiteral("firmware")).toLatin1();
    o.state.mode = intValue(parser, QStringLiteral("mode"), 0, 1);
    o.echo = parser.isSet(QStringLiteral("echo"));
    // The rate starts at 1 when given. The check below takes a rate of 0 as no generator.
    if (parser.isSet(QStringLiteral("generate")))
        o.generateRate = intValue(parser, QStringLiteral("generate"), 1, 10'000'000);
    o.generateFrame = parser.value(QStringLiteral("generate-frame")).toLatin1();
    if (!o.generateFrame.isEmpty() && o.generateRate == 0)
        usageError(QStringLiteral("--generate-frame needs --generate RATE"));
    // The frame text is checked with the protocol library's gateway parser, so a frame the
    // simulator will put on the bus fails here instead of at run time.
    if (!o.generateFrame.isEmpty() &&
        !protocol::parseGatewayFrame(
            {o.generateFrame.constData(), std::size_t(o.generateFrame.size())}))
        usageError(QStringLiteral("--generate-frame wants a frame text such as t12321122, not "
                                  "\"%1\"")
                       .arg(parser.value(QStringLiteral("generate-frame"))));
    // A long-running program must not keep every byte it ever received.
    o.recordTraffic = false;

    auto &f = o.faults;
    // The option is applied only when given. 0 is allowed and means no configuration request is
    // ever answered.
    if (parser.isSet(QStringLiteral("silent-after")))
        f.silentAfter = intValue(parser, QStringLiteral("silent-after"), 0, 1'000'000'000);
    f.reject = parser.isSet(QStringLiteral("reject"));
    f.ackOnly = parser.isSet(QStringLiteral("ack-only"));
    if (parser.isSet(QStringLiteral("delay")))
        f.delayMs = intValue(parser, QStringLiteral("delay"), 0, 3'600'000);
    f.split = parser.isSet(QStringLiteral("split"));
    // --split-only narrows --split and is refused without it. It splits on commas, and an empty
    // item (",," or a trailing comma) ends the program.
    if (parser.isSet(QStringLiteral("split-only"))) {
        if (!f.split)
            usageError(QStringLiteral("--split-only needs --split"));
        for (const QString &chosen : parser.value(QStringLiteral("split-only")).split(u',')) {
            if (chosen.isEmpty())
                usageError(QStringLiteral("--split-only wants commands separated by commas, "
                                          "not \"%1\"")
                               .arg(parser.value(QStringLiteral("split-only"))));
            f.splitOnly.append(chosen.toLatin1());
        }
    }
    if (parser.isSet(QStringLiteral("drop-after")))
        f.dropAfter = intValue(parser, QStringLiteral("drop-after"), 0, 1'000'000'000);
    f.refuseData = parser.isSet(QStringLiteral("refuse-data"));
    // At least 1: a limit of 0 would not describe a port that takes clients.
    if (parser.isSet(QStringLiteral("data-clients")))
        f.dataClients = intValue(parser, QStringLiteral("data-clients"), 1, 1'000'000);
    f.unsolicited = parser.value(QStringLiteral("unsolicited")).toLatin1();
    if (parser.isSet(QStringLiteral("every")))
        f.unsolicitedEveryMs = intValue(parser, QStringLiteral("every"), 1, 3'600'000);
    // Text to send needs a period, checked only after both options are read.
    if (!f.unsolicited.isEmpty() && f.unsolicitedEveryMs == 0)
        usageError(QStringLiteral("--unsolicited needs --every MS"));
    if (parser.isSet(QStringLiteral("garbage")))
        f.garbagePerSecond = intValue(parser, QStringLiteral("garbage"), 1, 100'000'000);
    f.greet = parser.value(QStringLiteral("greet")).toLatin1();
    // Always read, with a default of 1000, whether or not a restart ever happens.
    o.restartMs = intValue(parser, QStringLiteral("restart-ms"), 0, 3'600'000);
    // The bus and pair options are read last, after all the fault checks above.
    busAndPairFrom(parser, o);
    return o;
}

} // namespace

ProgramOptions parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated Talvex CAN to Ethernet gateway on TCP, for trying Talvex Utility without "
        "hardware.\n"
        "The configuration port answers the gateway's queries and settings; every client of the "
        "data port is a node on one virtual CAN bus (frames end with a carriage return: t/T "
        "standard data/remote, e/E extended data/remote); an optional slcan port joins the same "
        "bus for standard CAN tooling. Every command received and every reply sent is logged on "
        "standard output, one line each, with non-printable bytes escaped.\n"
        "The pair link's framing is the simulator's own: each frame is its data-port text, never "
        "with a timestamp, ended by a carriage return; over TCP one after another, over UDP whole "
        "texts per datagram, an empty datagram being a keepalive. A simulator on loopback "
        "connects only to loopback partners."));
    // Declared by hand: Qt's own help option would add --help-all for options this program lacks.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    // The option objects are kept so that isSet can be asked about them below, after parsing.
    parser.addOption(help);
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(version);
    // Entries with a fourth element have a default value, so value() returns it even when the
    // option is absent. Entries without one return empty text unless given, which is why optional
    // ones are first tested with isSet.
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
         QStringLiteral("ADDR"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("config-port"),
         QStringLiteral("Configuration port (default 10000; 0 picks a free port)."),
         QStringLiteral("PORT"), QStringLiteral("10000")},
        {QStringLiteral("data-port"),
         QStringLiteral("CAN data port, gateway dialect (default 10003; 0 picks a free port)."),
         QStringLiteral("PORT"), QStringLiteral("10003")},
        {QStringLiteral("slcan-port"),
         QStringLiteral("Also listen on PORT for clients of the standard slcan dialect (t/T "
                        "standard/extended data, r/R remote), joined to the same bus. Off unless "
                        "given."),
         QStringLiteral("PORT")},
        {QStringLiteral("fleet"),
         QStringLiteral("Simulate N independent gateways on N consecutive loopback addresses "
                        "from --listen (e.g. --listen 127.0.1.1 --fleet 100: 127.0.1.1 to "
                        "127.0.1.100), each with its own settings and bus and the same ports, all "
                        "with the same faults."),
         QStringLiteral("N")},
        {QStringLiteral("line"),
         QStringLiteral("A production line: N units at factory settings, each with its own MAC "
                        "address (the first --first-mac, then one more each), queued "
                        "behind the --listen address; the first is there at start, each next "
                        "one --arrive-ms after the one before has restarted at another "
                        "address."),
         QStringLiteral("N")},
        {QStringLiteral("first-mac"),
         QStringLiteral("The MAC address of the first unit of --line, the first gateway of "
                        "--fleet or the one gateway (default 00-0E-C6-12-34-56), as six "
                        "hexadecimal pairs separated by - or :. A line started at another MAC "
                        "brings units that an inventory does not know yet, so that a run can be "
                        "resumed against a new line."),
         QStringLiteral("MAC")},
        {QStringLiteral("arrive-ms"),
         QStringLiteral("With --line, the pause before the next unit appears (default 500)."),
         QStringLiteral("MS"), QStringLiteral("500")},
        {QStringLiteral("restart-ms"),
         QStringLiteral("After \"33reset\", refuse connections for MS milliseconds (default "
                        "1000), then answer at the IP address that \"08\" gave, when it is a "
                        "127.x address or an address of this machine, else at the same one; "
                        "MAC address and settings stay."),
         QStringLiteral("MS"), QStringLiteral("1000")},
        {QStringLiteral("firmware"),
         QStringLiteral("Reply to the firmware version query (default v1.1.1[sim])."),
         QStringLiteral("TEXT"), QStringLiteral("v1.1.1[sim]")},
        {QStringLiteral("mode"),
         QStringLiteral("Mode reported: 0 configuration, 1 operation (default 0)."),
         QStringLiteral("0|1"), QStringLiteral("0")},
        {QStringLiteral("echo"),
         QStringLiteral("Return each frame to its sender too, like a controller in loopback.")},
        {QStringLiteral("generate"),
         QStringLiteral("Put RATE frames per second on the bus (random standard data frames "
                        "like cangen's, unless --generate-frame)."),
         QStringLiteral("RATE")},
        {QStringLiteral("generate-frame"),
         QStringLiteral("The frame to generate, in the gateway dialect without the carriage "
                        "return, e.g. t12321122."),
         QStringLiteral("TEXT")},
        {QStringLiteral("silent-after"),
         QStringLiteral("Fault: answer N configuration requests, then never again."),
         QStringLiteral("N")},
        {QStringLiteral("reject"), QStringLiteral("Fault: answer every setting with \"NG\".")},
        {QStringLiteral("ack-only"),
         QStringLiteral("Fault: answer every valid setting \"OK\" but keep the old value.")},
        {QStringLiteral("delay"),
         QStringLiteral("Fault: wait MS milliseconds before every configuration reply."),
         QStringLiteral("MS")},
        {QStringLiteral("split"),
         QStringLiteral("Fault: send each configuration reply in two writes with a short gap.")},
        {QStringLiteral("split-only"),
         QStringLiteral("With --split, split only the replies to these commands, separated by "
                        "commas: a query by its whole text (99#P1), a setting by the start of "
                        "its text (99$P1)."),
         QStringLiteral("CMD,...")},
        {QStringLiteral("drop-after"),
         QStringLiteral("Fault: close both connections after N configuration replies."),
         QStringLiteral("N")},
        {QStringLiteral("refuse-data"), QStringLiteral("Fault: do not listen on the data port.")},
        {QStringLiteral("data-clients"),
         QStringLiteral("Fault: the data port takes N clients at a time, as a gateway with one "
                        "connection slot takes one; a connection beyond them is closed as it "
                        "arrives."),
         QStringLiteral("N")},
        {QStringLiteral("unsolicited"),
         QStringLiteral("Fault: send TEXT on the configuration port after every MS in which no "
                        "command came (needs --every)."),
         QStringLiteral("TEXT")},
        {QStringLiteral("every"), QStringLiteral("Period of --unsolicited in milliseconds."),
         QStringLiteral("MS")},
        {QStringLiteral("garbage"),
         QStringLiteral("Fault: send RATE random bytes per second (NUL and bytes above 127 "
                        "included) on both ports."),
         QStringLiteral("RATE")},
        {QStringLiteral("greet"),
         QStringLiteral("Fault: send TEXT on each configuration connection as it opens, before "
                        "any request."),
         QStringLiteral("TEXT")},
        // The timed bus and the pair link.
        {QStringLiteral("bus-timing"),
         QStringLiteral("Carry one frame at a time on the bus, each for its exact length at the "
                        "gateway's baud rate: the bits of the frame, its own stuff bits and 3 bits "
                        "of interframe space. Without it the bus is instant.")},
        {QStringLiteral("bus-bitrate"),
         QStringLiteral("With --bus-timing, the bit rate when the gateway's baud rate is \"User "
                        "Defined\" (default 500000)."),
         QStringLiteral("BPS"), QStringLiteral("500000")},
        {QStringLiteral("bus-queue"),
         QStringLiteral("With --bus-timing, the frames each sender may have waiting for the bus "
                        "(default 256); a frame that finds its queue full is dropped and "
                        "counted."),
         QStringLiteral("N"), QStringLiteral("256")},
        {QStringLiteral("pair-port"),
         QStringLiteral("Port of the CAN bus pair link, TCP and UDP, on every gateway (default "
                        "10010; 0 picks a free port). A gateway whose pair link is on carries "
                        "every frame of its bus to its partner's bus and back, as its pair "
                        "settings say (TCP or UDP, server or client, remote IP); they take effect "
                        "at start and at each restart (\"33reset\")."),
         QStringLiteral("PORT"), QStringLiteral("10010")},
        {QStringLiteral("pair-delay"),
         QStringLiteral("Fault: hold each frame sent over the pair link MS milliseconds."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("pair-loss"),
         QStringLiteral("Fault: lose each frame sent over the pair link with this chance in "
                        "percent (random, repeatable with --seed)."),
         QStringLiteral("PERCENT"), QStringLiteral("0")},
        {QStringLiteral("pair-drop-every"),
         QStringLiteral("Fault: close the pair connection every S seconds; it comes back half a "
                        "second later."),
         QStringLiteral("S"), QStringLiteral("0")},
        {QStringLiteral("seed"),
         QStringLiteral("Seed of the pair link's losses, so that a run repeats (default: a "
                        "random one, logged)."),
         QStringLiteral("N")},
        {QStringLiteral("quiet"),
         QStringLiteral("Log no commands and replies; only the line with the ports and errors.")},
    });
    // Unknown options and missing values end the program with Qt's own error text and status 2.
    if (!parser.parse(arguments))
        usageError(parser.errorText());
    if (parser.isSet(help)) {
        // Qt's usage line names the path the program was started by.
        QString text = parser.helpText();
        // Everything before the first newline, Qt's usage line, is replaced by a fixed one; the
        // option list after it is kept.
        text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: talvex-gateway-sim [options]"));
        std::fputs(qPrintable(text), stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        // TALVEX_VERSION is a build-time macro, printed as a C string.
        std::printf("talvex-gateway-sim %s\n", TALVEX_VERSION);
        std::exit(0);
    }
    // The program takes no positional arguments; the first one given is named in the error.
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument \"%1\"; see --help")
                       .arg(parser.positionalArguments().first()));

    ProgramOptions program;
    // All per-gateway options are read and checked first, so their errors come before those of
    // --fleet and --line.
    program.options = optionsFrom(parser);
    program.quiet = parser.isSet(QStringLiteral("quiet"));
    if (parser.isSet(QStringLiteral("fleet"))) {
        // Fleet::addressError reports, as non-empty text, when the listen address and count do not
        // give N usable consecutive addresses.
        program.fleet = intValue(parser, QStringLiteral("fleet"), 1, 65536);
        const QString error = Fleet::addressError(program.options.listen, program.fleet);
        if (!error.isEmpty())
            usageError(QStringLiteral("--fleet: ") + error);
    }
    if (parser.isSet(QStringLiteral("line"))) {
        // A fleet that was given is at least 1, so this test tells whether --fleet was set.
        if (program.fleet > 0)
            usageError(QStringLiteral("--line and --fleet exclude each other"));
        program.line = intValue(parser, QStringLiteral("line"), 1, 65536);
    }
    // Read even without --line, so a bad --arrive-ms fails in every mode.
    program.arriveMs = intValue(parser, QStringLiteral("arrive-ms"), 0, 3'600'000);
    return program;
}

} // namespace talvex::sim
