/*
 * Exercises the desktop actions (trash, reveal, open, application lookup) against temporary
 * folders and small recorder scripts in place of the real programs. A test points PATH, HOME or
 * the XDG variables at its own folder first, then calls the action, then reads what the script
 * recorded or what appeared on disk. Launched programs may still be running when an action
 * returns, so their arguments are polled for. The trash tests also compare the result with gio,
 * run on a private session bus, and are skipped from that point when the tools are not installed.
 */
#include "core/platform/PlatformActions.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/platform/FreedesktopApplications.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/platform/TerminalLauncher.h"

#include "support/RecordingProcessRunner.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qb;
using namespace std::chrono_literals;
using qb::test::ScopedEnvironment;

namespace {

// Creates the parent folders as needed. A failed ASSERT leaves only this helper, not the calling
// test, so the caller goes on without the file.
void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    // Closed before it is made executable and run: Linux refuses to execute a file that is still
    // open for writing.
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A stand-in program that writes its arguments, NUL-separated, to <dir>/<name>.args
// (atomically, so a poller never sees half a file) and exits with the given code.
void writeRecorder(const QString& dir, const QString& name, int exitCode = 0, const QByteArray& extra = {}) {
    // The path goes into the script between single quotes, so dir and name must not contain one.
    const QByteArray out = (dir + QLatin1Char('/') + name + QStringLiteral(".args")).toUtf8();
    // The extra commands run before the arguments are written, so once the .args file exists their
    // output is complete too. mv is called by its absolute path because the tests often reduce
    // PATH to the recorder's folder. The arguments "a b" and "" are stored as "a b", NUL, NUL,
    // which keeps blanks and empty arguments apart.
    writeFile(dir + QLatin1Char('/') + name,
              "#!/bin/sh\n" + extra + "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out +
                  ".tmp' && /bin/mv '" + out + ".tmp' '" + out + "'\nexit " + QByteArray::number(exitCode) +
                  "\n",
              true);
}

// Returns nullopt when the file does not appear within the limit or cannot be opened, which a test
// can tell from a program started with no arguments: that gives an empty list.
std::optional<QStringList> waitForArguments(const QString& file, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!QFile::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList arguments;
    for (const QByteArray& part : in.readAll().split('\0'))
        arguments << QString::fromUtf8(part);
    // Each argument ends with a NUL, so split leaves one empty piece after the last: "x", NUL,
    // "y", NUL gives "x", "y", "". Only that piece is dropped, and a genuine empty last argument
    // stays.
    arguments.removeLast();
    return arguments;
}

// A command (gio trash and its kin) on a session bus of its own. Before `gio trash
// --list` answers, the trash backend
// touches every mount a desktop would show (those below /media and /run/media): one that
// hangs there, a stick another program is formatting or a lost share, holds the listing
// until its D-Bus call gives up with "Timeout was reached". Where a user and mount
// namespace can be made, those folders are empty for the listing, and the bus and every
// daemon it started die with the namespace's first process.
ProcessResult runInTrashSession(const QStringList& command) {
    SystemProcessRunner runner;
    // dbus-run-session starts a bus, runs the command on it and returns the command's exit code.
    const QStringList listing =
        QStringList{QStringLiteral("dbus-run-session"), QStringLiteral("--")} + command;
    // The new process namespace applies to children, hence --fork. The user namespace with a
    // mapped root is what allows an ordinary user to mount inside it.
    const QStringList isolated{QStringLiteral("--user"),  QStringLiteral("--map-root-user"),
                               QStringLiteral("--mount"), QStringLiteral("--pid"),
                               QStringLiteral("--fork"),  QStringLiteral("--kill-child")};
    if (TerminalLauncher::findInPath(QStringLiteral("unshare"))) {
        // Having unshare installed is not enough, since the system may forbid user namespaces.
        // Running "true" with the same options shows whether they work here before the real
        // command depends on them.
        const ProcessResult probe =
            runner.run(ProcessRequest{QStringLiteral("unshare"),
                                      isolated + QStringList{QStringLiteral("true")}, std::nullopt, 30s},
                       {});
        if (probe.exitCode == 0 && !probe.timedOut) {
            // A folder that does not exist is skipped; one that does is covered by an empty tmpfs,
            // and if that fails the script stops with 125 rather than run the command with the
            // mounts visible. The final exec replaces the shell with the command.
            const QString hideMounts = QStringLiteral("for d in /media /run/media; do [ ! -d \"$d\" ] || "
                                                      "mount -t tmpfs -o mode=755 none \"$d\" || exit 125; "
                                                      "done; exec \"$@\"");
            // After -c and the script, the second "sh" fills $0, so "$@" starts at
            // dbus-run-session. Without it the first word of the command would be lost.
            return runner.run(ProcessRequest{QStringLiteral("unshare"),
                                             isolated +
                                                 QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                                             hideMounts, QStringLiteral("sh")} +
                                                 listing,
                                             std::nullopt, 60s},
                              {});
        }
    }
    // Without namespaces the listing sees the machine's mounts as they are.
    return runner.run(ProcessRequest{listing.first(), listing.mid(1), std::nullopt, 60s}, {});
}

