/*
 * Runs short shell scripts and /usr/bin/env through SystemProcessRunner and checks exit codes,
 * both output streams, time-outs, cancellation, environments and start failures. sh() builds the
 * script requests; run() hands back the collected texts in one result, while runStreaming() passes
 * lines to a callback and returns the exit code. The tests that kill a script let it write two
 * pids to a file first, and allEndSoon() then polls those through isAlive(). Each test makes its
 * own runner, so the tests share no state and may run in any order.
 */
#include "core/platform/SystemProcessRunner.h"

#include "core/filesystems/LocalPath.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <mutex>
#include <thread>

using namespace qb;
using namespace std::chrono_literals;

namespace {

// With -c, the word after the script becomes $0. The literal "sh" fills that place, so extra
// starts at $1 and "$@" holds exactly extra.
ProcessRequest sh(const QString& script, QStringList extra = {}) {
    QStringList args{QStringLiteral("-c"), script, QStringLiteral("sh")};
    args += extra;
    return ProcessRequest{QStringLiteral("/bin/sh"), args, std::nullopt, std::nullopt};
}

// True while pid names a process that has not ended (zombies count as ended).
bool isAlive(int pid) {
    // The entry under /proc vanishes once the process has been reaped, so a file that cannot be
    // opened means the process has ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // For "12 (a) b) S 1" the last ')' is the one before " S"; two places further on stands the
    // state letter S.
    const QByteArray line = stat.readAll();
    // "pid (comm) state ..."; comm may hold blanks, so read after the last ')'.
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// Reads the pids a script wrote and waits, bounded, for all of them to end.
bool allEndSoon(const QString& pidFile) {
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QList<int> pids;
    // toInt() gives 0 for a word that is no number, and an empty file still splits into one empty
    // word. The check below turns both away.
    for (const auto& word : file.readAll().simplified().split(' '))
        pids << word.toInt();
    // The scripts write exactly two pids, their shell's and that of its background sleep. Without
    // this check a missing pid would leave nothing to wait for and the test would pass unproven.
    if (pids.size() != 2 || pids.contains(0))
        return false;
    // The wait has to stay far below the 100 seconds the scripts sleep, or a process that escaped
    // the kill could end by itself and count as killed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto anyAlive = [&] { return std::any_of(pids.begin(), pids.end(), isAlive); };
    while (anyAlive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return !anyAlive();
}

} // namespace

TEST(SystemProcessRunnerTest, CapturesBothStreamsAndExitCode) {
    SystemProcessRunner runner;
    const auto result = runner.run(sh(QStringLiteral("printf 'out\\n'; printf 'err' >&2; exit 3")), {});
    // The newline after "out" belongs to the expected text: captured output is not trimmed.
    EXPECT_EQ(result, (ProcessResult{3, QStringLiteral("out\n"), QStringLiteral("err"), false}));
}

TEST(SystemProcessRunnerTest, SilentProgramGivesEmptyNotNullTexts) {
    SystemProcessRunner runner;
    // The program is a bare name here, so this run also needs the lookup through PATH.
    const auto result =
        runner.run(ProcessRequest{QStringLiteral("true"), {}, std::nullopt, std::nullopt}, {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardOutput.isEmpty());
    EXPECT_TRUE(result.standardError.isEmpty());
    EXPECT_FALSE(result.timedOut);
}

// A pipe holds far less than a megabyte, and a program blocks when its pipe is full. The script
// fills standard output before it writes to standard error, so a runner that read standard error
// to its end first would wait forever.
TEST(SystemProcessRunnerTest, LargeOutputOnBothStreamsDoesNotStall) {
    SystemProcessRunner runner;
    auto request = sh(
        QStringLiteral("head -c 1000000 /dev/zero | tr '\\0' a; head -c 1000000 /dev/zero | tr '\\0' b >&2"));
    // Turns a stall into a failed expectation instead of a test that hangs.
    request.timeout = 20s;
    const auto result = runner.run(request, {});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput.size(), 1000000);
    EXPECT_EQ(result.standardError.size(), 1000000);
}

TEST(SystemProcessRunnerTest, ArgumentsReachTheProgramUnchanged) {
    SystemProcessRunner runner;
    // Each word would change if a shell parsed it again: the blank would split it, the quotes
    // would vanish, $(id) would run and * would expand to file names. The brackets in the output
    // show where each argument begins and ends.
    const QStringList tricky{QStringLiteral("a b"), QStringLiteral("'\"\\"), QStringLiteral("$(id);|&`x`"),
                             QString(), QStringLiteral("*")};
    const auto result =
        runner.run(sh(QStringLiteral("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"), tricky), {});
    EXPECT_EQ(result.standardOutput, QStringLiteral("[a b]\n['\"\\]\n[$(id);|&`x`]\n[]\n[*]\n"));
}

TEST(SystemProcessRunnerTest, ANameThatIsNotUtf8ReachesTheProgramAsItsBytes) {
    QTemporaryDir dir;
    // Neither byte is valid UTF-8 here: E9 would need two continuation bytes but a blank follows,
    // and FF never occurs. The blank and the dot also end the hex escapes, which would otherwise
    // take in any hex digits after them.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xe9 \xff.txt";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString path = LocalPath::decode(raw);
    SystemProcessRunner runner;
    // The path goes from bytes to QString and back to bytes on its way to the script, so test -f
    // finds the file only if that round trip loses nothing.
    const auto result = runner.run(sh(QStringLiteral("test -f \"$1\" && printf found"), {path}), {});
    // QTemporaryDir cannot remove a name it cannot decode.
    ::unlink(raw.constData());
    EXPECT_EQ(result.standardOutput, QStringLiteral("found"));
}

TEST(SystemProcessRunnerTest, TimeOutKillsTheWholeProcessTree) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pids"));
    SystemProcessRunner runner;
    // $$ is the shell and $! the background sleep, so the file names a parent and its child. The
    // pids are written before the last sleep, and the time-out must leave enough time for that.
    auto request = sh(QStringLiteral("sleep 100 & echo $$ $! > \"$1\"; sleep 100"), {pidFile});
    request.timeout = 1s;
    const auto started = std::chrono::steady_clock::now();
    const auto result = runner.run(request, {});
    // The background sleep inherits the output pipes. If it survived, a runner waiting for the end
    // of output would be held for 100 seconds, which this bound would catch.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(result, (ProcessResult{-1, QString(), QString(), true}));
    EXPECT_TRUE(allEndSoon(pidFile));
}

TEST(SystemProcessRunnerTest, CallerCancellationThrowsAndKills) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pids"));
    SystemProcessRunner runner;
    CancellationSource source;
    source.cancelAfter(300ms);
    auto request = sh(QStringLiteral("sleep 100 & echo $$ $! > \"$1\"; sleep 100"), {pidFile});
    // Far longer than the 300 ms above, so that only the cancellation can end the run.
    request.timeout = 60s;
    EXPECT_THROW(runner.run(request, source.token()), OperationCanceled);
    EXPECT_TRUE(allEndSoon(pidFile));
}

