#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"

#include "support/LanguageScope.h"
#include "support/ToolOutput.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace qb;
using namespace qb::test;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

dev_t deviceOf(const QString& path) {
    struct ::stat st {};
    ::stat(LocalPath::encode(path).constData(), &st);
    return st.st_dev;
}

// chattr on a path; false (with why) where the file system keeps no such attribute.
bool chattr(const QString& flag, const QString& path, QString* why = nullptr) {
    return toolOutput(QStringLiteral("chattr"), {flag, path}, why).has_value();
}

using Names = std::vector<std::string>;

Names sorted(QStringList names) {
    names.sort();
    Names result;
    for (const QString& name : names)
        result.push_back(name.toStdString());
    return result;
}

Names failedSources(const CopyExecutionResult& result) {
    QStringList sources;
    for (const FailedTransfer& failure : result.failedFiles)
        sources.append(failure.sourcePath);
    return sorted(sources);
}

// Everything below a folder, relative to it, sorted.
Names treeOf(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    return sorted(found);
}

class TransferExecutorMoveRefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        options.log = std::make_shared<TransferLog>(work.filePath(QStringLiteral("logs/transfers.log")));
        options.strategy = CopyConflictStrategy::OverwriteAll;
    }
    CopyExecutionResult move(const QString& source, const QString& destination) {
        return TransferExecutor::execute(TransferOperation::Move, local,
                                         {{local->stat(source, {}), destination}}, local, options, {}, {});
    }

    LanguageScope english{"en"};
    QTemporaryDir work;
    TransferOptions options;
    std::shared_ptr<LocalFileSystem> local = std::make_shared<LocalFileSystem>();
};

} // namespace

