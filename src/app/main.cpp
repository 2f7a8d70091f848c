// SPDX-License-Identifier: MIT
// Program start: the command line, the shared values, the message boxes and the main window.
#include "link/gateway_link.h"
#include "link/shared_state.h"
#include "ui/main/main_window.h"
#include "ui/widgets/app_look.h"
#include "ui/widgets/key_filter.h"
#include "ui/widgets/notifier.h"

#include <QApplication>
#include <QCommandLineParser>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace {

using talvex::ui::KeyFilter;

// Exit status for every usage error, as the help text states.
constexpr int kUsageError = 2;
// The connection dialog's IP and Timeout boxes hold no more than this.
constexpr qsizetype kHostLength = 15;
// Characters the Timeout box holds at most.
constexpr qsizetype kTimeoutLength = 5;

// What the command line asks for; no host: start disconnected.
struct StartOptions {
    // Also decides whether --timeout is allowed.
    QString host;
    // The Timeout box's default, used when --timeout is not given.
    QString timeoutText = QStringLiteral("5000");
    talvex::link::Ports ports;
};

// The options that Qt's window system takes out of the command line itself: read past them, so
// that every other unknown option is a usage error before a display is needed.
QStringList withoutWindowSystemOptions(const QStringList &arguments)
{
    // Options that take a value, either after '=' or as the next argument, which is skipped with
    // them.
    static const QStringList withValue{QStringLiteral("platform"),
                                       QStringLiteral("platformpluginpath"),
                                       QStringLiteral("platformtheme"),
                                       QStringLiteral("plugin"),
                                       QStringLiteral("qwindowgeometry"),
                                       QStringLiteral("geometry"),
                                       QStringLiteral("qwindowtitle"),
                                       QStringLiteral("title"),
                                       QStringLiteral("qwindowicon"),
                                       QStringLiteral("icon"),
                                       QStringLiteral("session"),
                                       QStringLiteral("display"),
                                       QStringLiteral("name"),
                                       QStringLiteral("style"),
                                       QStringLiteral("stylesheet")};
    // Options without a value; they are dropped alone.
    static const QStringList alone{QStringLiteral("reverse"),      QStringLiteral("widgetcount"),
                                   QStringLiteral("testability"),  QStringLiteral("nograb"),
                                   QStringLiteral("dograb"),       QStringLiteral("sync"),
                                   QStringLiteral("qmljsdebugger")};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // The program name and positional arguments are kept, so the parser still sees and rejects
        // positionals.
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        // After "--" every remaining argument is kept as it is.
        if (argument == QStringLiteral("--")) {
            kept << arguments.mid(i);
            break;
        }
        // One or two leading dashes are stripped and any "=value" is cut off: "-platform=xcb" and
        // "--platform" both give "platform".
        const QString option = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
        const QString name = option.section(QLatin1Char('='), 0, 0);
        if (withValue.contains(name)) {
            // Example: "prog -style fusion --connect HOST" becomes "prog --connect HOST", the
            // value "fusion" going with its option.
            if (!option.contains(QLatin1Char('=')))
                ++i;
        } else if (!alone.contains(name)) {
            // Unknown options stay so that the parser reports them as errors.
            kept << argument;
        }
    }
    return kept;
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "talvex-utility: %s\nTry 'talvex-utility --help'.\n", qPrintable(message));
    return kUsageError;
}

class CommandLine {
public:
    CommandLine()
    {
        parser_.setApplicationDescription(
            QStringLiteral("Sets up and tests a Talvex CAN to Ethernet gateway.\n"
                           "Without options the window opens disconnected: connect from its "
                           "Connect dialog,\nor at start with --connect.\n"
                           "Exit status: 0, or 2 for a usage error."));
        // A single dash reads as a long option, so "-connect HOST" equals "--connect HOST",
        // matching how the window system options are read above.
        parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // Declared by hand: Qt's own help option would add --help-all.
        parser_.addOption(help_);
        parser_.addOption(version_);
        parser_.addOptions({
            {QStringLiteral("connect"),
             QStringLiteral("Connect to the gateway at HOST at start, as if HOST had been typed "
                            "in the Connect dialog's IP box and Connect pressed: same waits, same "
                            "messages. HOST is used as typed (spaces around it removed), at most "
                            "15 characters. The dialog still opens with its defaults later."),
             QStringLiteral("HOST")},
            {QStringLiteral("timeout"),
             QStringLiteral("With --connect: the dialog's Timeout box, the connection and reply "
                            "timeout in milliseconds (default 5000; digits, '.' and '/', at most "
                            "5 characters, read as the box reads them)."),
             QStringLiteral("MS")},
            {QStringLiteral("config-port"),
             QStringLiteral("For testing against a simulator: the configuration port (default "
                            "10000)."),
             QStringLiteral("PORT")},
            {QStringLiteral("data-port"),
             QStringLiteral("For testing against a simulator: the CAN data port (default 10003)."),
             QStringLiteral("PORT")},
        });
    }

    bool parse(const QStringList &arguments)
    {
        // The raw arguments would make the window system's options unknown-option errors.
        return parser_.parse(withoutWindowSystemOptions(arguments));
    }
    QString errorText() const { return parser_.errorText(); }

