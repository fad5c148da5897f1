/*
 * Checks how the snapshot of an edited document maps offsets to pieces of original and inserted
 * bytes, and how much of a range it copies in each read mode. The tests put a ByteDocument over a
 * memory, scripted or file source, edit it with replace and then take a snapshot to question. A
 * copy returns the number of bytes delivered: 0 outside the document, -1 when a cached-only copy
 * lacks a page, and fewer than asked when the source ends early. The last test repeats the reads
 * on a sparse file of 8 GiB, with dd and cmp as independent witnesses, and also bounds the memory
 * used.
 */
#include "core/documents/DocumentSnapshot.h"
#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"

#include "core/documents/ScriptedByteSource.h"
#include "core/documents/ToolRunner.h"
#include "support/PeerProcesses.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace qb {
namespace {

using test::patternBytes;
using test::ScriptedByteSource;
constexpr qint64 Page = PageCache::PageSize;
// CachedOnly comes first, so in the sparse file test its prefetch runs before the other modes have
// read the same block.
constexpr SnapshotReadMode AllModes[] = {SnapshotReadMode::CachedOnly, SnapshotReadMode::ThroughCache,
                                         SnapshotReadMode::Direct};

// Asks for as many bytes as the buffer holds. The buffer is not shortened after a partial copy, so
// callers compare only the part covered by the returned count.
qint32 copyOf(const DocumentSnapshot& snapshot, qint64 offset, QByteArray& buffer, SnapshotReadMode mode) {
    return snapshot.copy(offset, std::span<char>(buffer.data(), size_t(buffer.size())), mode);
}

TEST(DocumentSnapshotTest, CopiesOutOfRangeGiveNothing) {
    auto document = std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(patternBytes(100)), 8);
    const auto snapshot = document->snapshot();
    QByteArray buffer(10, '\0');
    QByteArray none;
    for (SnapshotReadMode mode : AllModes) {
        // Offset 100 is the first one past the end. Nothing is cached yet, but a cached-only copy
        // still answers 0 here and not -1: being out of range is not the same as a missing page.
        EXPECT_EQ(copyOf(*snapshot, 100, buffer, mode), 0);
        EXPECT_EQ(copyOf(*snapshot, -1, buffer, mode), 0);
        // A valid offset with an empty target also gives 0 in every mode, even though the page is
        // not cached.
        EXPECT_EQ(snapshot->copy(5, std::span<char>(none.data(), 0), mode), 0);
    }
}

TEST(DocumentSnapshotTest, CachedOnlyCopiesNeverTouchTheSource) {
    const QByteArray data = patternBytes(4 * Page);
    auto source = std::make_shared<ScriptedByteSource>(data);
    ByteDocument document(source, 8);
    // Splits the document into one page of original bytes, the 8 inserted bytes and the other
    // three original pages, which now lie 8 bytes later.
    document.replace(Page, 0, "inserted", EditGroup::None);
    const auto snapshot = document.snapshot();
    QByteArray buffer(8, '\0');

    // -1 tells the caller that original bytes are needed and not cached.
    EXPECT_EQ(copyOf(*snapshot, 10, buffer, SnapshotReadMode::CachedOnly), -1);
    EXPECT_EQ(copyOf(*snapshot, Page, buffer, SnapshotReadMode::CachedOnly), 8); // edited bytes only
    EXPECT_EQ(buffer, QByteArray("inserted"));
    // Neither the edit, the snapshot nor the two copies above have read from the source.
    EXPECT_TRUE(source->reads().empty());
    EXPECT_FALSE(snapshot->isCached(0, 2 * Page));
    EXPECT_TRUE(snapshot->isCached(Page, 8));

    // Loads the original pages that lie under the first two pages of the document; waiting is
    // needed because the checks below expect them in the cache.
    snapshot->prefetch(0, 2 * Page, CancellationToken::none()).waitForFinished();
    EXPECT_TRUE(snapshot->isCached(0, 2 * Page));
    // 40 bytes span three pieces: 16 original bytes before the insertion, the 8 inserted ones and
    // 16 original bytes after it.
    QByteArray across(40, '\0');
    EXPECT_EQ(copyOf(*snapshot, Page - 16, across, SnapshotReadMode::CachedOnly), 40);
    EXPECT_EQ(across, data.mid(Page - 16, 16) + "inserted" + data.mid(Page, 16));
    // Everything is cached now: nothing was missing, nothing to wait for.
    EXPECT_TRUE(snapshot->prefetch(Page - 16, 40, CancellationToken::none()).isFinished());
}

