/*
 * Checks the arithmetic that turns a file count, a directory count and a byte total into the size
 * of a disc image, and the directory walk that gathers those three numbers. The formula is tested
 * on its own first. The later tests reach it through a scripted file system whose listings come
 * from a table, or through a real temporary directory where a symbolic link matters. Both file
 * system classes record the paths they are asked for, so a test can prove what was walked and in
 * which order.
 */
#include "core/burning/DiscImageSize.h"
#include "core/Exception.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unistd.h>

namespace qb {
namespace {

// The size is taken as given, even a negative one, which the depth-first test uses to show that
// such a size adds nothing.
FileEntry fileEntry(const QString& parent, const QString& name, qint64 size) {
    FileEntry entry;
    entry.name = name;
    entry.path = parent + QLatin1Char('/') + name;
    entry.size = size;
    entry.fileType = FileType::File;
    return entry;
}

FileEntry directoryEntry(const QString& parent, const QString& name) {
    FileEntry entry = fileEntry(parent, name, 0);
    entry.fileType = FileType::Directory;
    return entry;
}

// Answers listings from a table, so sizes need no real bytes; records what it lists.
class ScriptedFileSystem : public test::MemoryFileSystem {
public:
    using IFileSystem::list;
    // A path without a row here yields an empty list, so an unknown directory acts as an empty one
    // and not as an error.
    QHash<QString, QList<FileEntry>> listings;
    QStringList listed;

    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
        // The walk has to ask for hidden entries, or their bytes would be missing from the
        // estimate.
        EXPECT_TRUE(showHidden);
        // Throws before the path is recorded, so a cancelled call leaves no trace in the record.
        token.throwIfCancelled();
        listed << path;
        return listings.value(path);
    }
};

// The local file system, counting the directories it is asked to list.
class CountingLocalFileSystem : public LocalFileSystem {
public:
    using IFileSystem::list;
    QStringList listed;

    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
        listed << path;
        return LocalFileSystem::list(path, showHidden, token);
    }
};

// Sizes step in sectors of 2,048 bytes. An empty image takes 701: a base of 700 and one from the
// block term. One file of one byte gives 706, so it costs one sector of data and four more for the
// file.
TEST(DiscImageSizeTest, SectorFormula) {
    EXPECT_EQ(DiscImageSize::dataSectors(0), 0);
    EXPECT_EQ(DiscImageSize::dataSectors(-7), 0);
    EXPECT_EQ(DiscImageSize::dataSectors(1), 1);
    EXPECT_EQ(DiscImageSize::dataSectors(2048), 1);
    EXPECT_EQ(DiscImageSize::dataSectors(2049), 2);
    EXPECT_EQ(DiscImageSize::imageBytesFor(0, 0, 0), 1435648);
    EXPECT_EQ(DiscImageSize::imageBytesFor(1, 0, 1), 1445888);
    EXPECT_EQ(DiscImageSize::imageBytesFor(1000, 10, 100000000), 109758464);
    // s = 16,384 and 16,385: the block term steps once the first block is full.
    EXPECT_EQ(DiscImageSize::imageBytesFor(0, 0, (16384 - 700) * 2048LL), 16385 * 2048LL);
    // 16,385 sectors start a second block of 16,384, so the block term adds 2 and the image takes
    // 16,387.
    EXPECT_EQ(DiscImageSize::imageBytesFor(0, 0, (16385 - 700) * 2048LL), 16387 * 2048LL);
}

TEST(DiscImageSizeTest, EmptyDirectoryAndOneByte) {
    ScriptedFileSystem fs;
    const DiscImageEstimate empty = DiscImageSize::estimateDirectory(fs, QStringLiteral("/t"), {}, {});
    EXPECT_EQ(empty, (DiscImageEstimate{0, 0, 0, 1435648}));
    fs.listings[QStringLiteral("/t")] = {fileEntry(QStringLiteral("/t"), QStringLiteral("a"), 1)};
    const DiscImageEstimate one = DiscImageSize::estimateDirectory(fs, QStringLiteral("/t"), {}, {});
    EXPECT_EQ(one, (DiscImageEstimate{1, 0, 1, 1445888}));
}

TEST(DiscImageSizeTest, ThousandFilesInTenDirectories) {
    ScriptedFileSystem fs;
    QList<FileEntry> top;
    for (int d = 0; d < 10; ++d) {
        const QString name = QStringLiteral("d%1").arg(d);
        top << directoryEntry(QStringLiteral("/t"), name);
        QList<FileEntry> files;
        for (int f = 0; f < 100; ++f)
            files << fileEntry(QStringLiteral("/t/") + name, QStringLiteral("f%1").arg(f), 100000);
        fs.listings[QStringLiteral("/t/") + name] = files;
    }
    fs.listings[QStringLiteral("/t")] = top;
    const DiscImageEstimate estimate = DiscImageSize::estimateDirectory(fs, QStringLiteral("/t"), {}, {});
    // The formula sees only totals: 100,000,000 bytes round up once to 48,829 sectors, not file by
    // file, within an image of 53,593.
    EXPECT_EQ(estimate, (DiscImageEstimate{1000, 10, 100000000, 109758464}));
}