    // After a successful parse: the exit code when the program ends here (help, version, usage
    // error, each printed), nothing when the window is to run with options.
    std::optional<int> read(StartOptions &options) const
    {
        // Help is checked first, then version, so either ends the program even when other options
        // are wrong.
        if (parser_.isSet(help_)) {
            std::fputs(qPrintable(parser_.helpText()), stdout);
            return 0;
        }
        if (parser_.isSet(version_)) {
            std::printf("talvex-utility %s\n", TALVEX_VERSION);
            return 0;
        }
        // Only the first positional argument is named in the message.
        if (!parser_.positionalArguments().isEmpty())
            return usageError(QStringLiteral("unexpected argument \"%1\"")
                                  .arg(parser_.positionalArguments().constFirst()));
        if (parser_.isSet(QStringLiteral("connect"))) {
            // Spaces are removed before the length check; the message shows the value as given.
            options.host = parser_.value(QStringLiteral("connect")).trimmed();
            if (options.host.isEmpty() || options.host.size() > kHostLength)
                return usageError(
                    QStringLiteral("--connect wants a host of 1 to %1 characters, not \"%2\"")
                        .arg(kHostLength)
                        .arg(parser_.value(QStringLiteral("connect"))));
        }
        if (parser_.isSet(QStringLiteral("timeout"))) {
            // Relies on --connect having been read just above: options.host is empty only when it
            // was not given.
            if (options.host.isEmpty())
                return usageError(QStringLiteral("--timeout needs --connect HOST"));
            options.timeoutText = parser_.value(QStringLiteral("timeout"));
            // Each character is tested against the Timeout box's key filter rule, so only text
            // that could be typed there passes.
            const bool typeable =
                std::all_of(options.timeoutText.cbegin(), options.timeoutText.cend(), [](QChar c) {
                    return KeyFilter::accept(KeyFilter::Rule::DigitsDotSlash, c).has_value();
                });
            if (!typeable || options.timeoutText.size() > kTimeoutLength)
                return usageError(QStringLiteral("--timeout wants milliseconds as the Timeout box "
                                                 "takes them (up to %1 of 0-9 . /), not \"%2\"")
                                      .arg(kTimeoutLength)
                                      .arg(options.timeoutText));
        }
        // Both port options share one check; each pair holds the option name and the field it
        // sets.
        for (const auto &[name, port] :
             {std::pair{QStringLiteral("config-port"), &options.ports.config},
              std::pair{QStringLiteral("data-port"), &options.ports.canData}}) {
            if (!parser_.isSet(name))
                continue;
            bool ok = false;
            const uint value = parser_.value(name).toUInt(&ok);
            // toUInt fails on anything but a number; 0 and values above 65535 are rejected too.
            if (!ok || value < 1 || value > 65535)
                return usageError(QStringLiteral("--%1 wants a number from 1 to 65535, not \"%2\"")
                                      .arg(name, parser_.value(name)));
            *port = quint16(value);
        }
        // Nothing returned: options are complete and the window is to run.
        return std::nullopt;
    }

private:
    QCommandLineParser parser_;
    // Both -h and --help, and both -v and --version, are accepted.
    QCommandLineOption help_{{QStringLiteral("h"), QStringLiteral("help")},
                             QStringLiteral("Show this help and exit.")};
    QCommandLineOption version_{{QStringLiteral("v"), QStringLiteral("version")},
                                QStringLiteral("Show the version and exit.")};
};

// The program's message boxes. While the connection asked for on the command line is being
// made, its errors also go to stderr, so that a terminal or a script sees why it failed.
class StartNotifier final : public talvex::ui::Notifier {
public:
    void information(QWidget *parent, const QString &text) override
    {
        boxes_.information(parent, text);
    }
    void error(QWidget *parent, const QString &text) override
    {
        // echoErrors is switched by the callback given to showMainWindow while the start
        // connection is being attempted.
        if (echoErrors) {
            std::fprintf(stderr, "talvex-utility: %s\n", qPrintable(text));
            std::fflush(stderr);
        }
        // The box is shown in either case; stderr only gets a copy.
        boxes_.error(parent, text);
    }
    void beep() override { boxes_.beep(); }

    bool echoErrors = false;

private:
    talvex::ui::MessageBoxNotifier boxes_;
};

// Called once for each application object, since each is made anew.
void setNames()
{
    // Where settings such as the last CAN database are kept.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Talvex Utility"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALVEX_VERSION));
}

} // namespace

int main(int argc, char *argv[])
{
    StartOptions options;
    {
        // Read before the window system is opened, so that --help, --version and usage errors
        // need no display.
        const QCoreApplication probe(argc, argv);
        setNames();
        CommandLine commandLine;
        if (!commandLine.parse(QCoreApplication::arguments()))
            return usageError(commandLine.errorText());
        // Any exit code ends the program here, before a display is opened.
        if (const std::optional<int> code = commandLine.read(options))
            return *code;
    }

    QApplication app(argc, argv);
    setNames();
    // Lets the desktop match the window to its menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral("io.github.talvex.TalvexUtility"));
    talvex::ui::setUpApplicationLook();

    talvex::link::SharedState state;
    StartNotifier notifier;
    std::optional<talvex::ui::StartConnection> connection;
    // A connection at start only when --connect gave a host; its timeout text was checked in
    // read().
    if (!options.host.isEmpty())
        connection = talvex::ui::StartConnection{options.host, options.timeoutText};
    // Declared last, the window is destroyed first, while the state and notifier it was given
    // still exist.
    const std::unique_ptr<QWidget> window = talvex::ui::showMainWindow(
        state, notifier, options.ports, connection,
        [&notifier](bool attempting) { notifier.echoErrors = attempting; });
    return QApplication::exec();
}
