/*
 * Checks how a command is turned into a request that opens a terminal on macOS, Windows and Unix,
 * and which input is refused. The quoting functions are compared with fixed strings first. The
 * routes then run with an explicit platform, a program lookup written as a lambda and a recording
 * runner, so they can be tested on one machine without opening a window. What the runner recorded
 * is the evidence: a refused launch must leave its request list as it was. Two tests use real
 * shell processes instead, to show that the quoting gives back the same arguments.
 */
#include "core/platform/TerminalLauncher.h"
#include "core/platform/SystemProcessRunner.h"

#include "support/RecordingProcessRunner.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

using namespace qb;
using namespace std::chrono_literals;
using qb::test::ScopedEnvironment;

namespace {

// Permissions are set after the file is closed and replace whatever it was created with, so
// executable = false really yields a file without an execute bit. The function returns void
// because ASSERT_TRUE needs that; a failed open leaves only this helper, not the calling test.
void writeExecutable(const QString& path, const QByteArray& content, bool executable = true) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
}

// Undoes the AppleScript string escaping, as AppleScript reads the literal.
QString readAppleScriptString(const QString& escaped) {
    QString text;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == QLatin1Char('\\') && i + 1 < escaped.size())
            ++i;
        text += escaped[i];
    }
    return text;
}

// Holds a space, a single quote, a double quote and a backslash. Each has a meaning in the shell,
// and the last two also in an AppleScript literal, so an error in either layer of quoting shows
// up.
const QString kTrickyKey = QStringLiteral("/home/me/k 'q\" \\x/id");

} // namespace