TEST(DocumentSnapshotTest, PieceRangesAndEditedParts) {
    auto document =
        std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(QByteArray("0123456789")), 8);
    document->replace(2, 2, "ab", EditGroup::None);  // 01ab456789
    document->replace(7, 0, "XYZ", EditGroup::None); // 01ab456XYZ789
    const auto snapshot = document->snapshot();
    // The pieces are "01" from the original, "ab", "456" from the original, "XYZ", and "789" from
    // the original; their lengths 2, 2, 3, 3 and 3 add up to 13.
    ASSERT_EQ(snapshot->pieces().size(), 5u);
    EXPECT_EQ(snapshot->starts(), (std::vector<qint64>{0, 2, 4, 7, 10}));
    EXPECT_EQ(snapshot->length(), 13);

    // Pairs of an offset and the index of the piece that holds it. Offsets before the start give
    // the first piece, and those at or after the end give 5, one past the last, so a caller must
    // check the index before using it.
    const std::pair<qint64, qsizetype> found[] = {{-3, 0}, {0, 0},  {1, 0},  {2, 1},
                                                  {6, 2},  {12, 4}, {13, 5}, {99, 5}};
    for (const auto& [offset, index] : found)
        EXPECT_EQ(snapshot->findPiece(offset), index) << offset;

    EXPECT_TRUE(snapshot->piecesOf(5, 0).empty());
    // A piece without a buffer stands for original bytes, and its start is then an offset in the
    // original. Document offset 5 lies one byte into the piece that begins at original offset 4.
    EXPECT_EQ(snapshot->piecesOf(5, 1), (std::vector<Piece>{{nullptr, 5, 1}}));
    // The range 3 to 8 cuts the outer pieces: "b" from "ab", the whole of "456", and "XY" from
    // "XYZ".
    const std::vector<Piece> cut = snapshot->piecesOf(3, 6);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].start, 1);
    EXPECT_EQ(cut[0].length, 1);
    // A cut piece points to the same buffer as the whole one; only its start and length change.
    EXPECT_EQ(cut[0].buffer, snapshot->pieces()[1].buffer);
    EXPECT_EQ(cut[1], (Piece{nullptr, 4, 3}));
    EXPECT_EQ(cut[2].length, 2);

    std::vector<std::pair<qint64, qint64>> originals;
    // Reports offsets in the original, not in the document: "789" stands at 10 in the document but
    // is reported at 7. Inserted pieces are skipped, and a length running past the end is cut
    // there.
    snapshot->forEachOriginal(1, 100,
                              [&](qint64 offset, qint64 length) { originals.emplace_back(offset, length); });
    EXPECT_EQ(originals, (std::vector<std::pair<qint64, qint64>>{{1, 1}, {4, 3}, {7, 3}}));
    originals.clear();
    snapshot->forEachOriginal(5, 0,
                              [&](qint64 offset, qint64 length) { originals.emplace_back(offset, length); });
    EXPECT_TRUE(originals.empty());

    // The entry already in the list must survive, which shows that results are appended and the
    // list is not cleared. The new ranges are in document offsets and cut to the range asked for.
    QList<EditedRange> edited{{-1, -1}};
    snapshot->collectEditedRanges(3, 6, &edited);
    EXPECT_EQ(edited, (QList<EditedRange>{{-1, -1}, {3, 1}, {7, 2}}));
    try {
        snapshot->collectEditedRanges(0, 13, nullptr);
        FAIL() << "accepted a missing list";
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("result"));
    }

    // Only inserted pieces appear, uncut, with their offsets in the document.
    const std::vector<EditedSegment> segments = snapshot->editedSegments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].offset, 2);
    EXPECT_EQ(segments[0].bytes, QByteArrayView("ab"));
    EXPECT_EQ(segments[1].offset, 7);
    EXPECT_EQ(segments[1].bytes, QByteArrayView("XYZ"));
}

