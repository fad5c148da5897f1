// Copies and moves into an archive opened as a file system: what the run reports as
// done must be in the archive file when the run returns, and a move's sources go only
// once the archive file on the disk holds them.

#include "core/archives/ArchiveFileSystem.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"

#include "../archives/ArchiveTestSupport.h"
#include "support/LanguageScope.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::runPeer;

// The entries of the archive file as its own tool lists them, directories without
// their trailing slash.
QStringList peerNames(const QString& archive) {
    const bool zip = archive.endsWith(QLatin1String(".zip"));
    const test::PeerResult listed = zip ? runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive})
                                        : runPeer(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive});
    QStringList names;
    for (const QByteArray& line : listed.output.split('\n')) {
        QString name = QString::fromUtf8(line).trimmed();
        while (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (!name.isEmpty())
            names.append(name);
    }
    names.sort();
    return names;
}

QByteArray peerContent(const QString& archive, const QString& entry) {
    if (archive.endsWith(QLatin1String(".zip")))
        return runPeer(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry}).output;
    return runPeer(QStringLiteral("tar"), {QStringLiteral("-xzOf"), archive, entry}).output;
}

// The local disk as a move's source: at each removal it notes whether the archive file
// already held the removed file, as its own tool reads it from the disk then.
class WatchedSource : public LocalFileSystem {
public:
    QString archive;
    QString root;
    QStringList removed;
    QStringList removedBeforeStored;

    void deletePath(const QString& path, const CancellationToken& token) override {
        const QString entry = path.mid(root.size() + 1);
        const bool isFile = QFileInfo(path).isFile();
        if (isFile) {
            const QByteArray expected = test::readBytes(path);
            if (!peerNames(archive).contains(entry) || peerContent(archive, entry) != expected)
                removedBeforeStored.append(entry);
        } else if (!peerNames(archive).contains(entry)) {
            removedBeforeStored.append(entry);
        }
        removed.append(entry);
        LocalFileSystem::deletePath(path, token);
    }
};

class TransferIntoArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(path(QStringLiteral("work")));
        QDir().mkpath(path(QStringLiteral("src/folder/deeper")));
        QDir().mkpath(path(QStringLiteral("made")));
        test::writeBytes(path(QStringLiteral("made/old.txt")), "already there\n");
        test::writeBytes(path(QStringLiteral("src/precious.txt")), "precious bytes\n");
        test::writeBytes(path(QStringLiteral("src/folder/one.txt")), "one\n");
        test::writeBytes(path(QStringLiteral("src/folder/deeper/two.bin")),
                         test::pseudoRandomBytes(70000, 7));
        source->root = path(QStringLiteral("src"));
        log = std::make_shared<TransferLog>(path(QStringLiteral("logs/transfers.log")));
        options.log = log;
        options.strategy = CopyConflictStrategy::OverwriteAll;
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // An archive of made/ by the peer tool, in the given format.
    QString makeArchive(const QString& name) {
        const QString archive = path(name);
        const test::PeerResult made =
            name.endsWith(QLatin1String(".zip"))
                ? runPeer(QStringLiteral("zip"),
                          {QStringLiteral("-q"), QStringLiteral("-r"), archive, QStringLiteral(".")},
                          path(QStringLiteral("made")))
                : runPeer(QStringLiteral("tar"), {QStringLiteral("-czf"), archive, QStringLiteral("-C"),
                                                  path(QStringLiteral("made")), QStringLiteral("old.txt")});
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        return archive;
    }

    std::shared_ptr<ArchiveFileSystem> open(const FileSystemPtr& from, const QString& archive) {
        return ArchiveFileSystem::open(from, archive, std::nullopt, {}, {}, path(QStringLiteral("work")));
    }

    QList<TransferItem> items(const QStringList& names, const QString& targetDirectory) {
        QList<TransferItem> list;
        for (const QString& name : names)
            list.append(TransferItem{source->stat(path(QStringLiteral("src/") + name), token),
                                     targetDirectory + name});
        return list;
    }

    QTemporaryDir dir;
    test::LanguageScope english{"en"};
    std::shared_ptr<WatchedSource> source = std::make_shared<WatchedSource>();
    std::shared_ptr<TransferLog> log;
    TransferOptions options;
    CancellationToken token;
};

} // namespace

