// SPDX-License-Identifier: MIT
// Parsing a subcommand's command line and reporting its usage errors.
#include "ctl/command_line.h"

#include "gateway/host_address.h"

#include <QFile>
#include <cstdio>
#include <utility>

namespace talvex::ctl {

namespace {

// Wraps QCommandLineParser for one talvex-ctl subcommand. The constructor builds the shared
// options, which are registered lazily: the common ones once, the host-list ones on request. parse
// runs the parser, answers --help, checks argument counts and host syntax, then reads timeout,
// ports and jobs into common_. Defaults set through setDefaultTimeout, setDefaultJobs or
// setMinimumTimeout must come before parse, which uses common_ as the fallback; their option texts
// are rewritten so --help shows the current default. Every validation failure goes through
// usageError, which prints to stderr and yields kExitUsage.
QString optionName(const QCommandLineOption &option)
{
    // The last name is used, so an option named {"h", "help"} prints as "--help".
    return QStringLiteral("--") + option.names().constLast();
}

} // namespace

CommandLine::CommandLine(QString command, QString synopsis, QStringList arguments)
    : command_(std::move(command)), synopsis_(std::move(synopsis)),
      arguments_(std::move(arguments)), help_({QStringLiteral("h"), QStringLiteral("help")},
                                              QStringLiteral("Show this help and exit.")),
      timeout_(QStringLiteral("timeout"),
               QStringLiteral("Connection and reply wait in milliseconds (default 5000)."),
               QStringLiteral("MS")),
      configPort_(QStringLiteral("config-port"),
                  QStringLiteral("The gateway's configuration port (default 10000)."),
                  QStringLiteral("PORT")),
      dataPort_(QStringLiteral("data-port"),
                QStringLiteral("The gateway's CAN data port (default 10003)."),
                QStringLiteral("PORT")),
      jobs_(QStringLiteral("jobs"), QString(), QStringLiteral("N")),
      hostsFile_(QStringLiteral("hosts"),
                 QStringLiteral("Also the gateways listed in FILE: one address a line, # starts a "
                                "comment."),
                 QStringLiteral("FILE"))
{
    // Declared by hand: Qt's own help option would add --help-all.
    parser_.addOption(help_);
    // jobs_ is built with an empty description; this fills it with the current default.
    describeJobs();
}

void CommandLine::setDefaultTimeout(int ms)
{
    common_.timeoutMs = ms;
    describeTimeout();
}

void CommandLine::setDefaultJobs(int jobs)
{
    common_.jobs = jobs;
    describeJobs();
}

void CommandLine::describeJobs()
{
    // The default is baked into the text when this runs, so it must run again after every change
    // of common_.jobs.
    jobs_.setDescription(QStringLiteral("Gateways talked to at once (default %1); gateways whose "
                                        "connection is still opening do not count.")
                             .arg(common_.jobs));
}

void CommandLine::setMinimumTimeout(int ms)
{
    minimumTimeoutMs_ = ms;
    describeTimeout();
}

void CommandLine::describeTimeout()
{
    // A default of 5000 and a minimum of 1000 give "(default 5000, at least 1000)". A minimum of 0
    // drops the clause.
    timeout_.setDescription(
        QStringLiteral("Connection and reply wait in milliseconds (default %1%2).")
            .arg(common_.timeoutMs)
            .arg(minimumTimeoutMs_ > 0 ? QStringLiteral(", at least %1").arg(minimumTimeoutMs_)
                                       : QString()));
}

void CommandLine::addCommonOptions()
{
    // std::exchange returns the old flag, so the common options reach the parser only once,
    // whichever of addArgument, addHostListOptions or parse comes first.
    if (std::exchange(commonAdded_, true))
        return;
    parser_.addOptions({timeout_, configPort_, dataPort_});
}

void CommandLine::addArgument(const QString &name, const QString &description)
{
    addCommonOptions();
    // Only a positional named exactly HOST or HOST... is host-checked. Its index is kept, and the
    // "..." form marks every later positional as a host too.
    if (name == QLatin1String("HOST") || name == QLatin1String("HOST...")) {
        hostArgument_ = positionalCount_;
        hostArguments_ = name.endsWith(QLatin1String("..."));
    }
    ++positionalCount_;
    parser_.addPositionalArgument(name, description);
}

bool CommandLine::checkHost(const QString &text, const QString &what) const
{
    const QString error = gateway::hostAddressError(text, what);
    if (error.isEmpty())
        return true;
    usageError(error);
    return false;
}

void CommandLine::addHostListOptions()
{
    addCommonOptions();
    hostList_ = true;
    parser_.addOptions({jobs_, hostsFile_});
}

bool CommandLine::hostsGiven(qsizetype first) const
{
    // Only checks whether hosts were named; the hosts file is not opened here.
    return parser_.positionalArguments().size() > first || (hostList_ && parser_.isSet(hostsFile_));
}

QStringList CommandLine::hosts(qsizetype first) const
{
    // Positionals from index first come first, then the file's hosts in file order.
    QStringList list = parser_.positionalArguments().mid(first);
    if (hostList_ && parser_.isSet(hostsFile_)) {
        QFile file(parser_.value(hostsFile_));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            usageError(
                QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
            // For an unreadable file the error is printed and an empty list returned, without the
            // "no gateway given" message.
            return {};
        }
        while (!file.atEnd()) {
            QString line = QString::fromUtf8(file.readLine());
            line.truncate(line.indexOf(u'#') < 0 ? line.size() : line.indexOf(u'#'));
            line = line.trimmed();
            if (line.isEmpty())
                continue;
            // The first invalid file entry aborts with an empty list, and its error is prefixed
            // with the file's name.
            if (!checkHost(line, QStringLiteral("%1: host").arg(file.fileName())))
                return {};
            list << line;
        }
    }
    // The empty list is still returned after the error, so callers must treat empty as failure.
    if (list.isEmpty())
        usageError(QStringLiteral("no gateway given: name one or more HOSTs or --hosts FILE"));
    return list;
}

void CommandLine::setDescription(const QString &text)
{
    // Greedy wrap per paragraph. Runs of spaces collapse, a word longer than 79 characters stays
    // whole on its own line, and an empty paragraph keeps an empty line.
    constexpr qsizetype kWidth = 79;
    QStringList lines;
    for (const QString &paragraph : text.split(u'\n')) {
        QString line;
        for (const QString &word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
            // A break comes when the space plus the word would pass 79: a 75-character line plus a
            // 4-character word gives 80, so the word starts a new line.
            if (!line.isEmpty() && line.size() + 1 + word.size() > kWidth) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        lines << line;
    }
    parser_.setApplicationDescription(lines.join(u'\n'));
}

std::optional<int> CommandLine::parse(int minArguments, int maxArguments)
{
    addCommonOptions();
    // The first word is taken as the program's name, as argv[0] would be.
    if (!parser_.parse(QStringList{QStringLiteral("talvex-ctl")} + arguments_))
        return usageError(parser_.errorText());
    // Help returns kExitOk as an exit code, so the caller stops without running the command.
    if (parser_.isSet(help_)) {
        // Qt's usage line names the program's path; ours names the subcommand and its arguments.
        QString text = parser_.helpText();
        // Only the first line of Qt's help text, up to its first newline, is replaced.
        text.replace(0, text.indexOf(u'\n'),
                     QStringLiteral("Usage: talvex-ctl %1 %2").arg(command_, synopsis_));
        std::fputs(qPrintable(text), stdout);
        return kExitOk;
    }
    const qsizetype count = parser_.positionalArguments().size();
    if (count < minArguments)
        return usageError(
            QStringLiteral("missing arguments: talvex-ctl %1 %2").arg(command_, synopsis_));
    // A negative maxArguments means no upper bound. The first surplus positional, at index
    // maxArguments, is quoted.
    if (maxArguments >= 0 && count > maxArguments)
        return usageError(QStringLiteral("unexpected argument \"%1\"")
                              .arg(parser_.positionalArguments().at(maxArguments)));
    if (hostArgument_ >= 0) {
        const QStringList positional = parser_.positionalArguments();
        // Without the "..." form only the single HOST positional is checked.
        for (qsizetype i = hostArgument_; i < positional.size(); ++i) {
            if (!checkHost(positional.at(i)))
                return kExitUsage;
            if (!hostArguments_)
                break;
        }
    }

    // The fallbacks are the current common_ values, so an absent option keeps the default set
    // earlier.
    qint64 timeout = common_.timeoutMs;
    qint64 configPort = common_.configPort;
    qint64 dataPort = common_.dataPort;
    // The timeout runs from minimumTimeoutMs_ to one hour in milliseconds. These bounds keep the
    // casts below within int and quint16.
    if (!readNumber(timeout_, minimumTimeoutMs_, 3'600'000, timeout) ||
        !readNumber(configPort_, 1, 65535, configPort) ||
        !readNumber(dataPort_, 1, 65535, dataPort))
        return kExitUsage;
    common_.timeoutMs = int(timeout);
    common_.configPort = quint16(configPort);
    common_.dataPort = quint16(dataPort);
    // --jobs is read only when the host-list options were registered, and is bounded 1 to 1024.
    if (hostList_) {
        qint64 jobs = common_.jobs;
        if (!readNumber(jobs_, 1, 1024, jobs))
            return kExitUsage;
        common_.jobs = int(jobs);
    }
    // nullopt tells the caller that parsing succeeded and the command should run.
    return std::nullopt;
}

bool CommandLine::readNumber(const QCommandLineOption &option, qint64 min, qint64 max,
                             qint64 &value) const
{
    // toLongLong fails on fractional text such as "2.5", which then gets the usage error.
    return readBounded(option, min, max, value, QStringLiteral("a whole number"),
                       [](const QString &text, bool *ok) { return text.toLongLong(ok); });
}

bool CommandLine::readNumber(const QCommandLineOption &option, double min, double max,
                             double &value) const
{
    return readBounded(option, min, max, value, QStringLiteral("a number"),
                       [](const QString &text, bool *ok) { return text.toDouble(ok); });
}

bool CommandLine::readNumbers(std::initializer_list<NumberOption> options) const
{
    for (const NumberOption &number : options) {
        // An entry whose whole.value pointer is set is read as a whole number, any other as real.
        // The loop stops at the first failure, so only one error is printed.
        const bool ok =
            number.whole.value
                ? readNumber(number.option, number.whole.min, number.whole.max, *number.whole.value)
                : readNumber(number.option, number.real.min, number.real.max, *number.real.value);
        if (!ok)
            return false;
    }
    return true;
}

template<typename Number, typename Convert>
bool CommandLine::readBounded(const QCommandLineOption &option, Number min, Number max,
                              Number &value, const QString &what, Convert convert) const
{
    // An absent option succeeds and leaves value unchanged.
    if (!parser_.isSet(option))
        return true;
    bool ok = false;
    const Number number = convert(parser_.value(option), &ok);
    // Written so that a NaN fails too.
    if (!ok || !(number >= min && number <= max)) {
        // Example: "--interval wants a number from 0.01 to 3600, not "0"".
        usageError(QStringLiteral("%1 wants %2 from %3 to %4, not \"%5\"")
                       .arg(optionName(option), what)
                       .arg(min)
                       .arg(max)
                       .arg(parser_.value(option)));
        return false;
    }
    value = number;
    return true;
}

bool CommandLine::readChoice(const QCommandLineOption &option, const QStringList &choices,
                             QString &value) const
{
    if (!parser_.isSet(option))
        return true;
    const QString word = parser_.value(option);
    // The match is exact and case-sensitive.
    if (!choices.contains(word)) {
        usageError(QStringLiteral("%1 wants %2, not \"%3\"")
                       .arg(optionName(option), choices.join(QStringLiteral(" or ")), word));
        return false;
    }
    value = word;
    return true;
}

int CommandLine::usageError(const QString &text) const
{
    // The hint repeats the subcommand name. The returned kExitUsage lets callers return this call
    // directly as their exit code.
    std::fprintf(stderr, "talvex-ctl %s: %s\nTry 'talvex-ctl %s --help'.\n", qPrintable(command_),
                 qPrintable(text), qPrintable(command_));
    return kExitUsage;
}

int CommandLine::failure(const QString &text) const
{
    // Prints like message but yields kExitFailure, for runtime errors as opposed to usage errors.
    message(text);
    return kExitFailure;
}

void CommandLine::message(const QString &text) const
{
    std::fprintf(stderr, "talvex-ctl %s: %s\n", qPrintable(command_), qPrintable(text));
    std::fflush(stderr);
}

} // namespace talvex::ctl
