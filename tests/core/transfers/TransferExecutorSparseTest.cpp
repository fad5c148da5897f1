/*
 * Creates files with holes, copies them by several routes and checks that each copy has the same
 * bytes without filling the holes on disk. makeSparse writes a file from a list of data pieces,
 * and layoutOf reads back its length, allocation and data stretches. Two tests, one calling
 * LocalFileSystem::copy directly and one going through TransferExecutor, pass source, copy and
 * collected progress to expectKeptHoles, which also measures against cp. The cancellation test
 * looks at what is left in the target folder, and the tar test applies its own length, content and
 * allocation checks. The tests run the external tools cp, tar and bsdtar.
 */
#include "core/Exception.h"
#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/archives/ArchiveFormats.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/transfers/TransferExecutor.h"

#include "support/ToolOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qb;
using namespace qb::test;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// One stretch of data in a sparse file: where it starts and how long it is.
struct Piece {
    qint64 offset;
    qint64 length;
};

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// A file of the given apparent length holding only the pieces, each filled with bytes
// that tell their offset; everything else is a hole.
void makeSparse(const QString& path, qint64 length, const QList<Piece>& pieces) {
    // O_TRUNC drops the data of an earlier file at this path. Without it, a test that reuses one
    // name for several shapes would find old bytes where the new shape has a hole.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    for (const Piece& piece : pieces) {
        QByteArray bytes(piece.length, Qt::Uninitialized);
        // The letter changes every 4096 bytes of file offset, so data copied to the wrong block
        // shows up as different content. A piece at 40 MiB starts in block 10240, and 10240 % 26
        // is 22, which gives 'w'; its second block gets 'x'.
        for (qint64 i = 0; i < piece.length; ++i)
            bytes[i] = char('a' + ((piece.offset + i) / 4096) % 26);
        // pwrite at an offset past the current end leaves the skipped range unwritten, and that is
        // what makes the holes before and between pieces.
        ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), piece.offset), piece.length);
    }
    // Extends the file to its full length without writing, which makes the hole after the last
    // piece. With no pieces at all, the whole file is a hole.
    ASSERT_EQ(::ftruncate(fd, length), 0);
    ASSERT_EQ(::close(fd), 0);
}

// Both sizes stay at -1 when the file could not be opened, which tells that case apart from an
// empty file with length 0.
struct Layout {
    qint64 length = -1;
    qint64 allocated = -1;
    // The data stretches as SEEK_DATA and SEEK_HOLE find them.
    QList<std::pair<qint64, qint64>> data;
};

// Walks the file by asking in turn for the next data and the next hole. Each pair holds start and
// end, not start and length as in Piece: 4 KiB of data at both ends of a 64 MiB file gives {0,
// 4096} and {67104768, 67108864} where the file system tracks holes in 4 KiB blocks.
Layout layoutOf(const QString& path) {
    Layout layout;
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return layout;
    struct ::stat st {};
    ::fstat(fd, &st);
    layout.length = st.st_size;
    // st_blocks counts units of 512 bytes whatever the block size of the file system is.
    layout.allocated = qint64(st.st_blocks) * 512;
    off_t at = 0;
    while (at < st.st_size) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        // SEEK_DATA fails when no data follows the offset, so a file that ends in a hole leaves
        // the loop here.
        if (data < 0)
            break;
        // The end of a file counts as a hole, so data reaching up to the end yields the file
        // length here and the loop condition then stops the walk.
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        layout.data.append({data, hole});
        at = hole;
    }
    ::close(fd);
    return layout;
}

// Holes read back as zero bytes, so comparing two results also covers the ranges that were never
// written.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the system's own copy allocates for the same file.
qint64 allocatedByCp(const QString& source, const QString& scratch) {
    QString error;
    if (!toolOutput(QStringLiteral("cp"), {QStringLiteral("--sparse=auto"), source, scratch}, &error)) {
        ADD_FAILURE() << "cp: " << error.toStdString();
        return -1;
    }
    // Measured before the scratch file is removed, since the layout is read from the file itself.
    const qint64 allocated = layoutOf(scratch).allocated;
    QFile::remove(scratch);
    return allocated;
}