// A file and a tree moved into a zip and into a tar.gz: each source goes only after the
// archive file on the disk holds it, and the archive stays open with nothing unsaved.
TEST_F(TransferIntoArchiveTest, MoveRemovesSourcesOnlyOnceTheArchiveFileHoldsThem) {
    for (const QString& name : {QStringLiteral("t.zip"), QStringLiteral("t.tar.gz")}) {
        SCOPED_TRACE(name.toStdString());
        const QString archive = makeArchive(name);
        source->archive = archive;
        const auto fs = open(source, archive);
        const CopyExecutionResult result = TransferExecutor::execute(
            TransferOperation::Move, source,
            items({QStringLiteral("precious.txt"), QStringLiteral("folder")}, "/"), fs, options, {}, token);
        EXPECT_TRUE(result.failedFiles.isEmpty()) << result.toString().toStdString();
        EXPECT_EQ(result.copiedFiles, 3);
        EXPECT_TRUE(source->removedBeforeStored.isEmpty())
            << source->removedBeforeStored.join(' ').toStdString();
        EXPECT_TRUE(source->removed.contains(QStringLiteral("precious.txt")));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("src/precious.txt"))));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("src/folder"))));
        EXPECT_EQ(peerContent(archive, QStringLiteral("precious.txt")), QByteArray("precious bytes\n"));
        EXPECT_EQ(peerContent(archive, QStringLiteral("folder/deeper/two.bin")),
                  test::pseudoRandomBytes(70000, 7));
        EXPECT_EQ(peerContent(archive, QStringLiteral("old.txt")), QByteArray("already there\n"));
        EXPECT_FALSE(fs->isClosed());
        EXPECT_FALSE(fs->isChanged());
        EXPECT_FALSE(ArchiveWorkFolder::hasUnsaved(fs->workDirectory()));
        fs->close(true, token);
        // The next round starts from the same sources.
        SetUp();
        source->removed.clear();
    }
}

// Into a zip inside a zip: the outer file on the disk must hold the inner one holding
// the moved file before the source goes.
TEST_F(TransferIntoArchiveTest, MoveIntoANestedArchiveWaitsForTheOutermostFile) {
    const QString inner = makeArchive(QStringLiteral("inner.zip"));
    ASSERT_TRUE(QFile::rename(inner, path(QStringLiteral("made/inner.zip"))));
    const QString outer = makeArchive(QStringLiteral("outer.zip"));
    const auto outerFs = open(std::make_shared<LocalFileSystem>(), outer);
    const auto innerFs = open(outerFs, QStringLiteral("/inner.zip"));

    struct NestedWatch : LocalFileSystem {
        QString outer;
        QString scratch;
        bool storedFirst = false;
        void deletePath(const QString& path, const CancellationToken& token) override {
            const QString innerCopy = scratch + QStringLiteral("/inner-now.zip");
            test::writeBytes(innerCopy, peerContent(outer, QStringLiteral("inner.zip")));
            storedFirst =
                peerContent(innerCopy, QStringLiteral("precious.txt")) == QByteArray("precious bytes\n");
            LocalFileSystem::deletePath(path, token);
        }
    };
    auto watch = std::make_shared<NestedWatch>();
    watch->outer = outer;
    watch->scratch = path(QStringLiteral("work"));
    const QString precious = path(QStringLiteral("src/precious.txt"));
    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Move, watch,
        {TransferItem{watch->stat(precious, token), QStringLiteral("/precious.txt")}}, innerFs, options, {},
        token);
    EXPECT_TRUE(result.failedFiles.isEmpty()) << result.toString().toStdString();
    EXPECT_TRUE(watch->storedFirst);
    EXPECT_FALSE(QFileInfo::exists(precious));
    EXPECT_FALSE(innerFs->isChanged());
    EXPECT_FALSE(outerFs->isChanged());
    innerFs->close(true, token);
    outerFs->close(true, token);
}