// Lists the trash that XDG_DATA_HOME selects at the time of the call, so callers set the variable
// first.
ProcessResult listTrashWithGio() {
    return runInTrashSession({QStringLiteral("gio"), QStringLiteral("trash"), QStringLiteral("--list")});
}

} // namespace

TEST(PlatformActionsTest, CleanChildEnvironmentRestoresOrRemovesLoaderVariables) {
    // Covers the combinations of a listed variable and its _ORIG copy. A copy with a value
    // replaces the variable, even if the variable itself is absent, as with QT_PLUGIN_PATH. An
    // empty copy removes both, and a listed variable without a copy is dropped. A name outside the
    // list keeps its _ORIG suffix and value.
    const QMap<QString, QString> source{
        {"PYTHONPATH", "/bundle/python"},
        {"PYTHONPATH_ORIG", "/user/python"},
        {"DYLD_INSERT_LIBRARIES", "/bundle/inject.dylib"},
        {"LD_LIBRARY_PATH", "/bundle/lib"},
        {"LD_LIBRARY_PATH_ORIG", ""},
        {"QT_PLUGIN_PATH_ORIG", "/user/plugins"},
        {"HOME", "/home/me"},
        {"UNLISTED_ORIG", "kept"},
    };
    const QMap<QString, QString> expected{
        {"PYTHONPATH", "/user/python"},
        {"QT_PLUGIN_PATH", "/user/plugins"},
        {"HOME", "/home/me"},
        {"UNLISTED_ORIG", "kept"},
    };
    EXPECT_EQ(PlatformActions::cleanChildEnvironment(source), expected);
    // Changes to the list of handled variables must be matched here.
    EXPECT_EQ(PlatformActions::childVariables().size(), 13);

    // The overload without arguments starts from the environment of this process, so the value is
    // set there.
    ScopedEnvironment environment("QT_QPA_PLATFORM_PLUGIN_PATH_ORIG", "/restored");
    const auto current = PlatformActions::cleanChildEnvironment();
    EXPECT_EQ(current.value(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH")), QStringLiteral("/restored"));
    EXPECT_FALSE(current.contains(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH_ORIG")));
}

TEST(PlatformActionsTest, FinderTrashScriptEscapesTheExactPath) {
    // Inside an AppleScript string a quote becomes \" and a backslash becomes \\, so the path's
    // backslash followed by a quote comes out as three backslashes and a quote.
    EXPECT_EQ(PlatformActions::finderTrashScript(QStringLiteral("/a \"b\\\".txt")),
              QStringLiteral("tell application \"Finder\" to delete POSIX file \"/a \\\"b\\\\\\\".txt\""));
}

TEST(PlatformActionsTest, FileUriPercentEncodesEverythingButUnreservedCharacters) {
    // Escaping works on UTF-8 bytes: "ż" is the two bytes C5 BC and becomes %C5%BC. The percent
    // sign itself becomes %25, and the slashes stay because they separate the path's parts.
    EXPECT_EQ(PlatformActions::fileUri(QString::fromUtf8("/tmp/a b'c\"%ż.txt")),
              QStringLiteral("file:///tmp/a%20b%27c%22%25%C5%BC.txt"));
}

TEST(PlatformActionsTest, MoveToTrashPutsTheFileIntoTheFreedesktopTrash) {
    QTemporaryDir dir;
    // Home and the data directory inside the test folder keep the trash on this volume
    // and away from the user's own trash.
    ScopedEnvironment environment("HOME", dir.path().toUtf8());
    environment.set("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    const QString path = dir.path() + QStringLiteral("/files/it's a \"note\".txt");
    writeFile(path, "content");
    // A first trash: the data directory does not exist yet.
    ASSERT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/data")));

    PlatformActions actions;
    actions.moveToTrash(path, {});
    EXPECT_FALSE(QFile::exists(path));
    // The trashed file keeps its name, quotes and blank included.
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/data/Trash/files/it's a \"note\".txt")));

    // The first call moved the file away, so the same path now stands for a missing file. The
    // failure has to arrive as an exception, since moveToTrash is called here without a result to
    // check.
    try {
        actions.moveToTrash(path, {});
        ADD_FAILURE() << "a missing file was reported as trashed";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::IoError);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Nie udało się przenieść do kosza")));
    }

    // The checks above need no outside program; just the comparison with gio is skipped.
    if (!TerminalLauncher::findInPath(QStringLiteral("gio")) ||
        !TerminalLauncher::findInPath(QStringLiteral("dbus-run-session")))
        GTEST_SKIP() << "gio or dbus-run-session is not installed";
    // The peer's daemons keep their sockets in the test folder, not in a session's own.
    const QString runtime = dir.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    environment.set("XDG_RUNTIME_DIR", runtime.toUtf8());
    const ProcessResult listing = listTrashWithGio();
    EXPECT_EQ(listing.exitCode, 0) << listing.standardError.toStdString();
    // A line of the listing is the trash URI, a tab and the original path. Matching the tab and
    // the line break as well rules out a path that merely contains this one.
    EXPECT_TRUE(listing.standardOutput.contains(QLatin1Char('\t') + path + QLatin1Char('\n')))
        << listing.standardOutput.toStdString();
}

namespace {

// The file's bytes by its path's bytes (QFile would change a name that is not UTF-8).
QByteArray readBytes(const QByteArray& path) {
    // An unreadable file and an empty one both give an empty array, so callers compare with
    // content they know is not empty.
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    ssize_t got = 0;
    // read may return less than the buffer holds, so it is repeated until it gives 0 at the end of
    // the file or a negative value on an error.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

// The original path as the trash specification writes it, escaped independently of the
// program: every byte but A-Z a-z 0-9 - . _ ~ and "/" as %XX.
QByteArray urlEscaped(const QByteArray& path) {
    QByteArray out;
    for (const char c : path) {
        // char may be signed; without the conversion a byte such as E9 would be negative and give
        // a wrong number in hexadecimal.
        const uchar b = uchar(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
            b == '.' || b == '_' || b == '~' || b == '/')
            out.append(c);
        else
            out.append('%').append(QByteArray::number(b, 16).rightJustified(2, '0').toUpper());
    }
    return out;
}

// "[Trash Info]", "Path=...", "DeletionDate=..." of a description, as lines.
QList<QByteArray> descriptionOf(const QByteArray& trash, const QByteArray& name) {
    // A missing description gives an empty list, so callers check the size before they index. A
    // final line break adds an empty last element.
    const QByteArray text = readBytes(trash + "/info/" + name + ".trashinfo");
    return text.isEmpty() ? QList<QByteArray>() : text.split('\n');
}

// gio trash of a path given as bytes: the shell's printf makes the bytes, since an
// argument list holds text.
QStringList gioTrashOf(const QByteArray& path) {
    // Printable ASCII except the backslash stays as it is; other bytes become \0 and three octal
    // digits, which printf %b turns back into the byte. E9 becomes \0351. The shell's $(...)
    // strips trailing line breaks, so the path must not end in one.
    QString octal;
    for (const char c : path) {
        const uchar b = uchar(c);
        octal += b >= 0x20 && b < 0x7F && b != '\\' ? QString(QChar(b)) : QString::asprintf("\\0%03o", b);
    }
    // The second "sh" is $0 and the escaped path is $1. The double quotes keep runs of blanks, and
    // "--" stops a leading dash from being read as an option.
    return {QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("exec gio trash -- \"$(printf %b \"$1\")\""), QStringLiteral("sh"), octal};
}

} // namespace

// Entries with "%", blanks, reserved characters, UTF-8 and a byte that is not UTF-8 go
// to the trash with their bytes and an original path escaped as the specification asks:
// byte for byte what gio writes for the same path, listed by gio as gio lists its own,
// and put back by gio's restore where gio restores its own entries (names of ASCII; the
// gio of Debian 12 restores its own non-ASCII entries to an escaped name).
TEST(PlatformActionsTest, TrashedNamesAreDescribedAsTheFreedesktopTrashAsks) {
    if (!TerminalLauncher::findInPath(QStringLiteral("gio")) ||
        !TerminalLauncher::findInPath(QStringLiteral("dbus-run-session")))
        GTEST_SKIP() << "gio or dbus-run-session is not installed";
    QTemporaryDir dir;
    const QByteArray root = LocalPath::encode(dir.path());
    // QTemporaryDir cannot remove names that are not UTF-8: they go by their bytes.
    const auto removeAll = qScopeGuard([&] { LocalFileIo::removeTree(AT_FDCWD, root, dir.path(), {}); });
    ScopedEnvironment environment("HOME", root);
    // Two data folders, so that entries of the same name and original path land in separate
    // trashes and can be compared.
    const QByteArray ours = root + "/ours";
    const QByteArray theirs = root + "/theirs";
    const QString runtime = dir.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    environment.set("XDG_RUNTIME_DIR", runtime.toUtf8());
    const QByteArray files = root + "/files";
    ASSERT_EQ(::mkdir(files.constData(), 0755), 0);
    const struct {
        QByteArray name;
        bool restoredByGio;
    } cases[] = {{"100% a+b;c=d#e?.txt", true},
                 {"two  blanks~", true},
                 {"caf\xc3\xa9 na\xc3\xafve.txt", false},
                 {"caf\xe9.txt", false},
                 {"dossier \xe9", false}};
    // Creates the entry by its raw bytes. A file's content is its own path, which the restore
    // check at the end relies on. O_EXCL and mkdir both fail on an existing entry, so a second
    // call for the same path succeeds only after the first entry has been moved away.
    const auto make = [&](const QByteArray& path, bool directory) {
        if (directory)
            return ::mkdir(path.constData(), 0755) == 0;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && ::write(fd, path.constData(), size_t(path.size())) == path.size();
        ::close(fd);
        return written;
    };
    PlatformActions actions;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray path = files + '/' + c.name;
        // The name decides the kind: the entry that starts with "dossier" is made as a folder.
        const bool directory = c.name.startsWith("dossier");
        ASSERT_TRUE(make(path, directory));
        environment.set("XDG_DATA_HOME", ours);
        // The description holds whole seconds, so a file trashed at 12:00:00.9 may be dated
        // 12:00:00, before the call began. A second of margin on both sides allows for this.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        actions.moveToTrash(LocalPath::decode(path), {});
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        struct stat info {};
        // lstat takes the path as bytes, which a QString could not carry faithfully for the names
        // that are not UTF-8.
        EXPECT_NE(::lstat(path.constData(), &info), 0);
        EXPECT_EQ(::lstat((ours + "/Trash/files/" + c.name).constData(), &info), 0);
        const QList<QByteArray> ourLines = descriptionOf(ours + "/Trash", c.name);
        ASSERT_GE(ourLines.size(), 3);
        EXPECT_EQ(ourLines[0], QByteArray("[Trash Info]"));
        EXPECT_EQ(ourLines[1], "Path=" + urlEscaped(path));
        ASSERT_TRUE(ourLines[2].startsWith("DeletionDate="));
        // "DeletionDate=" is 13 characters long; the date follows it.
        const QDateTime deleted = QDateTime::fromString(QString::fromLatin1(ourLines[2].mid(13)),
                                                        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        EXPECT_TRUE(deleted.isValid()) << ourLines[2].toStdString();
        EXPECT_TRUE(deleted >= before && deleted <= after) << ourLines[2].toStdString();

        // gio trashes the same path into a trash of its own.
        ASSERT_TRUE(make(path, directory));
        environment.set("XDG_DATA_HOME", theirs);
        // The data folder was switched above, so gio writes to its own trash and leaves the first
        // one untouched.
        const ProcessResult trashed = runInTrashSession(gioTrashOf(path));
        ASSERT_EQ(trashed.exitCode, 0) << trashed.standardError.toStdString();
        const QList<QByteArray> gioLines = descriptionOf(theirs + "/Trash", c.name);
        ASSERT_GE(gioLines.size(), 3);
        // Just the Path lines are compared, since the two deletions happen at different moments.
        EXPECT_EQ(ourLines[1], gioLines[1]) << "gio writes " << gioLines[1].toStdString();
    }

    environment.set("XDG_DATA_HOME", ours);
    const ProcessResult ourListing = listTrashWithGio();
    ASSERT_EQ(ourListing.exitCode, 0) << ourListing.standardError.toStdString();
    environment.set("XDG_DATA_HOME", theirs);
    const ProcessResult gioListing = listTrashWithGio();
    ASSERT_EQ(gioListing.exitCode, 0) << gioListing.standardError.toStdString();
    QStringList ourLines = ourListing.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList gioLines = gioListing.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The order of a listing is not part of the comparison, so both are sorted.
    ourLines.sort();
    gioLines.sort();
    EXPECT_EQ(ourLines.size(), int(std::size(cases)));
    // The lines hold the trash URI as well as the original path, so both parts have to agree with
    // gio's own entries.
    EXPECT_EQ(ourLines, gioLines);

    environment.set("XDG_DATA_HOME", ours);
    for (const auto& c : cases) {
        if (!c.restoredByGio)
            continue;
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray path = files + '/' + c.name;
        // The leading tab ties the match to the start of the original path, so a longer path with
        // the same ending does not match.
        const QString original = QLatin1Char('\t') + LocalPath::decode(path);
        const auto line = std::find_if(ourLines.begin(), ourLines.end(),
                                       [&](const QString& l) { return l.endsWith(original); });
        ASSERT_NE(line, ourLines.end());
        // The URI is the part before the first tab, and it is what --restore takes.
        const QString uri = line->section(QLatin1Char('\t'), 0, 0);
        const ProcessResult restored = runInTrashSession(
            {QStringLiteral("gio"), QStringLiteral("trash"), QStringLiteral("--restore"), uri});
        EXPECT_EQ(restored.exitCode, 0) << restored.standardError.toStdString();
        // The place is free, since both copies made there were trashed. The content equals the
        // path because make wrote it so.
        EXPECT_EQ(readBytes(path), path) << "restored to its place";
    }
}

TEST(PlatformActionsTest, RevealAsksTheFileManagerServiceWithTheFileUri) {
    QTemporaryDir bin;
    writeRecorder(bin.path(), QStringLiteral("gdbus"));
    ScopedEnvironment environment("PATH", bin.path().toUtf8());
    PlatformActions actions;
    ASSERT_TRUE(actions.revealInFileManager(QStringLiteral("/srv/it's here/a b.txt")));
    const auto arguments = waitForArguments(bin.path() + QStringLiteral("/gdbus.args"));
    ASSERT_TRUE(arguments);
    // The last element is a real argument, the empty startup ID of ShowItems, not a remnant of
    // splitting. The apostrophe in the path must be escaped because the URI stands between single
    // quotes in the array text.
    EXPECT_EQ(*arguments, (QStringList{"call", "--session", "--dest", "org.freedesktop.FileManager1",
                                       "--object-path", "/org/freedesktop/FileManager1", "--method",
                                       "org.freedesktop.FileManager1.ShowItems",
                                       "['file:///srv/it%27s%20here/a%20b.txt']", ""}));
    EXPECT_FALSE(QFile::exists(bin.path() + QStringLiteral("/xdg-open.args")));
}

TEST(PlatformActionsTest, RevealFallsBackToOpeningTheParentDirectory) {
    QTemporaryDir bin;
    // The service call is started but exits with 1, which has to lead to xdg-open.
    writeRecorder(bin.path(), QStringLiteral("gdbus"), 1);
    writeRecorder(bin.path(), QStringLiteral("xdg-open"));
    ScopedEnvironment environment("PATH", bin.path().toUtf8());
    PlatformActions actions;
    ASSERT_TRUE(actions.revealInFileManager(QStringLiteral("/srv/dir/-file")));
    // The opener gets the folder, so the file name with its leading dash does not appear in the
    // command.
    EXPECT_EQ(waitForArguments(bin.path() + QStringLiteral("/xdg-open.args")), QStringList{"/srv/dir"});
}

TEST(PlatformActionsTest, RevealWithoutGdbusStillOpensTheParentDirectory) {
    // Here the gdbus program cannot be found at all, a different failure from an exit code of 1.
    QTemporaryDir bin;
    writeRecorder(bin.path(), QStringLiteral("xdg-open"));
    ScopedEnvironment environment("PATH", bin.path().toUtf8());
    ASSERT_TRUE(PlatformActions().revealInFileManager(QStringLiteral("/srv/dir/file")));
    EXPECT_EQ(waitForArguments(bin.path() + QStringLiteral("/xdg-open.args")), QStringList{"/srv/dir"});
}

TEST(PlatformActionsTest, OpenHandsTheAbsolutePathToXdgOpenWithACleanEnvironment) {
    QTemporaryDir bin;
    // The extra command saves the PYTHONPATH the child sees. It runs before the arguments are
    // recorded, so after waitForArguments the env file is complete and can be read without
    // polling.
    writeRecorder(bin.path(), QStringLiteral("xdg-open"), 0,
                  "printf '%s' \"$PYTHONPATH\" > '" + bin.path().toUtf8() + "/env.tmp' && /bin/mv '" +
                      bin.path().toUtf8() + "/env.tmp' '" + bin.path().toUtf8() + "/env'\n");
    ScopedEnvironment environment("PATH", bin.path().toUtf8());
    environment.set("PYTHONPATH", "/bundle");
    environment.set("PYTHONPATH_ORIG", "/users-own");
    PlatformActions actions;
    EXPECT_EQ(actions.openWithDefaultApplication(QStringLiteral("/docs/-a b.pdf"), {}),
              SystemOpenResult::Launched);
    EXPECT_EQ(waitForArguments(bin.path() + QStringLiteral("/xdg-open.args")), QStringList{"/docs/-a b.pdf"});
    QFile env(bin.path() + QStringLiteral("/env"));
    ASSERT_TRUE(env.open(QIODevice::ReadOnly));
    // The child received the value from PYTHONPATH_ORIG, not the one this process has in
    // PYTHONPATH.
    EXPECT_EQ(env.readAll(), "/users-own");
}

TEST(PlatformActionsTest, OpenWithoutOpenerOrPathStartsNothing) {
    QTemporaryDir emptyBin;
    ScopedEnvironment environment("PATH", emptyBin.path().toUtf8());
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    PlatformActions actions(runner);
    // An empty path is a failure in itself, while a valid path with no opener in PATH is reported
    // as having no application.
    EXPECT_EQ(actions.openWithDefaultApplication(QString(), {}), SystemOpenResult::Failed);
    EXPECT_EQ(actions.openWithDefaultApplication(QStringLiteral("/a.txt"), {}),
              SystemOpenResult::NoApplication);
    EXPECT_TRUE(runner->requests().isEmpty());
}

// Builds a small set of desktop entries and MIME associations in a temporary folder and points the
// XDG variables there, so the machine's own applications do not enter the results. All the entries
// run one recorder script, whose arguments show which entry was launched.
class FreedesktopApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        const QString data = root.path() + QStringLiteral("/data");
        const QString apps = data + QStringLiteral("/applications");
        env.set("XDG_DATA_DIRS", data.toUtf8());
        env.set("XDG_DATA_HOME", (root.path() + QStringLiteral("/home-data")).toUtf8());
        env.set("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toUtf8());
        env.set("XDG_CONFIG_DIRS", (root.path() + QStringLiteral("/etc-xdg")).toUtf8());
        // The desktop name in lower case selects fixture-mimeapps.list, written further down.
        env.set("XDG_CURRENT_DESKTOP", "Fixture");

        recorder = root.path() + QStringLiteral("/bin/recorder");
        writeRecorder(root.path() + QStringLiteral("/bin"), QStringLiteral("recorder"));
        // In the Exec line %c stands for the entry's name and %f for the file, so the recorded
        // --from value identifies the entry.
        auto desktop = [&](const QString& relative, const QByteArray& name, const QByteArray& extra = {}) {
            writeFile(apps + QLatin1Char('/') + relative, "[Desktop Entry]\nType=Application\nName=" + name +
                                                              "\nExec=" + recorder.toUtf8() +
                                                              " --from=%c %f\n" + extra);
        };
        desktop(QStringLiteral("cache-first.desktop"), "Cache First");
        desktop(QStringLiteral("removed.desktop"), "Removed");
        // An entry in a subfolder gets an ID with the slash turned into a dash:
        // vendor/nested.desktop is vendor-nested.desktop in the lists below.
        desktop(QStringLiteral("vendor/nested.desktop"), "Nested");
        desktop(QStringLiteral("default.desktop"), "Default", "Name[pl]=Domyślny\n");
        desktop(QStringLiteral("added.desktop"), "Added");
        desktop(QStringLiteral("desktop-added.desktop"), "Desktop Added");
        // This entry and the next are in the cache but must not be offered: one is marked as
        // hidden, the other names a program that does not exist.
        desktop(QStringLiteral("hidden.desktop"), "Hidden", "Hidden=true\n");
        desktop(QStringLiteral("missing-tool.desktop"), "Missing Tool", "TryExec=no-such-program-here\n");
        desktop(QStringLiteral("generic.desktop"), "Generic");
        writeFile(apps + QStringLiteral("/mimeinfo.cache"),
                  "[MIME Cache]\n"
                  "text/plain=cache-first.desktop;removed.desktop;hidden.desktop;missing-tool.desktop;"
                  "vendor-nested.desktop;added.desktop;\n"
                  "application/octet-stream=generic.desktop;\n");
        // The first default has no desktop file, so the lookup has to move on to default.desktop.
        // added.desktop is also in the cache and must still be listed once.
        writeFile(apps + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\ntext/plain=not-installed.desktop;default.desktop;\n"
                  "[Added Associations]\ntext/plain=added.desktop;\n"
                  "[Removed Associations]\ntext/plain=removed.desktop;\n");
        writeFile(root.path() + QStringLiteral("/config/fixture-mimeapps.list"),
                  "[Added Associations]\ntext/plain=desktop-added.desktop;\n");
        // The MIME database itself is the system's; only the applications are fixtures.
        if (QFileInfo::exists(QStringLiteral("/usr/share/mime")))
            QFile::link(QStringLiteral("/usr/share/mime"), data + QStringLiteral("/mime"));
    }

    // Members are destroyed in reverse order, so the environment is restored before the folder it
    // points to is removed.
    QTemporaryDir root;
    ScopedEnvironment env;
    QString recorder;
};

TEST_F(FreedesktopApplicationsTest, TextFileListsTheFixtureApplicationsInFreedesktopOrder) {
    const QString file = root.path() + QStringLiteral("/notes.txt");
    writeFile(file, "hello\n");
    // The default comes first, then the associations added for the current desktop, the general
    // ones, and the cache in its own order. generic.desktop is last because it is registered for
    // application/octet-stream, the type that text/plain falls back to. The removed, hidden and
    // missing-tool entries are absent.
    const QStringList expectedIds{"default.desktop",     "desktop-added.desktop", "added.desktop",
                                  "cache-first.desktop", "vendor-nested.desktop", "generic.desktop"};
    QStringList ids;
    for (const auto& application : PlatformActions().getAssociatedApplications(file, {}))
        ids << application.id;
    EXPECT_EQ(ids, expectedIds);
    const auto applications = FreedesktopApplications::forMimeType(QStringLiteral("text/plain"));
    ASSERT_FALSE(applications.isEmpty());
    EXPECT_EQ(applications.first(),
              (AssociatedApplication{QStringLiteral("Default"), QStringLiteral("default.desktop")}));
}

TEST_F(FreedesktopApplicationsTest, OpenWithApplicationRunsTheExecLineAsArguments) {
    PlatformActions actions;
    const QString path = QStringLiteral("/docs/$(id); it's \"x\".txt");
    ASSERT_TRUE(actions.openWithApplication(path, QStringLiteral("vendor-nested.desktop")));
    // The path arrives as one argument with $(id), the semicolon and the quotes unchanged, which
    // shows that no shell interpreted the line.
    EXPECT_EQ(waitForArguments(recorder + QStringLiteral(".args")), (QStringList{"--from=Nested", path}));
    // An entry marked as hidden cannot be launched by its ID either, just like one that does not
    // exist.
    EXPECT_FALSE(actions.openWithApplication(path, QStringLiteral("hidden.desktop")));
    EXPECT_FALSE(actions.openWithApplication(path, QStringLiteral("unknown.desktop")));
}

TEST(FreedesktopExecTest, SplitsQuotedArgumentsWithoutAShell) {
    const struct {
        QString exec;
        std::optional<QStringList> arguments;
    } cases[] = {
        {QStringLiteral("app %f"), QStringList{"app", "%f"}},
        {QStringLiteral("\"/opt/my app/run\" --x=\"a \\\"b\\\" \\$c \\\\ \\`d\\`\"  %U"),
         QStringList{"/opt/my app/run", "--x=a \"b\" $c \\ `d`", "%U"}},
        {QStringLiteral("sh -c 'echo $0; rm x'"), QStringList{"sh", "-c", "'echo", "$0;", "rm", "x'"}},
        {QStringLiteral("app \"unterminated"), std::nullopt},
        {QStringLiteral("app \"\""), QStringList{"app", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FreedesktopApplications::splitExec(c.exec), c.arguments) << c.exec.toStdString();
}