TEST(DocumentSnapshotTest, InPlaceOverwriteNeedsEveryOriginalByteAtItsOwnOffset) {
    struct Case {
        const char* name;
        std::function<void(ByteDocument&)> edit;
        bool inPlace;
    };
    const Case cases[] = {
        {"unedited", [](ByteDocument&) {}, true},
        {"one byte overwritten in the middle", [](ByteDocument& d) { d.replace(5, 1, "x", EditGroup::None); },
         true},
        {"an insertion", [](ByteDocument& d) { d.replace(5, 0, "x", EditGroup::None); }, false},
        {"a deletion and an insertion elsewhere",
         [](ByteDocument& d) {
             // The length is 10 again after both edits, so a check of the length alone would
             // accept this. But the original bytes 3 to 7 now lie one place early, at 2 to 6; only
             // 8 and 9 are back at their own offsets.
             d.replace(2, 1, {}, EditGroup::None);
             d.replace(7, 0, "x", EditGroup::None);
         },
         false},
    };
    for (const Case& c : cases) {
        // A new document for each row, so that edits do not add up.
        ByteDocument document(std::make_shared<MemoryByteSource>(QByteArray("0123456789")), 8);
        c.edit(document);
        EXPECT_EQ(document.snapshot()->isInPlaceOverwriteOf(10), c.inPlace) << c.name;
    }
}

TEST(DocumentSnapshotTest, AShortenedFileEndsCopiesAtTheLastFullPart) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("file.bin"));
    const QByteArray data = patternBytes(3 * Page);
    ASSERT_TRUE(test::peer::writeFile(path, data));
    ByteDocument document(std::make_shared<FileByteSource>(path), 8);
    document.replace(Page, 0, "abc", EditGroup::None);
    const auto snapshot = document.snapshot();
    // The file shrinks after the snapshot was taken, so the pieces still describe three pages
    // while only one page and 100 bytes are left.
    ASSERT_TRUE(QFile::resize(path, Page + 100));

    // CachedOnly is left out because it does not read the source and so cannot meet the shortened
    // file.
    for (SnapshotReadMode mode : {SnapshotReadMode::ThroughCache, SnapshotReadMode::Direct}) {
        QByteArray buffer(2 * Page, '\0');
        // The first original part and the inserted bytes are whole, the second comes up short.
        EXPECT_EQ(copyOf(*snapshot, 0, buffer, mode), Page + 3) << int(mode);
        // The 100 bytes still present in the second original part do not count: a part that comes
        // up short is dropped whole, and the copy ends at Page + 3.
        EXPECT_EQ(buffer.left(Page + 3), data.left(Page) + "abc");
    }
}

// The resident set of this process, from /proc.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    // The result -1 makes the check for a positive size fail, where the upper bound alone would
    // accept it.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line looks like "VmRSS:   20480 kB". The label has 6 characters, the number is the
        // first word after trimming, and a kB here is 1024 bytes.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// An 8 GiB file that costs nothing on disk: a sparse file with random blocks written by
