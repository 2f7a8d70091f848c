// SPDX-License-Identifier: MIT
// The command line of one talvex-ctl subcommand: its own options, the common ones, --help, usage
// errors and the exit codes every subcommand shares.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

namespace talvex::ctl {

// The program's exit status, the same for every subcommand.
enum ExitCode : int {
    kExitOk = 0,      // everything asked for was done
    kExitFailure = 1, // a gateway could not be reached or did not do it; an interrupted run
    kExitUsage = 2,   // the command line was wrong: nothing was sent
};

// The options every subcommand takes.
struct CommonOptions {
    int timeoutMs = 5000; // connection and reply wait
    quint16 configPort = 10000;
    quint16 dataPort = 10003;
    int jobs = 16; // gateways at once (commands that take many)
};

// A numeric option with its bounds and where its value goes, for CommandLine::readNumbers().
struct NumberOption {
    NumberOption(const QCommandLineOption &option, qint64 min, qint64 max, qint64 &value)
        : option(option), whole{min, max, &value}
    {
    }
    NumberOption(const QCommandLineOption &option, double min, double max, double &value)
        : option(option), real{min, max, &value}
    {
    }
    const QCommandLineOption &option;
    struct Whole {
        qint64 min = 0, max = 0;
        qint64 *value = nullptr;
    } whole;
    struct Real {
        double min = 0, max = 0;
        double *value = nullptr;
    } real;
};

class CommandLine {
public:
    // command: the subcommand's name; synopsis: what follows it in the usage line
    // ("HOST [FILE]"); arguments: everything after the subcommand's name.
    CommandLine(QString command, QString synopsis, QStringList arguments);

    const QString &command() const { return command_; }
    // Paragraphs separated by line feeds; wrapped here for an 80-column terminal.
    void setDescription(const QString &text);
    void addOption(const QCommandLineOption &option)
    {
        addCommonOptions();
        parser_.addOption(option);
    }
    // Shown in the help's list of arguments. An argument named HOST (or HOST..., all from there
    // on) is checked by parse() with checkHost().
    void addArgument(const QString &name, const QString &description);

    // For a command whose waits are shorter than the others' (a scan): the default of --timeout.
    // Before any addOption() or addArgument(), as it places the common options.
    void setDefaultTimeout(int ms);
    // The shortest --timeout the subcommand takes: one that a gateway cannot answer within would
    // make its verdicts wrong rather than quick.
    void setMinimumTimeout(int ms);

    // For commands that take many gateways: adds --jobs and --hosts, read by parse() and hosts().
    void addHostListOptions();
    // Before addHostListOptions(): --jobs's default for this subcommand.
    void setDefaultJobs(int jobs);
    // The positional arguments from index first on, then the addresses of the --hosts file (one a
    // line, # comments). Empty after printing a usage error (a file that cannot be read, no host).
    QStringList hosts(qsizetype first) const;
    // Whether any gateway is named: a positional argument from first on, or --hosts.
    bool hostsGiven(qsizetype first) const;

    // Parses and reads the common options. Returns the exit code when the program ends here
    // (--help printed: 0; a usage error printed: 2), nothing when the subcommand is to run.
    // minArguments/maxArguments bound the positional arguments (maxArguments -1: no bound).
    std::optional<int> parse(int minArguments, int maxArguments);

    const CommonOptions &common() const { return common_; }
    QStringList arguments() const { return parser_.positionalArguments(); }
    bool isSet(const QCommandLineOption &option) const { return parser_.isSet(option); }
    QString value(const QCommandLineOption &option) const { return parser_.value(option); }
    QStringList values(const QCommandLineOption &option) const { return parser_.values(option); }

    // Reads an option's whole-number value within [min, max] into value, which stays as it is
    // when the option is not given. False after printing a usage error.
    bool readNumber(const QCommandLineOption &option, qint64 min, qint64 max, qint64 &value) const;
    bool readNumber(const QCommandLineOption &option, double min, double max, double &value) const;
    // Reads each of a command's numeric options in turn; false after the first usage error.
    bool readNumbers(std::initializer_list<NumberOption> options) const;
    // Reads one of the option's allowed words; false after printing a usage error.
    bool readChoice(const QCommandLineOption &option, const QStringList &choices,
                    QString &value) const;

    // A dotted quad or a host name; the C library's short forms ("127.1", "500") aim elsewhere
    // than the user meant. False after printing a usage error that names what.
    bool checkHost(const QString &text, const QString &what = QStringLiteral("HOST")) const;

    // Prints "talvex-ctl COMMAND: message" and the hint to --help on stderr; returns kExitUsage.
    int usageError(const QString &message) const;
    // Prints "talvex-ctl COMMAND: message" on stderr; returns kExitFailure.
    int failure(const QString &message) const;
    // Prints "talvex-ctl COMMAND: message" on stderr.
    void message(const QString &message) const;

private:
    void describeTimeout();
    void describeJobs();
    // After --help, before the command's own options, as the help lists them.
    void addCommonOptions();

    template<typename Number, typename Convert>
    bool readBounded(const QCommandLineOption &option, Number min, Number max, Number &value,
                     const QString &what, Convert convert) const;

    QString command_;
    QString synopsis_;
    QStringList arguments_;
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption timeout_;
    QCommandLineOption configPort_;
    QCommandLineOption dataPort_;
    QCommandLineOption jobs_;
    QCommandLineOption hostsFile_;
    bool hostList_ = false;
    bool commonAdded_ = false;
    int minimumTimeoutMs_ = 0;
    qsizetype hostArgument_ = -1; // position of HOST or HOST..., -1 without one
    bool hostArguments_ = false;  // HOST...: every argument from hostArgument_ on
    qsizetype positionalCount_ = 0;
    CommonOptions common_;
};

} // namespace talvex::ctl
