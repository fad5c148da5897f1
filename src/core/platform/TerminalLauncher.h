#pragma once

#include "core/platform/IProcessRunner.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

// Selects the launch route; any value other than MacOs and Windows is a Unix desktop.
enum class TerminalPlatform { MacOs = 0, Windows = 1, Unix = 2 };

// The client programs of saved terminal connections.
enum class TerminalClient { Ssh = 0, Telnet = 1 };

// Opens a new terminal window that runs one command given as an argument list. On
// macOS the command goes through an AppleScript for Terminal, so it is quoted twice:
// once for the POSIX shell that Terminal starts, once for the AppleScript string. On
// Windows it goes to wt or cmd.exe, which refuse to see operators in it; on other Unix
// desktops the first terminal program found on PATH receives the arguments as they are.
class TerminalLauncher {
public:
    using ExecutableFinder = std::function<std::optional<QString>(const QString&)>;

    explicit TerminalLauncher(std::shared_ptr<IProcessRunner> runner = {}, ExecutableFinder finder = {},
                              std::optional<TerminalPlatform> platform = std::nullopt);

    static TerminalPlatform currentPlatform();

    std::optional<QString> findExecutable(const QString& name) const;
    // True when a terminal program was started. Never throws for a failed start.
    bool launch(const QStringList& commandArguments) const;
    // Opens a saved connection: refuses (false, nothing started) a host or user name that
    // could be read as an option or holds anything but the characters of a host name or
    // user name, and a client program that is not installed. The destination comes after
    // every option, as ssh and telnet expect it.
    bool launchConnection(TerminalClient client, const QString& host, int port, const QString& username,
                          const QString& sshKeyPath) const;
    // The argument list of such a connection, or nothing when its host or user is refused.
    static std::optional<QStringList> connectionArguments(TerminalClient client, const QString& host,
                                                          int port, const QString& username,
                                                          const QString& sshKeyPath);

    static QString macOsScript(const QStringList& commandArguments);
    static QString shlexJoin(const QStringList& arguments);
    static QString shlexQuote(const QString& value);
    static QString escapeAppleScript(const QString& value);
    static QString list2CmdLine(const QStringList& arguments);
    // True when wt and cmd.exe can carry the argument without reading any of it as an
    // operator, separator or variable reference.
    static bool isWindowsSafeArgument(const QString& argument);
    // Searches the absolute directories of PATH; relative entries such as "." are skipped.
    static std::optional<QString> findInPath(const QString& name);
    static bool isExecutableFile(const QString& path);

private:
    bool launchMacOs(const QStringList& commandArguments) const;
    bool launchWindows(const QStringList& commandArguments) const;
    bool launchUnix(const QStringList& commandArguments) const;
    bool startDetached(const QString& program, const QStringList& arguments) const;

    std::shared_ptr<IProcessRunner> runner_;
    ExecutableFinder finder_;
    TerminalPlatform platform_;
};

} // namespace qb