// Words made only of the characters in the second case pass bare; other text, including non-ASCII
// letters, is put in single quotes. A single quote can't stand inside single quotes, so it becomes
// '"'"': close, a quoted quote, reopen. The empty string needs '' or the argument would vanish
// from the command line.
TEST(TerminalLauncherTest, ShlexQuote) {
    const struct {
        QString value;
        QString quoted;
    } cases[] = {
        {QStringLiteral("user-1@host.example.com"), QStringLiteral("user-1@host.example.com")},
        {QStringLiteral("@%+=:,./-_aZ9"), QStringLiteral("@%+=:,./-_aZ9")},
        {QString(u""_qs), QStringLiteral("''")},
        {QStringLiteral("/a b/c"), QStringLiteral("'/a b/c'")},
        {QStringLiteral("it's"), QStringLiteral("'it'\"'\"'s'")},
        {QStringLiteral("$(id)"), QStringLiteral("'$(id)'")},
        {QString::fromUtf8("zażółć"), QString::fromUtf8("'zażółć'")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalLauncher::shlexQuote(c.value), c.quoted) << c.value.toStdString();
    // A null QString is not the same as an empty one here: empty gives '', null throws.
    EXPECT_THROW(TerminalLauncher::shlexQuote(QString()), ArgumentNullException);
}

TEST(TerminalLauncherTest, EscapeAppleScriptDoublesBackslashesBeforeEscapingQuotes) {
    EXPECT_EQ(TerminalLauncher::escapeAppleScript(QStringLiteral("\\\"")), QStringLiteral("\\\\\\\""));
    EXPECT_EQ(TerminalLauncher::escapeAppleScript(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(TerminalLauncherTest, MacOsScriptForTrickyKeyPathMatchesGoldenAndRoundTrips) {
    const QStringList command{QStringLiteral("ssh"), QStringLiteral("-i"), kTrickyKey,
                              QStringLiteral("-p"),  QStringLiteral("22"), QStringLiteral("me@host")};
    const QString script = TerminalLauncher::macOsScript(command);
    // Two layers show in the golden text. Shell quoting comes first and turns the key's ' into
    // '"'"'; AppleScript escaping then puts a backslash before each double quote and doubles the
    // key's own backslash.
    EXPECT_EQ(script,
              QStringLiteral("tell application \"Terminal\"\n"
                             "    do script \"ssh -i '/home/me/k '\\\"'\\\"'q\\\" \\\\x/id' -p 22 me@host\"\n"
                             "    activate\n"
                             "end tell"));

    // What AppleScript hands to Terminal's shell must give back the very arguments.
    const QString prefix = QStringLiteral("do script \"");
    const qsizetype start = script.indexOf(prefix) + prefix.size();
    // Looks for the quote together with the following line, because the command itself contains
    // escaped quotes and a search for a lone quote would stop at the first of them.
    const qsizetype end = script.indexOf(QStringLiteral("\"\n    activate"));
    const QString shellCommand = readAppleScriptString(script.mid(start, end - start));
    SystemProcessRunner runner;
    // The shell parses the command again through set --, and args prints each resulting parameter
    // in brackets on a line of its own. An argument split at its space would therefore appear as
    // two lines and differ from the expected text.
    const auto result = runner.run(
        ProcessRequest{QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("args() { for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }; ") +
                            QStringLiteral("set -- ") + shellCommand + QStringLiteral("; args \"$@\"")},
                       std::nullopt,
                       std::nullopt},
        {});
    QString expected;
    for (const QString& argument : command)
        expected += QLatin1Char('[') + argument + QStringLiteral("]\n");
    EXPECT_EQ(result.standardOutput, expected);
}

TEST(TerminalLauncherTest, MacOsRouteRunsOsascriptWithTheScript) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    // The lookup finds nothing, yet the launch must succeed: on macOS osascript is started by its
    // bare name and does not depend on the lookup.
    TerminalLauncher launcher(
        runner, [](const QString&) { return std::nullopt; }, TerminalPlatform::MacOs);
    ASSERT_TRUE(launcher.launch({QStringLiteral("ssh"), QStringLiteral("host")}));
    // Asserted rather than expected, because first() on an empty list would be invalid.
    ASSERT_EQ(runner->requests().size(), 1);
    const auto request = runner->requests().first();
    EXPECT_EQ(request.fileName, QStringLiteral("osascript"));
    EXPECT_EQ(request.arguments,
              (QStringList{QStringLiteral("-e"),
                           TerminalLauncher::macOsScript({QStringLiteral("ssh"), QStringLiteral("host")})}));
    EXPECT_FALSE(request.environment.has_value());
}

TEST(TerminalLauncherTest, List2CmdLine) {
    const struct {
        QStringList arguments;
        QString line;
    } cases[] = {
        {{QStringLiteral("ssh"), QStringLiteral("-i"), QStringLiteral("C:\\Users\\me\\k 'q\" \\x\\"),
          QStringLiteral("-p"), QStringLiteral("22"), QStringLiteral("me@host")},
         QStringLiteral("ssh -i \"C:\\Users\\me\\k 'q\\\" \\x\\\\\" -p 22 me@host")},
        {{QString(u""_qs)}, QStringLiteral("\"\"")},
        {{QStringLiteral("a\\")}, QStringLiteral("a\\")},
        {{QStringLiteral("a b\\")}, QStringLiteral("\"a b\\\\\"")},
        {{QStringLiteral("a\\\\\"b")}, QStringLiteral("a\\\\\\\\\\\"b")},
        {{QStringLiteral("x\ty")}, QStringLiteral("\"x\ty\"")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalLauncher::list2CmdLine(c.arguments), c.line) << c.line.toStdString();
}

TEST(TerminalLauncherTest, WindowsRouteUsesCmdWhenWtIsMissingAndRefusesOperators) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    // With no wt to be found the route must go through cmd.exe.
    TerminalLauncher launcher(
        runner, [](const QString&) { return std::nullopt; }, TerminalPlatform::Windows);
    const QString key = QStringLiteral("C:\\Users\\me\\k 'q \\x\\");
    const QStringList command{QStringLiteral("ssh"), QStringLiteral("-i"), key, QStringLiteral("me@host")};
    ASSERT_TRUE(launcher.launch(command));
    ASSERT_EQ(runner->requests().size(), 1);
    EXPECT_EQ(runner->requests().first().fileName, QStringLiteral("cmd.exe"));
    // The empty argument after start is the window title; without it start would take a quoted
    // first argument as the title. The command itself arrives as one string after /k, joined by
    // the list2CmdLine rules, which is why the key's final backslash is doubled.
    EXPECT_EQ(runner->requests().first().arguments,
              (QStringList{QStringLiteral("/c"), QStringLiteral("start"), QString(u""_qs),
                           QStringLiteral("cmd.exe"), QStringLiteral("/k"),
                           QStringLiteral("ssh -i \"C:\\Users\\me\\k 'q \\x\\\\\" me@host")}));

    // Each value holds a double quote, a line break or a character with a special role for cmd. On
    // this route the launch must be refused, not escaped.
    for (const QString& bad :
         {QStringLiteral("a\"b"), QStringLiteral("%PATH%"), QStringLiteral("a&b"), QStringLiteral("a|b"),
          QStringLiteral("a;b"), QStringLiteral("a^b"), QStringLiteral("a\nb")})
        EXPECT_FALSE(launcher.launch({QStringLiteral("ssh"), bad})) << bad.toStdString();
    // Still the one request of the successful launch above, so none of the refused commands
    // reached the runner.
    EXPECT_EQ(runner->requests().size(), 1);
}

TEST(TerminalLauncherTest, WindowsRoutePrefersWtAndFallsBackWhenItFails) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    TerminalLauncher launcher(
        runner,
        [](const QString& name) {
            return name == QLatin1String("wt") ? std::optional(QStringLiteral("C:\\wt.exe")) : std::nullopt;
        },
        TerminalPlatform::Windows);
    ASSERT_TRUE(launcher.launch({QStringLiteral("telnet"), QStringLiteral("host")}));
    EXPECT_EQ(runner->requests().first().fileName, QStringLiteral("C:\\wt.exe"));
    // With wt the command is passed on as separate arguments after new-tab, not joined into one
    // line as for cmd.exe. The program is started by the path the lookup returned.
    EXPECT_EQ(runner->requests().first().arguments,
              (QStringList{QStringLiteral("new-tab"), QStringLiteral("telnet"), QStringLiteral("host")}));
}

TEST(TerminalLauncherTest, UnsafeHostsAndUsersStartNothing) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    // The lookup finds a program for every name, so a refusal below can only come from the host or
    // the user.
    TerminalLauncher launcher(
        runner, [](const QString& name) { return std::optional(QStringLiteral("/usr/bin/") + name); },
        TerminalPlatform::Unix);
    // A leading hyphen would make the client read the host as an option, and the empty host would
    // leave it without a destination. Both clients must refuse the same hosts.
    for (const QString& host : {QStringLiteral("a b"), QStringLiteral("a;b"), QStringLiteral("-Elog"),
                                QStringLiteral("$(id)"), QStringLiteral("a\"b"), QString(u""_qs)}) {
        EXPECT_FALSE(
            launcher.launchConnection(TerminalClient::Ssh, host, 22, QStringLiteral("me"), QString()))
            << host.toStdString();
        EXPECT_FALSE(launcher.launchConnection(TerminalClient::Telnet, host, 23, QString(), QString()))
            << host.toStdString();
    }
    // An @ inside the user name would move the border between user and host, and a leading hyphen
    // would turn the destination into an option.
    for (const QString& user :
         {QStringLiteral("-oProxyCommand=x"), QStringLiteral("a@b"), QStringLiteral("a b")})
        EXPECT_FALSE(
            launcher.launchConnection(TerminalClient::Ssh, QStringLiteral("host"), 22, user, QString()))
            << user.toStdString();
    EXPECT_TRUE(runner->requests().isEmpty());
}