TEST(DiscImageSizeTest, DepthFirstOneReportPerDirectoryAndDotsBelowTop) {
    ScriptedFileSystem fs;
    fs.listings[QStringLiteral("/t")] = {directoryEntry(QStringLiteral("/t"), QStringLiteral("a")),
                                         directoryEntry(QStringLiteral("/t"), QStringLiteral("b")),
                                         directoryEntry(QStringLiteral("/t"), QStringLiteral("c"))};
    fs.listings[QStringLiteral("/t/c")] = {directoryEntry(QStringLiteral("/t/c"), QStringLiteral(".")),
                                           directoryEntry(QStringLiteral("/t/c"), QStringLiteral("..")),
                                           fileEntry(QStringLiteral("/t/c"), QStringLiteral("neg"), -40)};
    QList<DiscImageEstimate> reports;
    const DiscImageEstimate result = DiscImageSize::estimateDirectory(
        fs, QStringLiteral("/t"), [&](const DiscImageEstimate& e) { reports << e; }, {});
    // Four directories are listed but only three reports arrive: the top listing gives none of its
    // own.
    ASSERT_EQ(reports.size(), 3);
    // The directory found last is listed first, as from a stack, so c comes before b and a.
    EXPECT_EQ(fs.listed, (QStringList{"/t", "/t/c", "/t/b", "/t/a"}));
    EXPECT_EQ(reports.at(0).files, 1);
    // Directories count when their parent is listed, so the first report, made after c, already
    // holds all three. The two dot entries add no directory, and the size of -40 counts as 0.
    EXPECT_EQ(reports.at(0).imageBytes, DiscImageSize::imageBytesFor(1, 3, 0));
    EXPECT_EQ(result, (DiscImageEstimate{1, 3, 0, DiscImageSize::imageBytesFor(1, 3, 0)}));
}

TEST(DiscImageSizeTest, DotNamesGivenDirectlyAreCounted) {
    ScriptedFileSystem fs;
    // The dot names are skipped only in listings. Entries handed in by the caller are taken as
    // they are, so both files count.
    const QList<FileEntry> given = {fileEntry(QStringLiteral("/t"), QStringLiteral(".."), 5),
                                    fileEntry(QStringLiteral("/t"), QStringLiteral("."), 5)};
    const DiscImageEstimate estimate = DiscImageSize::estimate(fs, given, {}, {});
    EXPECT_EQ(estimate.files, 2);
    EXPECT_EQ(estimate.dataBytes, 10);
}

TEST(DiscImageSizeTest, CancellationBeforeAListing) {
    ScriptedFileSystem fs;
    fs.listings[QStringLiteral("/t")] = {directoryEntry(QStringLiteral("/t"), QStringLiteral("a"))};
    CancellationSource source;
    source.cancel();
    EXPECT_THROW(DiscImageSize::estimate(fs, fs.listings[QStringLiteral("/t")], {}, source.token()),
                 OperationCanceled);
    EXPECT_TRUE(fs.listed.isEmpty());
}

TEST(DiscImageSizeTest, LinkToRootCountsAsFileAndIsNeverListed) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.path();
    const QString sub = root + QStringLiteral("/sub");
    ASSERT_EQ(::mkdir(LocalPath::encode(sub).constData(), 0700), 0);
    const QString link = sub + QStringLiteral("/root-link");
    ASSERT_EQ(::symlink("/", LocalPath::encode(link).constData()), 0);

    LocalFileSystem plain;
    // Stays at -1 if the link is not in the listing, which the assertion after the loop catches.
    qint64 listedSize = -1;
    for (const FileEntry& entry : plain.list(sub, true, {}))
        if (entry.name == QStringLiteral("root-link"))
            listedSize = entry.size;
    ASSERT_GE(listedSize, 0);

    CountingLocalFileSystem fs;
    const DiscImageEstimate estimate = DiscImageSize::estimateDirectory(fs, root, {}, {});
    // Following the link would put "/" in this record and send the walk through the whole file
    // system.
    EXPECT_EQ(fs.listed, (QStringList{root, sub}));
    EXPECT_EQ(estimate.files, 1);
    EXPECT_EQ(estimate.directories, 1);
    EXPECT_EQ(estimate.dataBytes, listedSize);
    // The plain local file system takes its leaner listing, which must not follow it either.
    const DiscImageEstimate lean = DiscImageSize::estimateDirectory(plain, root, {}, {});
    EXPECT_EQ(lean.files, 1);
    EXPECT_EQ(lean.directories, 1);
    EXPECT_EQ(lean.dataBytes, listedSize);
}

} // namespace
} // namespace qb
