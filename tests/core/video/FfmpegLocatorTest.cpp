/*
 * Checks how the ffmpeg and ffprobe programs are found: a configured path first, then the PATH
 * entries, then folders known for each platform. Most tests run against Machine, an imaginary
 * computer whose environment, files and folders are plain maps handed to the locator as functions,
 * so Windows and macOS rules can be tested on any system. The last two tests use the real disk and
 * need ffmpeg and ffprobe in /usr/bin. Relative folders must not take part in the search, which is
 * checked both on the imaginary machine and with a real file.
 */
#include "core/video/FfmpegLocator.h"
#include "core/Exception.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

using namespace qb;

namespace {

// An imaginary machine: the executable files that exist and the environment it has.
struct Machine {
    // Paths are compared as exact strings, so an expected path must match in case and separators,
    // also for the Windows tests.
    QSet<QString> executables;
    QMap<QString, QString> environment;
    QMap<QString, QStringList> folders;
    // Records each path the locator asks about, in order. It is mutable because the const method
    // locator() hands out a function that appends to it.
    mutable QStringList tested;

    FfmpegLocator locator(FfmpegPlatform platform = FfmpegPlatform::Linux) const {
        // The functions capture this, so the Machine must outlive its locators and must not be
        // moved meanwhile. In return, an executable added later is seen by a locator that already
        // exists.
        return FfmpegLocator(
            platform,
            [this](const QString& name) -> std::optional<QString> {
                const auto it = environment.find(name);
                return it == environment.end() ? std::nullopt : std::optional(*it);
            },
            [this](const QString& path) {
                tested << path;
                return executables.contains(path);
            },
            [this](const QString& path) { return folders.value(path); });
    }
};

// Returns an optional so that the result compares directly with that of locate(). An empty ffprobe
// means that only ffmpeg was found, which still counts as a success.
std::optional<FfmpegTools> tools(const QString& ffmpeg, const std::optional<QString>& ffprobe) {
    return FfmpegTools{ffmpeg, ffprobe};
}

} // namespace

TEST(FfmpegLocatorTest, ConfiguredPaths) {
    Machine machine;
    machine.executables = {"/opt/ff/my-ffmpeg", "/opt/ff/ffprobe", "/tools/ffmpeg", "/usr/bin/ffmpeg",
                           "/usr/bin/ffprobe"};
    const FfmpegLocator locator = machine.locator();
    // Blanks and quotes around a configured path are removed. The program may have any name, and
    // ffprobe is looked for beside it before the general search.
    EXPECT_EQ(locator.locate(QStringLiteral("  \"/opt/ff/my-ffmpeg\"  ")),
              tools("/opt/ff/my-ffmpeg", "/opt/ff/ffprobe"));
    // A configured folder is searched for ffmpeg. It holds no ffprobe, so that one comes from the
    // general search and the two programs end up in different folders.
    EXPECT_EQ(locator.locate(QStringLiteral("/tools/")), tools("/tools/ffmpeg", "/usr/bin/ffprobe"));
    // A configured path that leads nowhere is not an error: the general search takes over, just as
    // for an unset or blank setting.
    EXPECT_EQ(locator.locate(QStringLiteral("/does/not/exist")),
              tools("/usr/bin/ffmpeg", "/usr/bin/ffprobe"));
    EXPECT_EQ(locator.locate(std::nullopt), tools("/usr/bin/ffmpeg", "/usr/bin/ffprobe"));
    EXPECT_EQ(locator.locate(QStringLiteral("   ")), tools("/usr/bin/ffmpeg", "/usr/bin/ffprobe"));
}

