// Work folders of opened archives that a process left when it ended: found at the next
// start only when no running process holds them and they hold changes, and written
// back from there.

#include "core/archives/ArchiveWorkFolder.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"

#include "ArchiveTreeSupport.h"
#include "support/LanguageScope.h"
#include "support/PeerProcesses.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>

namespace qb {
namespace {

using test::runPeer;

class ArchiveWorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(work());
        QDir().mkpath(dir.filePath(QStringLiteral("made")));
        test::writeBytes(dir.filePath(QStringLiteral("made/old.txt")), "old\n");
    }
    QString work() const { return dir.filePath(QStringLiteral("work")); }

    QString makeZip(const QByteArray& name) {
        // The peer gets a plain name; the bytes of the real one go by rename(2).
        const QString plain = dir.filePath(QStringLiteral("plain.zip"));
        const test::PeerResult made =
            runPeer(QStringLiteral("zip"), {QStringLiteral("-q"), plain, QStringLiteral("old.txt")},
                    dir.filePath(QStringLiteral("made")));
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        const QByteArray bytes = LocalPath::encode(dir.path()) + '/' + name;
        EXPECT_EQ(::rename(LocalPath::encode(plain).constData(), bytes.constData()), 0);
        return LocalPath::decode(bytes);
    }

    std::shared_ptr<ArchiveFileSystem> open(const QString& archive) {
        return ArchiveFileSystem::open(local, archive, std::nullopt, {}, {}, work());
    }

    QTemporaryDir dir;
    test::LanguageScope english{"en"};
    std::shared_ptr<LocalFileSystem> local = std::make_shared<LocalFileSystem>();
    CancellationToken token;
};

// An archive whose name is no valid UTF-8, changed and then left as a process that ends
// leaves it: while this process or another one holds the folder it is not offered; once
// none does, it is, with where it came from, and adopting it writes the change back.
TEST_F(ArchiveWorkFolderTest, LeftFolderIsOfferedOnlyWhenNoProcessHoldsItAndWritesBack) {
    const QString archive = makeZip(QByteArray("t\xff-\xe9.zip"));
    const auto fs = open(archive);
    fs->createDirectory(QStringLiteral("/made-inside"), token);
    const QString folder = fs->workDirectory();
    // The archive is open here: its folder is live.
    EXPECT_TRUE(ArchiveWorkFolder::findLeft(work()).isEmpty());
    fs->abandon();

    // Another running process holds it (flock(1) on the same lock file).
    {
        QProcess holder;
        test::peer::confine(holder);
        const test::peer::ConfinedStop stop(holder, 0);
        holder.start(QStringLiteral("flock"),
                     {QStringLiteral("-x"), folder + QStringLiteral("/lock"), QStringLiteral("-c"),
                      QStringLiteral("echo held; exec sleep 60")});
        ASSERT_TRUE(holder.waitForReadyRead(10000));
        EXPECT_TRUE(ArchiveWorkFolder::findLeft(work()).isEmpty());
    }

    QList<ArchiveWorkFolder::Left> left = ArchiveWorkFolder::findLeft(work());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].directory, folder);
    ASSERT_TRUE(left[0].origin.has_value());
    EXPECT_EQ(LocalPath::encode(left[0].origin->sourcePath), LocalPath::encode(archive));
    EXPECT_EQ(left[0].origin->formatKey, QStringLiteral("zip"));
    EXPECT_TRUE(left[0].origin->local);
    EXPECT_FALSE(left[0].origin->encrypted);
    // Claimed by this search: a second one, as another instance starting now would run, skips it.
    EXPECT_TRUE(ArchiveWorkFolder::findLeft(work()).isEmpty());

    const auto adopted = ArchiveFileSystem::adopt(left[0], local, token);
    left.clear();
    EXPECT_EQ(test::listTree(*adopted),
              (QStringList{QStringLiteral("made-inside"), QStringLiteral("old.txt")}));
    adopted->close(true, token);
    const QString plain = dir.filePath(QStringLiteral("plain.zip"));
    ASSERT_EQ(::rename(LocalPath::encode(archive).constData(), LocalPath::encode(plain).constData()), 0);
    const test::PeerResult listed = runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z1"), plain});
    EXPECT_TRUE(listed.output.contains("made-inside/")) << listed.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A folder whose archive holds everything goes; one of an earlier version (content but
// no marks) is offered and stays marked for the next start; a folder that is not this
// user's private one, or not named as ours, is never touched.
TEST_F(ArchiveWorkFolderTest, CleanFoldersGoLegacyOnesAreOfferedForeignOnesAreLeftAlone) {
    const auto clean = open(makeZip("clean.zip"));
    const QString cleanFolder = clean->workDirectory();
    clean->abandon();

    const QString legacy = work() + QStringLiteral("/quillbarrow-archive-0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(QDir().mkpath(legacy + QStringLiteral("/content")));
    ::chmod(LocalPath::encode(legacy).constData(), 0700);
    test::writeBytes(legacy + QStringLiteral("/content/precious.txt"), "precious\n");
    const QString open = work() + QStringLiteral("/quillbarrow-archive-fedcba9876543210fedcba9876543210");
    ASSERT_TRUE(QDir().mkpath(open + QStringLiteral("/content")));
    ::chmod(LocalPath::encode(open).constData(), 0755);
    const QString other = work() + QStringLiteral("/quillbarrow-archive-notours");
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/content")));
    ::chmod(LocalPath::encode(other).constData(), 0700);

    {
        const QList<ArchiveWorkFolder::Left> left = ArchiveWorkFolder::findLeft(work());
        ASSERT_EQ(left.size(), 1);
        EXPECT_EQ(left[0].directory, legacy);
        EXPECT_FALSE(left[0].origin.has_value());
    }
    EXPECT_FALSE(QFileInfo::exists(cleanFolder));
    EXPECT_TRUE(QFileInfo::exists(open + QStringLiteral("/content")));
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/content")));
    // Kept for later: offered again, its content untouched.
    const QList<ArchiveWorkFolder::Left> again = ArchiveWorkFolder::findLeft(work());
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].directory, legacy);
    EXPECT_EQ(test::readBytes(legacy + QStringLiteral("/content/precious.txt")), QByteArray("precious\n"));
}

// A commit clears the mark: a folder whose last change reached the archive is no left
// change, even while the archive stays open.
TEST_F(ArchiveWorkFolderTest, WriteBackClearsTheUnsavedMark) {
    const QString archive = makeZip("t.zip");
    const auto fs = open(archive);
    EXPECT_FALSE(ArchiveWorkFolder::hasUnsaved(fs->workDirectory()));
    fs->writeFile(QStringLiteral("/new.txt"), "new\n", {}, token);
    EXPECT_TRUE(ArchiveWorkFolder::hasUnsaved(fs->workDirectory()));
    fs->writeBack(token);
    EXPECT_FALSE(fs->isClosed());
    EXPECT_FALSE(ArchiveWorkFolder::hasUnsaved(fs->workDirectory()));
    EXPECT_EQ(
        runPeer(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, QStringLiteral("new.txt")}).output,
        QByteArray("new\n"));
    fs->close(true, token);
}

} // namespace
} // namespace qb