// A copy reaches the archive file when the run returns, not only when the archive is left.
TEST_F(TransferIntoArchiveTest, CopyIsInTheArchiveFileWhenTheRunReturns) {
    const QString archive = makeArchive(QStringLiteral("t.zip"));
    const auto fs = open(std::make_shared<LocalFileSystem>(), archive);
    const CopyExecutionResult result =
        TransferExecutor::execute(TransferOperation::Copy, source,
                                  items({QStringLiteral("precious.txt")}, "/"), fs, options, {}, token);
    EXPECT_EQ(result.copiedFiles, 1);
    EXPECT_EQ(peerContent(archive, QStringLiteral("precious.txt")), QByteArray("precious bytes\n"));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("src/precious.txt"))));
    EXPECT_FALSE(fs->isChanged());
    fs->close(true, token);
}

// Write-backs that fail for real: a gzip that cannot hold two files, and an archive
// whose place on the disk became a folder meanwhile. Every source stays, the items are
// reported failed with the archive's save message, nothing counts as moved, and the
// archive stays open with its changes for a later try.
TEST_F(TransferIntoArchiveTest, AFailedWriteBackKeepsEverySourceAndReportsIt) {
    struct Case {
        QString name;
        std::function<QString()> make;
        std::function<void(const QString&)> breakIt;
        QString expected;
    };
    const QList<Case> cases{
        {QStringLiteral("gzip holding two files"),
         [&] {
             const QString plain = path(QStringLiteral("notes.txt"));
             test::writeBytes(plain, "notes\n");
             EXPECT_EQ(runPeer(QStringLiteral("gzip"), {QStringLiteral("-f"), plain}).exitCode, 0);
             return plain + QStringLiteral(".gz");
         },
         [](const QString&) {}, QStringLiteral("A GZIP archive can contain only one file.")},
        {QStringLiteral("archive replaced by a folder"), [&] { return makeArchive(QStringLiteral("t.zip")); },
         [](const QString& archive) {
             ASSERT_TRUE(QFile::remove(archive));
             ASSERT_TRUE(QDir().mkpath(archive + QStringLiteral("/inside")));
         },
         QStringLiteral("Could not save changes to the archive t.zip.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString archive = c.make();
        const auto fs = open(std::make_shared<LocalFileSystem>(), archive);
        c.breakIt(archive);
        const CopyExecutionResult result = TransferExecutor::execute(
            TransferOperation::Move, source,
            items({QStringLiteral("precious.txt"), QStringLiteral("folder")}, "/"), fs, options, {}, token);
        EXPECT_TRUE(source->removed.isEmpty()) << source->removed.join(' ').toStdString();
        EXPECT_EQ(test::readBytes(path(QStringLiteral("src/precious.txt"))), QByteArray("precious bytes\n"));
        EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("src/folder/deeper/two.bin"))));
        EXPECT_EQ(result.copiedItems(), 0);
        ASSERT_EQ(result.failedFiles.size(), 2) << result.toString().toStdString();
        EXPECT_EQ(result.failedFiles[0].sourcePath, path(QStringLiteral("src/precious.txt")));
        for (const FailedTransfer& failed : result.failedFiles) {
            EXPECT_TRUE(failed.error.contains(QStringLiteral("Could not save changes to the archive")))
                << failed.error.toStdString();
            EXPECT_TRUE(failed.error.contains(c.expected)) << failed.error.toStdString();
        }
        EXPECT_TRUE(fs->isChanged());
        EXPECT_FALSE(fs->isClosed());
        EXPECT_TRUE(ArchiveWorkFolder::hasUnsaved(fs->workDirectory()));
        fs->cleanup();
        source->removed.clear();
    }
}

} // namespace qb