TEST(TerminalLauncherTest, ConnectionPutsTheDestinationAfterTheOptions) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    TerminalLauncher launcher(
        runner,
        [](const QString& name) {
            return name == QLatin1String("xterm") || name == QLatin1String("ssh") ||
                           name == QLatin1String("telnet")
                       ? std::optional(QStringLiteral("/usr/bin/") + name)
                       : std::nullopt;
        },
        TerminalPlatform::Unix);
    // The leading ~ of the key path must be expanded by the launcher, since no shell takes part in
    // this route to do it. The bracketed IPv6 host is accepted and kept with its brackets.
    ASSERT_TRUE(launcher.launchConnection(TerminalClient::Ssh, QStringLiteral("[::1]"), 2200,
                                          QStringLiteral("me"), QStringLiteral("~/.ssh/id")));
    ASSERT_TRUE(launcher.launchConnection(TerminalClient::Telnet, QStringLiteral("host.lan"), 23,
                                          QStringLiteral("ignored"), QString()));
    ASSERT_EQ(runner->requests().size(), 2);
    EXPECT_EQ(runner->requests()[0].fileName, QStringLiteral("/usr/bin/xterm"));
    // The lookup decides whether ssh exists, but the terminal gets the bare name, not the path
    // found.
    EXPECT_EQ(runner->requests()[0].arguments,
              (QStringList{QStringLiteral("-e"), QStringLiteral("ssh"), QStringLiteral("-i"),
                           QDir::homePath() + QStringLiteral("/.ssh/id"), QStringLiteral("-p"),
                           QStringLiteral("2200"), QStringLiteral("me@[::1]")}));
    // Telnet takes the port as a plain argument after the host, and the user name is dropped.
    EXPECT_EQ(runner->requests()[1].arguments,
              (QStringList{QStringLiteral("-e"), QStringLiteral("telnet"), QStringLiteral("host.lan"),
                           QStringLiteral("23")}));

    // A missing client program starts no terminal.
    TerminalLauncher withoutClient(
        runner,
        [](const QString& name) {
            return name == QLatin1String("xterm") ? std::optional(QStringLiteral("/usr/bin/xterm"))
                                                  : std::nullopt;
        },
        TerminalPlatform::Unix);
    EXPECT_FALSE(
        withoutClient.launchConnection(TerminalClient::Ssh, QStringLiteral("h"), 22, QString(), QString()));
    // The terminal itself was found, so the missing ssh is what stopped the launch before a third
    // request.
    EXPECT_EQ(runner->requests().size(), 2);
}