TEST(FfmpegLocatorTest, SearchOrderAlongPathAndKnownFolders) {
    Machine machine;
    // The list holds an empty entry, a quoted one with blanks around it, a repeated folder and the
    // relative entries "." and "bin". The empty, repeated and relative ones disappear, and the
    // rest keep their order ahead of the known folders.
    machine.environment["PATH"] =
        QStringLiteral("/home/u/bin::/usr/local/bin: \"/opt/q\" :/home/u/bin:.:bin:/usr/bin");
    const FfmpegLocator locator = machine.locator();
    EXPECT_EQ(locator.searchDirectories(),
              (QStringList{"/home/u/bin", "/usr/local/bin", "/opt/q", "/usr/bin", "/snap/bin"}));
    EXPECT_EQ(locator.locate(std::nullopt), std::nullopt);
    // Each folder was tried once for ffmpeg, in order, and never a relative one.
    EXPECT_EQ(machine.tested, (QStringList{"/home/u/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/opt/q/ffmpeg",
                                           "/usr/bin/ffmpeg", "/snap/bin/ffmpeg"}));

    Machine mac;
    mac.executables = {"/opt/homebrew/bin/ffmpeg", "/opt/local/bin/ffprobe"};
    EXPECT_EQ(mac.locator(FfmpegPlatform::MacOs).locate(std::nullopt),
              tools("/opt/homebrew/bin/ffmpeg", "/opt/local/bin/ffprobe"));
    // With ffprobe gone from every folder, ffmpeg is still reported and its partner is left empty.
    mac.executables = {"/opt/homebrew/bin/ffmpeg"};
    EXPECT_EQ(mac.locator(FfmpegPlatform::MacOs).locate(std::nullopt),
              tools("/opt/homebrew/bin/ffmpeg", std::nullopt));
    // Folders from PATH come first, and a known folder already listed there is not added again, so
    // /opt/local/bin moves to the front.
    mac.environment["PATH"] = QStringLiteral("/opt/local/bin:/usr/bin");
    EXPECT_EQ(mac.locator(FfmpegPlatform::MacOs).searchDirectories(),
              (QStringList{"/opt/local/bin", "/usr/bin", "/opt/homebrew/bin", "/usr/local/bin"}));

    Machine root;
    root.executables = {"/ffmpeg", "/ffprobe"};
    // The root folder already ends in a separator, so joining must give /ffmpeg and not //ffmpeg.
    root.environment["PATH"] = QStringLiteral("/");
    EXPECT_EQ(root.locator().locate(std::nullopt), tools("/ffmpeg", "/ffprobe"));
}

TEST(FfmpegLocatorTest, WindowsFolders) {
    Machine machine;
    // Windows folder names are compared without regard to case, so c:\tools is dropped as a repeat
    // of C:\Tools. The spelling with a trailing backslash is a different string and stays as an
    // entry of its own.
    machine.environment["PATH"] =
        QStringLiteral("C:\\Tools;c:\\tools;;\"D:\\Media\\bin\";relative;C:\\Tools\\");
    machine.environment["LOCALAPPDATA"] = QStringLiteral("C:\\Users\\u\\AppData\\Local");
    machine.environment["USERPROFILE"] = QStringLiteral("C:\\Users\\u");
    const QString packages = QStringLiteral("C:\\Users\\u\\AppData\\Local\\Microsoft\\WinGet\\Packages");
    // WinGet unpacks each package into a folder of its own, with the programs in a bin folder one
    // level further down. The names differ in case on purpose, and the folders are listed out of
    // order: the expected result has them sorted, with 6.0 before 7.1.
    machine.folders[packages] = {packages + "\\Other.Tool_abc",
                                 packages + "\\gyan.ffmpeg_Microsoft.Winget.Source_8",
                                 packages + "\\Gyan.FFmpeg.Essentials_x", packages + "\\Gyan.FFmpe"};
    machine.folders[packages + "\\gyan.ffmpeg_Microsoft.Winget.Source_8"] = {
        packages + "\\gyan.ffmpeg_Microsoft.Winget.Source_8\\ffmpeg-7.1-full_build",
        packages + "\\gyan.ffmpeg_Microsoft.Winget.Source_8\\ffmpeg-6.0-full_build"};
    machine.folders[packages + "\\Gyan.FFmpeg.Essentials_x"] = {packages + "\\Gyan.FFmpeg.Essentials_x\\b"};
    machine.executables = {"C:\\Users\\u\\scoop\\shims\\ffmpeg.exe",
                           "C:\\Users\\u\\scoop\\shims\\ffprobe.exe"};
    const FfmpegLocator locator = machine.locator(FfmpegPlatform::Windows);
    EXPECT_EQ(
        locator.searchDirectories(),
        (QStringList{"C:\\Tools", "D:\\Media\\bin", "C:\\Tools\\",
                     "C:\\Users\\u\\AppData\\Local\\Microsoft\\WinGet\\Links",
                     packages + "\\Gyan.FFmpeg.Essentials_x\\b\\bin",
                     packages + "\\gyan.ffmpeg_Microsoft.Winget.Source_8\\ffmpeg-6.0-full_build\\bin",
                     packages + "\\gyan.ffmpeg_Microsoft.Winget.Source_8\\ffmpeg-7.1-full_build\\bin",
                     "C:\\ProgramData\\chocolatey\\bin", "C:\\Users\\u\\scoop\\shims", "C:\\ffmpeg\\bin"}));
    EXPECT_EQ(locator.locate(std::nullopt),
              tools("C:\\Users\\u\\scoop\\shims\\ffmpeg.exe", "C:\\Users\\u\\scoop\\shims\\ffprobe.exe"));
    EXPECT_EQ(machine.tested.first(), QStringLiteral("C:\\Tools\\ffmpeg.exe"));
    // A configured folder in either separator style.
    machine.executables << "E:\\ff\\ffmpeg.exe";
    // The separator that ends the configured folder, backslash or slash, is replaced by a single
    // backslash when the program name is joined on.
    EXPECT_EQ(locator.locate(QStringLiteral("E:\\ff\\"))->ffmpegPath, QStringLiteral("E:\\ff\\ffmpeg.exe"));
    EXPECT_EQ(locator.locate(QStringLiteral("E:\\ff/"))->ffmpegPath, QStringLiteral("E:\\ff\\ffmpeg.exe"));
}