TEST(SystemProcessRunnerTest, EnvironmentIsExactOrInherited) {
    SystemProcessRunner runner;
    // A map, even an empty one, replaces the whole environment, while std::nullopt inherits it.
    // env is run directly because a shell may add variables of its own.
    ProcessRequest empty{QStringLiteral("/usr/bin/env"), {}, QMap<QString, QString>{}, std::nullopt};
    EXPECT_EQ(runner.run(empty, {}).standardOutput, QString());

    ProcessRequest exact{
        QStringLiteral("/usr/bin/env"), {}, QMap<QString, QString>{{"ONLY", "this one"}}, std::nullopt};
    EXPECT_EQ(runner.run(exact, {}).standardOutput, QStringLiteral("ONLY=this one\n"));

    test::ScopedEnvironment inherited("QB_RUNNER_INHERITED", "yes");
    ProcessRequest inherit{QStringLiteral("/usr/bin/env"), {}, std::nullopt, std::nullopt};
    EXPECT_TRUE(runner.run(inherit, {}).standardOutput.contains(QStringLiteral("QB_RUNNER_INHERITED=yes\n")));
}

TEST(SystemProcessRunnerTest, MissingProgramFailsWithStartError) {
    SystemProcessRunner runner;
    ProcessRequest request{QStringLiteral("/nonexistent/program"), {}, std::nullopt, std::nullopt};
    EXPECT_THROW(runner.run(request, {}), ProcessStartException);
    EXPECT_THROW(runner.runStreaming(request, [](const QString&) {}, {}), ProcessStartException);
    EXPECT_THROW(runner.start(request), ProcessStartException);
}

TEST(SystemProcessRunnerTest, StreamingSplitsCrLfAndDropsBlankLines) {
    SystemProcessRunner runner;
    QStringList lines;
    std::mutex mutex;
    // The output splits into "a", an empty line and "b". The empty one is dropped, and "b" is
    // delivered although no newline ends it.
    const int code = runner.runStreaming(sh(QStringLiteral("printf 'a\\r\\n\\r\\nb'; exit 4")),
                                         [&](const QString& line) {
                                             std::lock_guard lock(mutex);
                                             lines << line;
                                         },
                                         {});
    EXPECT_EQ(code, 4);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(SystemProcessRunnerTest, StreamingKeepsMultiByteCharactersSplitAcrossWrites) {
    SystemProcessRunner runner;
    QStringList lines;
    // "ż" is C5 BC in UTF-8; the two bytes arrive in separate writes.
    runner.runStreaming(sh(QStringLiteral("printf '\\305'; sleep 0.1; printf '\\274\\n'; printf 'x' >&2")),
                        [&](const QString& line) { lines << line; }, {});
    // The order in which lines of the two streams arrive is not fixed, so they are sorted before
    // comparing; x (U+0078) comes before ż (U+017C).
    lines.sort();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("x"), QString::fromUtf8("ż")}));
}

TEST(SystemProcessRunnerTest, StreamingIgnoresTimeOutButHonoursCancellation) {
    SystemProcessRunner runner;
    auto request = sh(QStringLiteral("sleep 0.5; echo done"));
    // Ten times shorter than the script's sleep: if streaming obeyed it, "done" would never
    // arrive.
    request.timeout = 50ms;
    QStringList lines;
    EXPECT_EQ(runner.runStreaming(request, [&](const QString& line) { lines << line; }, {}), 0);
    EXPECT_EQ(lines, QStringList{QStringLiteral("done")});

    CancellationSource source;
    source.cancelAfter(200ms);
    // The script prints nothing, so cancellation has to interrupt a run that is still waiting for
    // its first line.
    EXPECT_THROW(runner.runStreaming(
                     sh(QStringLiteral("sleep 100")), [](const QString&) {}, source.token()),
                 OperationCanceled);
}