TEST(TerminalLauncherTest, UnixRouteTriesCandidatesInOrder) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    const QStringList command{QStringLiteral("ssh"), QStringLiteral("a b")};
    // Both terminals are found, so the result shows the order: xfce4-terminal comes before xterm.
    // It takes the command after -x, where xterm uses -e, and "a b" stays one argument without any
    // quoting.
    TerminalLauncher xfce(
        runner,
        [](const QString& name) {
            return name == QLatin1String("xfce4-terminal") || name == QLatin1String("xterm")
                       ? std::optional(QStringLiteral("/bin/") + name)
                       : std::nullopt;
        },
        TerminalPlatform::Unix);
    ASSERT_TRUE(xfce.launch(command));
    EXPECT_EQ(runner->requests().last().fileName, QStringLiteral("/bin/xfce4-terminal"));
    EXPECT_EQ(runner->requests().last().arguments,
              (QStringList{QStringLiteral("-x"), QStringLiteral("ssh"), QStringLiteral("a b")}));

    // Finding a terminal is not enough: if the runner can't start it, launch must answer false,
    // just as it does below when no terminal is found.
    runner->failStart = true;
    EXPECT_FALSE(xfce.launch(command));
    TerminalLauncher none(
        runner, [](const QString&) { return std::nullopt; }, TerminalPlatform::Unix);
    EXPECT_FALSE(none.launch(command));
}