TEST(FfmpegLocatorTest, ArgumentsAreRequired) {
    // The environment and file test functions are both required. The folder lister is left out
    // here, so it is optional.
    EXPECT_THROW(FfmpegLocator(FfmpegPlatform::Linux, {}, [](const QString&) { return true; }),
                 ArgumentNullException);
    EXPECT_THROW(
        FfmpegLocator(FfmpegPlatform::Linux, [](const QString&) { return std::optional<QString>(); }, {}),
        ArgumentNullException);
    EXPECT_THROW(FfmpegLocator::isExecutableFile(QString()), ArgumentNullException);
}

TEST(FfmpegLocatorTest, ExecutableFilesOnDisk) {
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain");
    const QString tool = dir.filePath("tool");
    for (const QString& path : {plain, tool}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The execute bit is set only for others, which shows that one such bit in any class is
    // enough. The plain file has no execute bit and must be rejected.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOther);
    ASSERT_TRUE(QDir(dir.path()).mkdir("ffmpeg"));
    EXPECT_FALSE(FfmpegLocator::isExecutableFile(plain));
    EXPECT_TRUE(FfmpegLocator::isExecutableFile(tool));
    // Folders carry execute bits too, so a folder named ffmpeg must be ruled out by its type and
    // not by its permissions.
    EXPECT_FALSE(FfmpegLocator::isExecutableFile(dir.filePath("ffmpeg")));
    EXPECT_FALSE(FfmpegLocator::isExecutableFile(dir.filePath("missing")));
    EXPECT_EQ(FfmpegLocator::listDirectoriesSafely(dir.path()), QStringList{dir.filePath("ffmpeg")});
    // A missing folder, or a path that is a file, gives an empty list and no exception, so the
    // search can simply move on.
    EXPECT_TRUE(FfmpegLocator::listDirectoriesSafely(dir.filePath("missing")).isEmpty());
    EXPECT_TRUE(FfmpegLocator::listDirectoriesSafely(plain).isEmpty());
}

TEST(FfmpegLocatorTest, RealLookupOnThisMachine) {
    ASSERT_TRUE(QFile::exists("/usr/bin/ffmpeg")) << "ffmpeg is installed by scripts/install-deps";
    test::ScopedEnvironment env("PATH", QByteArray("/usr/bin"));
    EXPECT_EQ(FfmpegLocator::forCurrentSystem().locate(std::nullopt),
              tools("/usr/bin/ffmpeg", "/usr/bin/ffprobe"));

    // A program named ffmpeg in the working folder, with "." first on PATH, is never run.
    QTemporaryDir dir;
    const QString trap = dir.filePath("ffmpeg");
    {
        // The inner block closes the file before its permissions change and before the search, so
        // the script is complete on disk and could really be run.
        QFile file(trap);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
    }
    QFile::setPermissions(trap, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    test::ScopedEnvironment dot("PATH", QByteArray(".:/nonexistent"));
    const auto found = FfmpegLocator::forCurrentSystem().locate(std::nullopt);
    // The working folder belongs to the whole process. It is put back before the result is checked
    // and before QTemporaryDir deletes the folder, so later tests do not start in a folder that is
    // gone.
    QDir::setCurrent(previous);
    EXPECT_EQ(found, tools("/usr/bin/ffmpeg", "/usr/bin/ffprobe"));
}