// dd at its start, its middle and its last page, read through a document in every mode
// and compared by cmp with what dd reads from the same places.
TEST(DocumentSnapshotTest, ReadsAnEightGigabyteSparseFileInEveryModeWithBoundedMemory) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("sparse.bin"));
    // The cast comes before the shift because 8 << 30 does not fit in an int.
    const qint64 size = qint64(8) << 30;
    struct Block {
        qint64 offset;
        qint64 length;
    };
    // Blocks that cross page boundaries, and one that ends exactly at the end of the file.
    const Block blocks[] = {{0, 200000}, {size / 2 - 70000, 300000}, {size - 50000, 50000}};
    QString error;
    // Puts the program in front of its arguments and leaves any message in error, which the
    // assertions print.
    const auto run = [&](const QString& program, const QStringList& arguments) {
        return test::runTool(QStringList{program} + arguments, &error);
    };
    // Sets the length without writing data, so the file has 8 GiB but almost no blocks on disk.
    ASSERT_TRUE(run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("8G"), path}))
        << error.toStdString();
    for (const Block& block : blocks) {
        // seek_bytes makes the seek count bytes instead of blocks of bs. Without notrunc dd would
        // cut the file off at the seek position and the 8 GiB would be lost. With fullblock a
        // short read from urandom is continued until the block is full.
        ASSERT_TRUE(
            run(QStringLiteral("dd"), {QStringLiteral("if=/dev/urandom"), QStringLiteral("of=") + path,
                                       QStringLiteral("bs=%1").arg(block.length), QStringLiteral("count=1"),
                                       QStringLiteral("seek=%1").arg(block.offset),
                                       QStringLiteral("oflag=seek_bytes"), QStringLiteral("conv=notrunc"),
                                       QStringLiteral("iflag=fullblock"), QStringLiteral("status=none")}))
            << error.toStdString();
    }

    ByteDocument document(std::make_shared<FileByteSource>(path), 512);
    const auto snapshot = document.snapshot();
    ASSERT_EQ(snapshot->length(), size);
    int index = 0;
    // The middle block starts 70,000 bytes before 4 GiB and ends 230,000 after it, so an offset
    // cut to 32 bits would fetch the wrong bytes.
    for (const Block& block : blocks) {
        const QString expected = directory.filePath(QStringLiteral("expected-%1").arg(index));
        // Here skip and count are both in bytes, so the block size of 65536 affects only the
        // speed, not the range.
        ASSERT_TRUE(
            run(QStringLiteral("dd"),
                {QStringLiteral("if=") + path, QStringLiteral("of=") + expected, QStringLiteral("bs=65536"),
                 QStringLiteral("skip=%1").arg(block.offset), QStringLiteral("count=%1").arg(block.length),
                 QStringLiteral("iflag=skip_bytes,count_bytes"), QStringLiteral("status=none")}))
            << error.toStdString();
        for (SnapshotReadMode mode : AllModes) {
            QByteArray bytes(block.length, '\0');
            // Without the prefetch a cached-only copy of these pages would return -1.
            if (mode == SnapshotReadMode::CachedOnly) {
                snapshot->prefetch(block.offset, block.length, CancellationToken::none()).waitForFinished();
                ASSERT_TRUE(snapshot->isCached(block.offset, block.length));
            }
            ASSERT_EQ(copyOf(*snapshot, block.offset, bytes, mode), block.length) << int(mode);
            const QString ours = directory.filePath(QStringLiteral("ours-%1-%2").arg(index).arg(int(mode)));
            ASSERT_TRUE(test::peer::writeFile(ours, bytes));
            EXPECT_TRUE(run(QStringLiteral("cmp"), {expected, ours})) << error.toStdString();
        }
        ++index;
    }

    // 256 MiB through the cache, four times its capacity: the cache keeps its 32 MiB.
    QByteArray window(4 << 20, '\0');
    // 64 windows of 4 MiB, starting at 2 GiB, in the empty stretch between the first two blocks. A
    // short copy stops the test, so the memory check below really follows 256 MiB of reading.
    for (qint64 at = size / 4; at < size / 4 + (qint64(256) << 20); at += window.size())
        ASSERT_EQ(copyOf(*snapshot, at, window, SnapshotReadMode::ThroughCache), window.size());
    snapshot->prefetch(size / 3, qint64(64) << 20, CancellationToken::none()).waitForFinished();
    // Measured after both the copies and the prefetch, so pages that either of them failed to
    // release would count.
    const qint64 resident = residentBytes();
    EXPECT_GT(resident, 0);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // A sanitizer's shadow memory is several times the program's own.
    EXPECT_LT(resident, qint64(100) << 20) << resident;
#endif

    EXPECT_TRUE(snapshot->isInPlaceOverwriteOf(size));
    // Overwriting one byte moves nothing, so the answer stays true; the insertion after it pushes
    // the last original byte one place on and makes it false.
    document.replace(size / 2, 1, "x", EditGroup::None);
    EXPECT_TRUE(document.snapshot()->isInPlaceOverwriteOf(size));
    document.replace(size - 1, 0, "y", EditGroup::None);
    EXPECT_FALSE(document.snapshot()->isInPlaceOverwriteOf(size));
    // Takes back only the inserted "y"; the overwritten byte in the middle stays.
    document.undo();
    // Deleting a byte near the start and inserting one near the end restores the length, but
    // nearly every original byte between the two has moved by one.
    document.replace(3, 1, {}, EditGroup::None);
    document.replace(size - 10, 0, "z", EditGroup::None);
    EXPECT_EQ(document.snapshot()->length(), size);
    EXPECT_FALSE(document.snapshot()->isInPlaceOverwriteOf(size));
}

} // namespace
} // namespace qb