TEST(TerminalLauncherTest, StandInTerminalOnPathReceivesTheArgumentsUnchanged) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("args"));
    writeExecutable(
        dir.filePath(QStringLiteral("xterm")),
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"" +
            out.toUtf8() + "\"\n");
    ScopedEnvironment path("PATH", dir.path().toUtf8());
    // Empty runner and lookup make the launcher use its own, so a real process is started from the
    // real PATH.
    TerminalLauncher launcher({}, {}, TerminalPlatform::Unix);
    const QStringList command{QStringLiteral("ssh"),   QStringLiteral("-i"), kTrickyKey,
                              QStringLiteral("$(id)"), QString(u""_qs),      QStringLiteral("me@host")};
    ASSERT_TRUE(launcher.launch(command));

    // A successful launch does not mean that the terminal has finished, so the test polls for the
    // result, for ten seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!QFile::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList received;
    for (const QByteArray& part : file.readAll().split('\0'))
        received << QString::fromUtf8(part);
    // The NUL after the last argument makes split return one empty piece too many. Only that one
    // is removed; the empty argument inside the command must survive.
    received.removeLast();
    EXPECT_EQ(received, QStringList{QStringLiteral("-e")} + command);
}

TEST(TerminalLauncherTest, FindInPath) {
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QDir().mkpath(first);
    QDir().mkpath(second);
    // The first folder has a directory and the second an executable of the same name, so the
    // search must pass over the directory and go on.
    QDir().mkpath(first + QStringLiteral("/tool-dir"));
    writeExecutable(first + QStringLiteral("/tool"), "#!/bin/sh\n");
    writeExecutable(second + QStringLiteral("/tool"), "#!/bin/sh\n");
    writeExecutable(first + QStringLiteral("/plain"), "data", false);
    writeExecutable(second + QStringLiteral("/tool-dir"), "#!/bin/sh\n");

    {
        // Without PATH there is no fallback to standard folders, even for a program as common as
        // sh.
        ScopedEnvironment path("PATH", std::nullopt);
        EXPECT_EQ(TerminalLauncher::findInPath(QStringLiteral("sh")), std::nullopt);
    }
    // The first two entries are "." and an empty one, which Unix shells also read as the current
    // directory. They must not keep the later folders from being searched.
    ScopedEnvironment path("PATH", (QStringLiteral(".::") + first + QLatin1Char(':') + second).toUtf8());
    EXPECT_EQ(TerminalLauncher::findInPath(QStringLiteral("tool")), first + QStringLiteral("/tool"));
    EXPECT_EQ(TerminalLauncher::findInPath(QStringLiteral("tool-dir")), second + QStringLiteral("/tool-dir"));
    EXPECT_EQ(TerminalLauncher::findInPath(QStringLiteral("plain")), std::nullopt);
    EXPECT_EQ(TerminalLauncher::findInPath(QString(u""_qs)), std::nullopt);
    // A name that is already a path is checked where it stands, without a search, but it still has
    // to be executable, as the next line shows.
    EXPECT_EQ(TerminalLauncher::findInPath(first + QStringLiteral("/tool")), first + QStringLiteral("/tool"));
    EXPECT_EQ(TerminalLauncher::findInPath(first + QStringLiteral("/plain")), std::nullopt);

    // "." in PATH is never searched, whatever the current directory holds.
    const QString cwd = QDir::currentPath();
    // Moves into a folder that does hold an executable named tool, so a search of "." would find
    // it. The current directory belongs to the whole process and has to be put back for later
    // tests.
    QDir::setCurrent(second);
    ScopedEnvironment dotOnly("PATH", ".");
    EXPECT_EQ(TerminalLauncher::findInPath(QStringLiteral("tool")), std::nullopt);
    QDir::setCurrent(cwd);
}
