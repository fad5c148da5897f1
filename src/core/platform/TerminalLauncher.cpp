/*
 * Turns a command's argument list into the form that a terminal program of the platform accepts,
 * and starts that program through the process runner. A saved connection first passes
 * connectionArguments, which checks the host and user and builds the list, then a search for the
 * client, and only then launch, which picks the route by platform_. The routes meet again in
 * startDetached, where a failed start becomes false. The quoting helpers and the default PATH
 * search are static and use none of the members set in the constructor.
 */
#include "core/platform/TerminalLauncher.h"

#include "core/filesystems/LocalPath.h"
#include "core/platform/SystemProcessRunner.h"

#include <QDir>

#include <sys/stat.h>

namespace qb {

namespace {

// Compares plain code ranges, so a letter such as é fails here although QChar would call it a
// letter.
bool isAsciiAlphanumeric(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isShlexSafe(QChar c) {
    return isAsciiAlphanumeric(c) || QStringView(u"@%+=:,./-_").contains(c);
}

// Empty text passes, which is how a connection without a user name is accepted; an empty host has
// to be refused separately.
bool matchesOnly(const QString& text, QStringView extra) {
    return std::all_of(text.begin(), text.end(),
                       [&](QChar c) { return isAsciiAlphanumeric(c) || extra.contains(c); });
}

// The host and user name end up as arguments of ssh or telnet: they must be plain
// names, and never begin with "-", which would make them options of the client.
bool isSafeEndpoint(const QString& host, const QString& username) {
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')) || username.startsWith(QLatin1Char('-')))
        return false;
    // Colons and brackets are let through for hosts such as [::1]. An @ is refused in both parts,
    // so the user@host built later has just one.
    return matchesOnly(host, u"._:-[]") && matchesOnly(username, u"._-");
}

} // namespace

// An empty finder falls back to findInPath and an absent platform to the one compiled for, so a
// caller can replace either of them.
TerminalLauncher::TerminalLauncher(std::shared_ptr<IProcessRunner> runner, ExecutableFinder finder,
                                   std::optional<TerminalPlatform> platform)
    : runner_(SystemProcessRunner::orDefault(std::move(runner))),
      finder_(finder ? std::move(finder) : ExecutableFinder(&TerminalLauncher::findInPath)),
      platform_(platform.value_or(currentPlatform())) {}

TerminalPlatform TerminalLauncher::currentPlatform() {
#if defined(Q_OS_MACOS)
    return TerminalPlatform::MacOs;
#elif defined(Q_OS_WIN)
    return TerminalPlatform::Windows;
#else
    return TerminalPlatform::Unix;
#endif
}

std::optional<QString> TerminalLauncher::findExecutable(const QString& name) const {
    if (name.isNull())
        throw ArgumentNullException(QStringLiteral("name"));
    return finder_(name);
}

bool TerminalLauncher::launch(const QStringList& commandArguments) const {
    switch (platform_) {
    case TerminalPlatform::MacOs:
        return launchMacOs(commandArguments);
    case TerminalPlatform::Windows:
        return launchWindows(commandArguments);
    default:
        return launchUnix(commandArguments);
    }
}

std::optional<QStringList> TerminalLauncher::connectionArguments(TerminalClient client, const QString& host,
                                                                 int port, const QString& username,
                                                                 const QString& sshKeyPath) {
    // Telnet gets no user name on its command line, so an unusable one must not refuse the
    // connection.
    if (!isSafeEndpoint(host, client == TerminalClient::Telnet ? QString() : username))
        return std::nullopt;
    const QString portText = QString::number(port);
    if (client == TerminalClient::Telnet)
        return QStringList{QStringLiteral("telnet"), host, portText};
    QStringList arguments{QStringLiteral("ssh")};
    if (!sshKeyPath.isEmpty()) {
        QString key = sshKeyPath;
        // The tilde is expanded here because shlexQuote puts it in quotes, where a shell leaves it
        // alone. With the home directory /home/u, "~/k" becomes /home/u/k, as mid(1) keeps the
        // slash; "~bob/k" stays unchanged.
        if (key == QLatin1String("~") || key.startsWith(QLatin1String("~/")))
            key = QDir::homePath() + key.mid(1);
        arguments << QStringLiteral("-i") << key;
    }
    arguments << QStringLiteral("-p") << portText;
    arguments << (username.isEmpty() ? host : username + QLatin1Char('@') + host);
    return arguments;
}

bool TerminalLauncher::launchConnection(TerminalClient client, const QString& host, int port,
                                        const QString& username, const QString& sshKeyPath) const {
    auto arguments = connectionArguments(client, host, port, username, sshKeyPath);
    if (!arguments)
        return false;
    // Checked before launching, since a terminal would open even if the client were missing. The
    // path found only serves as this test: the command keeps the bare name.
    const auto program = findExecutable(arguments->first());
    if (!program)
        return false;
    return launch(*arguments);
}

QString TerminalLauncher::shlexQuote(const QString& value) {
    if (value.isNull())
        throw ArgumentNullException(QStringLiteral("value"));
    // An unquoted empty argument would vanish from the line and shift those after it.
    if (value.isEmpty())
        return QStringLiteral("''");
    if (std::all_of(value.begin(), value.end(), isShlexSafe))
        return value;
    QString quoted = value;
    // Nothing can be escaped inside single quotes, so each one closes the string, adds a
    // double-quoted quote and opens the string again: it's becomes 'it'"'"'s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString TerminalLauncher::shlexJoin(const QStringList& arguments) {
    QStringList quoted;
    quoted.reserve(arguments.size());
    // A null string would make shlexQuote throw, so it is passed on as an empty argument.
    for (const QString& argument : arguments)
        quoted << shlexQuote(argument.isNull() ? QString(u""_qs) : argument);
    return quoted.join(QLatin1Char(' '));
}

QString TerminalLauncher::escapeAppleScript(const QString& value) {
    if (value.isNull())
        throw ArgumentNullException(QStringLiteral("value"));
    QString escaped = value;
    // Backslashes go first. In the other order, the backslash added before a quote would itself be
    // doubled, and the quote would end the AppleScript string.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return escaped;
}

// The shell quoting has to be the inner layer, because AppleScript removes its own escapes before
// the shell sees the line.
QString TerminalLauncher::macOsScript(const QStringList& commandArguments) {
    return QStringLiteral("tell application \"Terminal\"\n    do script \"") +
           escapeAppleScript(shlexJoin(commandArguments)) + QStringLiteral("\"\n    activate\nend tell");
}

// Joins the arguments by the Windows rules, where backslashes are literal unless a double quote
// follows them. They are therefore counted first and written once the next character is known.
QString TerminalLauncher::list2CmdLine(const QStringList& arguments) {
    QString line;
    for (const QString& argument : arguments) {
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        const bool quote =
            argument.isEmpty() || argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('\t'));
        if (quote)
            line += QLatin1Char('"');
        int backslashes = 0;
        for (QChar c : argument) {
            if (c == QLatin1Char('\\')) {
                ++backslashes;
            } else if (c == QLatin1Char('"')) {
                // The run is doubled and one more backslash escapes the quote: one backslash
                // before a quote becomes three.
                line += QString(backslashes * 2 + 1, QLatin1Char('\\'));
                line += c;
                backslashes = 0;
            } else {
                line += QString(backslashes, QLatin1Char('\\'));
                line += c;
                backslashes = 0;
            }
        }
        line += QString(backslashes, QLatin1Char('\\'));
        if (quote) {
            line += QString(backslashes, QLatin1Char('\\'));
            line += QLatin1Char('"');
        }
    }
    return line;
}

bool TerminalLauncher::isWindowsSafeArgument(const QString& argument) {
    for (QChar c : argument) {
        // cmd.exe reads " % ! ^ & | < > (and wt reads ;) whatever quoting surrounds them.
        if (c.unicode() < 0x20 || QStringView(u"\"%!^&|<>;").contains(c))
            return false;
    }
    return true;
}

bool TerminalLauncher::launchMacOs(const QStringList& commandArguments) const {
    const QString program = findExecutable(QStringLiteral("osascript")).value_or(QStringLiteral("osascript"));
    return startDetached(program, {QStringLiteral("-e"), macOsScript(commandArguments)});
}

bool TerminalLauncher::launchWindows(const QStringList& commandArguments) const {
    // One unsuitable argument refuses the whole command before anything is started.
    if (!std::all_of(commandArguments.begin(), commandArguments.end(), isWindowsSafeArgument))
        return false;
    auto wt = findExecutable(QStringLiteral("wt.exe"));
    if (!wt)
        wt = findExecutable(QStringLiteral("wt"));
    // If wt is found but fails to start, control goes on to cmd.exe.
    if (wt && startDetached(*wt, QStringList{QStringLiteral("new-tab")} + commandArguments))
        return true;
    return startDetached(QStringLiteral("cmd.exe"),
                         {QStringLiteral("/c"), QStringLiteral("start"), QString(u""_qs),
                          QStringLiteral("cmd.exe"), QStringLiteral("/k"), list2CmdLine(commandArguments)});
}

bool TerminalLauncher::launchUnix(const QStringList& commandArguments) const {
    // Each emulator gets the command as an argument list after its own option, never as
    // one line that a shell would read again: a key path with blanks or quotes arrives
    // as the one argument it is.
    const struct {
        const char* program;
        const char* option;
    } candidates[] = {
        {"x-terminal-emulator", "-e"}, {"gnome-terminal", "--"}, {"konsole", "-e"},
        {"xfce4-terminal", "-x"},      {"xterm", "-e"},
    };
    // The order is the preference. A terminal that is found but fails to start is passed over for
    // the next one.
    for (const auto& candidate : candidates) {
        const auto program = findExecutable(QString::fromLatin1(candidate.program));
        if (!program)
            continue;
        if (startDetached(*program, QStringList{QString::fromLatin1(candidate.option)} + commandArguments))
            return true;
    }
    return false;
}

// True means only that the runner's start returned without throwing; how the command itself ends
// is not known here.
bool TerminalLauncher::startDetached(const QString& program, const QStringList& arguments) const {
    try {
        runner_->start(ProcessRequest{program, arguments, std::nullopt, std::nullopt});
        return true;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<QString> TerminalLauncher::findInPath(const QString& name) {
    if (name.isNull())
        throw ArgumentNullException(QStringLiteral("name"));
    if (name.isEmpty())
        return std::nullopt;
    // An absolute name is tested as it stands and PATH is not searched.
    if (name.startsWith(QLatin1Char('/')))
        return isExecutableFile(name) ? std::optional(name) : std::nullopt;
    const QString path = LocalPath::decode(qgetenv("PATH"));
    for (const QString& directory : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A relative entry would make the answer depend on the current directory.
        if (!directory.startsWith(QLatin1Char('/')))
            continue;
        const QString candidate =
            directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool TerminalLauncher::isExecutableFile(const QString& path) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    struct stat status {};
    if (::stat(LocalPath::encode(path).constData(), &status) != 0)
        return false;
    // A directory usually has execute bits too, so the file type must be tested as well. Since
    // stat follows symbolic links, a link is judged by its target.
    return S_ISREG(status.st_mode) && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

} // namespace qb