struct Shape {
    const char* name;
    qint64 length;
    QList<Piece> pieces;
};

// Offsets and lengths are multiples of 4 KiB, and pieces are in ascending order within the length.
// A new shape should keep its data well below 1 MiB, the limit in expectKeptHoles; the largest
// here holds 84 KiB.
const Shape shapes[] = {
    {"data at both ends", 64 * MiB, {{0, 4 * KiB}, {64 * MiB - 4 * KiB, 4 * KiB}}},
    {"ends in a hole", 64 * MiB, {{0, 8 * KiB}}},
    {"begins with a hole", 64 * MiB, {{40 * MiB, 8 * KiB}}},
    {"only a hole", 16 * MiB, {}},
    {"many small stretches",
     24 * MiB,
     {{0, 4 * KiB}, {1 * MiB, 12 * KiB}, {9 * MiB, 4 * KiB}, {20 * MiB, 64 * KiB}}},
};

class TransferExecutorSparseTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // The copy keeps every byte and every hole, allocates no more than cp does, and its
    // progress runs on to the whole length.
    void expectKeptHoles(const QString& source, const QString& copy, const QList<BytesProgress>& reports) {
        const Layout original = layoutOf(source);
        const Layout copied = layoutOf(copy);
        EXPECT_EQ(copied.length, original.length);
        // Compared inside EXPECT_TRUE so that a failure does not print both contents, which can be
        // 64 MiB each.
        EXPECT_TRUE(contentOf(copy) == contentOf(source)) << "the bytes differ";
        EXPECT_EQ(copied.data, original.data) << "the data stretches differ";
        const qint64 byCp = allocatedByCp(source, path(QStringLiteral("cp-copy")));
        EXPECT_LE(copied.allocated, byCp) << "allocated " << copied.allocated << " bytes, cp " << byCp;
        // A fixed limit besides cp's figure: it still catches filled holes if cp itself were to
        // allocate the full length.
        EXPECT_LT(copied.allocated, 1 * MiB);
        if (original.length > 0) {
            // Stops here on an empty list, because last() below needs at least one element.
            ASSERT_FALSE(reports.isEmpty());
            // Holes must count as transferred too: 8 KiB of data in a 64 MiB file still has to end
            // at 67108864 of 67108864.
            EXPECT_EQ(reports.last(), (BytesProgress{original.length, original.length}));
            for (qsizetype i = 1; i < reports.size(); ++i)
                EXPECT_LE(reports[i - 1].transferred, reports[i].transferred) << "progress went back";
        }
    }
};

TEST_F(TransferExecutorSparseTest, ALocalCopyKeepsTheHolesOfTheSource) {
    const auto local = std::make_shared<LocalFileSystem>();
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QString source = path(QStringLiteral("sparse.bin"));
        const QString copy = path(QStringLiteral("copy.bin"));
        // The copy of the previous shape goes first, so every shape is copied to a new file.
        QFile::remove(copy);
        makeSparse(source, shape.length, shape.pieces);
        QList<BytesProgress> reports;
        local->copy(source, local, copy, [&](const BytesProgress& value) { reports.append(value); }, {});
        expectKeptHoles(source, copy, reports);
    }
}

