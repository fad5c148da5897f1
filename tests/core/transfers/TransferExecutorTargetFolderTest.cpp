#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferTargetException.h"

#include "support/LanguageScope.h"
#include "support/PrivateMountNamespace.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace qb;
using namespace qb::test;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

std::vector<std::string> treeOf(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    std::vector<std::string> names;
    for (const QString& name : found)
        names.push_back(name.toStdString());
    return names;
}

// The local disk, with a step run after a given number of file copies have ended: the
// volume is pulled out between two files, as a user does while a transfer runs.
class PullingLocalFileSystem : public LocalFileSystem {
public:
    std::atomic<int> copiesBeforePull{-1};
    std::function<void()> pull;

    void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
              const CancellationToken& token) override {
        LocalFileSystem::copy(sourcePath, destination, destinationPath, progress, token);
        if (copiesBeforePull.fetch_sub(1) == 1 && pull)
            pull();
    }
};

class TransferExecutorTargetFolderTest : public ::testing::Test {
protected:
    LanguageScope english{"en"};
};

} // namespace

// The folder a transfer writes into, recorded when the transfer was asked for (the
// panel listed it, the conflict question was answered), belongs to a volume that is
// unmounted before the executor runs. Whether it was a folder of the volume (now gone)
// or the volume's root (now the empty mount point on the disk beneath, same path, other
// device), copy and move stop with "The target folder no longer exists", and nothing is
// made or written on the disk beneath the mount point; the sources stay.
TEST_F(TransferExecutorTargetFolderTest, AVolumeUnmountedBeforeTheRunGetsNothingWrittenBeneathIt) {
    if (!inPrivateMountNamespace()) {
        runCurrentTestInPrivateMountNamespace();
        return;
    }
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString source = work.filePath(QStringLiteral("source"));
    writeBytes(source + QStringLiteral("/l1.txt"), "new");
    writeBytes(source + QStringLiteral("/tree/a.txt"), "a");
    writeBytes(source + QStringLiteral("/tree/sub/b.txt"), "b");
    const QString volume = work.filePath(QStringLiteral("media/stick"));
    ASSERT_TRUE(QDir().mkpath(volume));
    const auto local = std::make_shared<LocalFileSystem>();

    const struct {
        const char* name;
        const char* folder; // below the volume's root; "" for the root itself
        TransferOperation operation;
        const char* entry;
    } cases[] = {
        {"copy of a file into a folder of the volume", "/dir", TransferOperation::Copy, "l1.txt"},
        {"move of a file into a folder of the volume", "/dir", TransferOperation::Move, "l1.txt"},
        {"copy of a folder into a folder of the volume", "/dir", TransferOperation::Copy, "tree"},
        {"copy of a file to the volume's root", "", TransferOperation::Copy, "l1.txt"},
        {"move of a file to the volume's root", "", TransferOperation::Move, "l1.txt"},
        {"move of a folder to the volume's root", "", TransferOperation::Move, "tree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        ASSERT_TRUE(mountTmpfs(volume, &error)) << error.toStdString();
        const QString folder = volume + QLatin1String(c.folder);
        writeBytes(folder + QStringLiteral("/l1.txt"), "old");
        const FileProbe listed = FileProbe::of(folder, true);
        ASSERT_EQ(listed.status, FileProbeStatus::Exists);
        ASSERT_TRUE(unmount(volume, &error)) << error.toStdString();

        TransferOptions options;
        options.strategy = CopyConflictStrategy::OverwriteAll;
        options.log = std::make_shared<TransferLog>(work.filePath(QStringLiteral("logs/transfers.log")));
        options.targetFolder = TransferTargetFolder{folder, listed.identity};
        const QString from = source + QLatin1Char('/') + QLatin1String(c.entry);
        const QList<TransferItem> items{
            {local->stat(from, {}), folder + QLatin1Char('/') + QLatin1String(c.entry)}};
        try {
            TransferExecutor::execute(c.operation, local, items, local, options, {}, {});
            ADD_FAILURE() << "the run went on into a folder that is gone";
        } catch (const TransferTargetFolderException& gone) {
            EXPECT_EQ(gone.message(), QStringLiteral("The target folder no longer exists: ") + folder);
        }
        EXPECT_EQ(treeOf(volume), std::vector<std::string>{})
            << "written on the disk beneath the mount point";
        EXPECT_TRUE(QFileInfo::exists(from));
    }
}

// The volume is pulled out while the run goes on, between two of its files: the next
// item, and the next entry of a folder being copied, find the folder gone; the run ends
// there, and the rest is not written to the disk beneath.
TEST_F(TransferExecutorTargetFolderTest, AVolumeUnmountedDuringTheRunStopsItAtTheNextEntry) {
    if (!inPrivateMountNamespace()) {
        runCurrentTestInPrivateMountNamespace();
        return;
    }
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString source = work.filePath(QStringLiteral("source"));
    for (int i = 0; i < 4; ++i)
        writeBytes(source + QStringLiteral("/f%1.txt").arg(i), QByteArray(300000, char('a' + i)));
    for (int i = 0; i < 6; ++i)
        writeBytes(source + QStringLiteral("/tree/sub%1/big.bin").arg(i), QByteArray(300000, char('0' + i)));
    const QString volume = work.filePath(QStringLiteral("media/stick"));
    ASSERT_TRUE(QDir().mkpath(volume));
    const auto local = std::make_shared<PullingLocalFileSystem>();
    local->pull = [&] {
        QString error;
        EXPECT_TRUE(unmount(volume, &error)) << error.toStdString();
    };

    const struct {
        const char* name;
        TransferOperation operation;
        QStringList entries;
    } cases[] = {
        {"copy of four files", TransferOperation::Copy, {"f0.txt", "f1.txt", "f2.txt", "f3.txt"}},
        {"move of four files", TransferOperation::Move, {"f0.txt", "f1.txt", "f2.txt", "f3.txt"}},
        {"copy of a folder", TransferOperation::Copy, {"tree"}},
        {"move of a folder", TransferOperation::Move, {"tree"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        ASSERT_TRUE(mountTmpfs(volume, &error)) << error.toStdString();
        const QString folder = volume + QStringLiteral("/dir");
        ASSERT_TRUE(QDir().mkpath(folder));
        const FileProbe listed = FileProbe::of(folder, true);
        TransferOptions options;
        options.strategy = CopyConflictStrategy::OverwriteAll;
        options.log = std::make_shared<TransferLog>(work.filePath(QStringLiteral("logs/transfers.log")));
        options.targetFolder = TransferTargetFolder{folder, listed.identity};
        QList<TransferItem> items;
        for (const QString& name : c.entries)
            items.append(
                {local->stat(source + QLatin1Char('/') + name, {}), folder + QLatin1Char('/') + name});
        local->copiesBeforePull = 1;
        EXPECT_THROW(TransferExecutor::execute(c.operation, local, items, local, options, {}, {}),
                     TransferTargetFolderException);
        EXPECT_EQ(treeOf(volume), std::vector<std::string>{})
            << "written on the disk beneath the mount point";
        // The first file of a move of files was moved whole before the volume went, and
        // went with it; every other source stays.
        const bool firstMoved = c.operation == TransferOperation::Move && c.entries.size() > 1;
        for (qsizetype i = firstMoved ? 1 : 0; i < c.entries.size(); ++i)
            EXPECT_TRUE(QFileInfo::exists(source + QLatin1Char('/') + c.entries[i]))
                << c.entries[i].toStdString();
    }
}