// On one volume a move is a rename. When the file system refuses it for any reason but
// the other volume (an immutable file or folder), the move fails and nothing of it is
// copied into the target: the copy and the delete it used to fall back to left the file
// in both places.
TEST_F(TransferExecutorMoveRefusalTest, ARenameRefusedOnOneVolumeFailsTheMoveAndCopiesNothing) {
    const QString source = work.filePath(QStringLiteral("source"));
    const QString target = work.filePath(QStringLiteral("target"));
    writeBytes(source + QStringLiteral("/locked.txt"), "locked");
    writeBytes(source + QStringLiteral("/sealed/inside.txt"), "inside");
    QDir().mkpath(target);
    const auto unlock = qScopeGuard([&] {
        chattr(QStringLiteral("-i"), source + QStringLiteral("/locked.txt"));
        chattr(QStringLiteral("-i"), source + QStringLiteral("/sealed"));
    });
    QString why;
    if (!chattr(QStringLiteral("+i"), source + QStringLiteral("/locked.txt"), &why) ||
        !chattr(QStringLiteral("+i"), source + QStringLiteral("/sealed"), &why))
        GTEST_SKIP() << "no immutable files here: " << why.toStdString();
    const struct {
        const char* name;
        const char* entry;
    } cases[] = {{"an immutable file", "locked.txt"}, {"an immutable folder", "sealed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString from = source + QLatin1Char('/') + QLatin1String(c.entry);
        const CopyExecutionResult result = move(from, target + QLatin1Char('/') + QLatin1String(c.entry));
        EXPECT_EQ(failedSources(result), sorted({from})) << result.toString().toStdString();
        EXPECT_EQ(result.copiedItems(), 0);
        EXPECT_TRUE(QFileInfo::exists(from));
    }
    EXPECT_EQ(treeOf(target), Names{}) << "the refused move left copies in the target";
    EXPECT_EQ(treeOf(source), (Names{"locked.txt", "sealed", "sealed/inside.txt"}));
}

// The same refusal from a sticky folder: a user may not move another user's file out of
// it, though the user may read the file and write the target.
TEST_F(TransferExecutorMoveRefusalTest, ARenameRefusedByAStickyFolderFailsTheMoveAndCopiesNothing) {
    const QByteArray fixture = qgetenv("QB_TEST_STICKY_FIXTURE");
    if (::geteuid() == 0) {
        // Made as root, moved by the user nobody.
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        const QString sticky = base.filePath(QStringLiteral("shared"));
        const QString target = base.filePath(QStringLiteral("mine"));
        writeBytes(sticky + QStringLiteral("/theirs.txt"), "theirs");
        ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
        qputenv("QB_TEST_STICKY_FIXTURE", QFile::encodeName(base.path()));
        const auto unset = qScopeGuard([] { qunsetenv("QB_TEST_STICKY_FIXTURE"); });
        runCurrentTestUnprivileged();
        EXPECT_EQ(treeOf(target), Names{}) << "the refused move left a copy in the target";
        EXPECT_TRUE(QFileInfo::exists(sticky + QStringLiteral("/theirs.txt")));
        return;
    }
    ASSERT_FALSE(fixture.isEmpty()) << "run as root, which makes the folders";
    const QString base = QFile::decodeName(fixture);
    const QString from = base + QStringLiteral("/shared/theirs.txt");
    const QString to = base + QStringLiteral("/mine/theirs.txt");
    const CopyExecutionResult result = move(from, to);
    EXPECT_EQ(failedSources(result), sorted({from})) << result.toString().toStdString();
    EXPECT_EQ(result.copiedItems(), 0);
    EXPECT_FALSE(QFileInfo::exists(to));
    EXPECT_TRUE(QFileInfo::exists(from));
}

// Across volumes a move copies, then removes what it copied once its whole item went
// without a failure. What a failure leaves in both places is listed, each with why, so
// that no file is taken for moved while it is still in the source as well.
TEST_F(TransferExecutorMoveRefusalTest, WhatAMoveToAnotherVolumeLeavesInBothPlacesIsListed) {
    QTemporaryDir other(QStringLiteral("/dev/shm/qb-move-XXXXXX"));
    if (!other.isValid() || deviceOf(other.path()) == deviceOf(work.path()))
        GTEST_SKIP() << "/dev/shm is not a separate device here";
    const QString keptText = Loc::tr(QStringLiteral("error.move_source_kept"));

    // A folder with one file the move cannot take: the rest is copied, and stays.
    const QString folder = work.filePath(QStringLiteral("folder"));
    writeBytes(folder + QStringLiteral("/a.txt"), "a");
    writeBytes(folder + QStringLiteral("/sub/b.txt"), "b");
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0644), 0);
    const QString folderCopy = other.filePath(QStringLiteral("folder"));
    const CopyExecutionResult partial = move(folder, folderCopy);
    ASSERT_EQ(failedSources(partial),
              sorted({folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/pipe"),
                      folder + QStringLiteral("/sub/b.txt")}))
        << partial.toString().toStdString();
    for (const FailedTransfer& failure : partial.failedFiles) {
        if (failure.sourcePath.endsWith(QStringLiteral("/pipe")))
            EXPECT_EQ(failure.error, Loc::tr(QStringLiteral("error.special_file_skipped")));
        else
            EXPECT_EQ(failure.error, keptText) << failure.sourcePath.toStdString();
    }
    EXPECT_EQ(partial.copiedFiles, 2) << "a.txt and b.txt reached the target";
    EXPECT_EQ(treeOf(folder), (Names{"a.txt", "pipe", "sub", "sub/b.txt"}));
    EXPECT_EQ(treeOf(folderCopy), (Names{"a.txt", "sub", "sub/b.txt"}));

    // A file copied whose source cannot be removed: in both places, and said so.
    const QString locked = work.filePath(QStringLiteral("locked.txt"));
    writeBytes(locked, "locked");
    const auto unlock = qScopeGuard([&] { chattr(QStringLiteral("-i"), locked); });
    QString why;
    if (!chattr(QStringLiteral("+i"), locked, &why))
        GTEST_SKIP() << "no immutable files here: " << why.toStdString();
    const CopyExecutionResult stuck = move(locked, other.filePath(QStringLiteral("locked.txt")));
    ASSERT_EQ(failedSources(stuck), sorted({locked})) << stuck.toString().toStdString();
    EXPECT_TRUE(stuck.failedFiles[0].error.startsWith(
        Loc::tr(QStringLiteral("error.move_source_not_removed"), {{QStringLiteral("error"), QString()}})))
        << stuck.failedFiles[0].error.toStdString();
    EXPECT_EQ(stuck.copiedFiles, 0);
    EXPECT_TRUE(QFileInfo::exists(locked));
    EXPECT_TRUE(QFileInfo::exists(other.filePath(QStringLiteral("locked.txt"))));
}