// Cancelled between two stretches of data, the copy ends as cancelled and leaves
// neither the target nor a temporary file beside it.
TEST_F(TransferExecutorSparseTest, ACancelledSparseCopyLeavesNothingBehind) {
    const auto local = std::make_shared<LocalFileSystem>();
    const QString source = path(QStringLiteral("sparse.bin"));
    makeSparse(source, 24 * MiB, {{0, 4 * KiB}, {8 * MiB, 4 * KiB}, {20 * MiB, 4 * KiB}});
    // The target gets a folder of its own because the source lies in the fixture's folder; the
    // final check can then demand an empty listing.
    QDir().mkpath(path(QStringLiteral("target")));
    const QString copy = path(QStringLiteral("target/copy.bin"));
    CancellationSource cancellation;
    int reports = 0;
    EXPECT_THROW(local->copy(
                     source, local, copy,
                     [&](const BytesProgress&) {
                         // Cancels from inside the first report. Any later report would raise the
                         // counter to 2 and fail the check below.
                         if (++reports == 1)
                             cancellation.cancel();
                     },
                     cancellation.token()),
                 OperationCanceled);
    EXPECT_EQ(reports, 1) << "the copy went on after the cancel";
    // Hidden entries are listed as well, so a leftover temporary file with a leading dot would be
    // found.
    EXPECT_TRUE(QDir(path(QStringLiteral("target")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// F5 of a sparse file: the executor hands it to the local copy, over an existing file too.
TEST_F(TransferExecutorSparseTest, TheExecutorsCopyAndOverwriteKeepTheHoles) {
    const auto local = std::make_shared<LocalFileSystem>();
    const QString source = path(QStringLiteral("disk.img"));
    makeSparse(source, 64 * MiB, {{0, 8 * KiB}, {64 * MiB - 8 * KiB, 8 * KiB}});
    QDir().mkpath(path(QStringLiteral("target")));
    const QString copy = path(QStringLiteral("target/disk.img"));
    // The order matters little to the second pass, which fills the target with 3 MiB of 'x' first.
    // Any of those bytes surviving in a hole would break the content comparison, and their blocks
    // would exceed the allocation limit.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "to a new file");
        if (existing) {
            QFile old(copy);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write(QByteArray(3 * MiB, 'x'));
        }
        TransferOptions options;
        options.strategy = CopyConflictStrategy::OverwriteAll;
        QList<BytesProgress> reports;
        const CopyExecutionResult result = TransferExecutor::execute(
            TransferOperation::Copy, local, {{local->stat(source, {}), copy}}, local, options,
            [&](const TransferProgress& value) {
                // Reduced to the two byte counts so that expectKeptHoles can check it. With a
                // single item, the total has to equal the length of that file.
                reports.append({value.transferred, value.total});
            },
            {});
        EXPECT_EQ(result.copiedFiles, 1);
        EXPECT_TRUE(result.failedFiles.isEmpty());
        expectKeptHoles(source, copy, reports);
    }
}

// A sparse file in a tar archive, as GNU tar --sparse and bsdtar record it, keeps its
// holes when the archive is extracted and when the file is copied out of the archive
// opened in a panel.
TEST_F(TransferExecutorSparseTest, ASparseFileFromATarArchiveKeepsItsHoles) {
    const auto local = std::make_shared<LocalFileSystem>();
    const QString folder = path(QStringLiteral("packed"));
    QDir().mkpath(folder);
    makeSparse(folder + QStringLiteral("/both-ends.bin"), 64 * MiB,
               {{0, 8 * KiB}, {64 * MiB - 8 * KiB, 8 * KiB}});
    makeSparse(folder + QStringLiteral("/trailing-hole.bin"), 32 * MiB, {{4 * MiB, 8 * KiB}});
    const struct {
        const char* name;
        QString tool;
        QStringList arguments;
    } archivers[] = {
        {"GNU tar --sparse",
         QStringLiteral("tar"),
         {QStringLiteral("--sparse"), QStringLiteral("-cf"), path(QStringLiteral("gnu.tar")),
          QStringLiteral("-C"), folder, QStringLiteral("both-ends.bin"),
          QStringLiteral("trailing-hole.bin")}},
        {"GNU tar --sparse, PAX 1.0",
         QStringLiteral("tar"),
         {QStringLiteral("--sparse"), QStringLiteral("--format=pax"), QStringLiteral("--sparse-version=1.0"),
          QStringLiteral("-cf"), path(QStringLiteral("pax.tar")), QStringLiteral("-C"), folder,
          QStringLiteral("both-ends.bin"), QStringLiteral("trailing-hole.bin")}},
        {"bsdtar",
         QStringLiteral("bsdtar"),
         {QStringLiteral("-cf"), path(QStringLiteral("bsd.tar")), QStringLiteral("-C"), folder,
          QStringLiteral("both-ends.bin"), QStringLiteral("trailing-hole.bin")}},
    };
    for (const auto& archiver : archivers) {
        SCOPED_TRACE(archiver.name);
        QString error;
        ASSERT_TRUE(toolOutput(archiver.tool, archiver.arguments, &error)) << error.toStdString();
        // The archive path is the argument right after -cf, so each archiver's list must contain
        // -cf as a separate argument followed by the path.
        const QString archive = archiver.arguments[archiver.arguments.indexOf(QStringLiteral("-cf")) + 1];
        // The two files have 96 MiB of apparent length but 24 KiB of data. An archive of 1 MiB or
        // more would hold the holes as plain zeros, and the checks below would then prove nothing
        // about sparse entries.
        ASSERT_LT(QFileInfo(archive).size(), 1 * MiB) << "the archiver recorded no holes";

        const QString extracted = path(QStringLiteral("extracted"));
        // Output of the previous archiver has the same file names, so it is cleared to keep it
        // from passing for this one's result.
        QDir(extracted).removeRecursively();
        QDir().mkpath(extracted);
        ArchiveExtractor::extract(*ArchiveFormats::forPath(archive), archive, extracted,
                                  QFileInfo(archive).fileName(), std::nullopt, {});

        const QString work = path(QStringLiteral("work"));
        QDir().mkpath(work);
        const auto archiveFs = ArchiveFileSystem::open(local, archive, std::nullopt, {}, {}, work, {}, {});
        const QString copied = path(QStringLiteral("copied"));
        QDir(copied).removeRecursively();
        QDir().mkpath(copied);
        TransferOptions options;
        options.strategy = CopyConflictStrategy::OverwriteAll;
        QList<TransferItem> items;
        for (const FileEntry& entry : archiveFs->list(QStringLiteral("/"), true, {}))
            items.append({entry, copied + QLatin1Char('/') + entry.name});
        // Both packed files must be listed at the archive's root, as -C with bare names stores
        // them without the folder.
        ASSERT_EQ(items.size(), 2);
        QList<BytesProgress> reports;
        const CopyExecutionResult result =
            TransferExecutor::execute(TransferOperation::Copy, archiveFs, items, local, options,
                                      [&](const TransferProgress& value) {
                                          reports.append({value.transferred, value.total});
                                      },
                                      {});
        EXPECT_EQ(result.copiedFiles, 2);
        EXPECT_TRUE(result.failedFiles.isEmpty());
        archiveFs->close(false, {});

        for (const char* name : {"both-ends.bin", "trailing-hole.bin"}) {
            SCOPED_TRACE(name);
            const QString source = folder + QLatin1Char('/') + QLatin1String(name);
            const Layout original = layoutOf(source);
            for (const QString& copy : {extracted + QLatin1Char('/') + QLatin1String(name),
                                        copied + QLatin1Char('/') + QLatin1String(name)}) {
                SCOPED_TRACE(copy.toStdString());
                const Layout layout = layoutOf(copy);
                EXPECT_EQ(layout.length, original.length);
                EXPECT_TRUE(contentOf(copy) == contentOf(source)) << "the bytes differ";
                // Each file holds at most 16 KiB of data, so filling its holes would go far past
                // this limit. Only the allocation is bounded here; the positions of the stretches
                // are not compared.
                EXPECT_LT(layout.allocated, 1 * MiB) << "allocated " << layout.allocated << " bytes";
            }
        }
    }
}

} // namespace
