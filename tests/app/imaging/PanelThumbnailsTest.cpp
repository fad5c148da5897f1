/*
 * Exercises asynchronous thumbnail loading on an in-memory file system, from directory entry to
 * PNG bytes, and then the decoder by itself. A request goes through start, which launches collect
 * without awaiting it; the result lands in a shared Outcome while waitUntil pumps the Qt event
 * loop. The file system counts reads and can hold them at a gate, so a test can look at slots,
 * cancellation and caching while a load is halfway. The slots are shared between panels, so a test
 * that closes the gate has to open it and let its loads finish before it returns.
 */
#include "app/imaging/PanelThumbnails.h"
#include "app/imaging/ThumbnailDecoder.h"
#include "app/imaging/ThumbnailSlots.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "support/MemoryFileSystem.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace qb {
namespace {

using Result = std::optional<QByteArray>;

QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// A JPEG whose top half is red and bottom half blue, stored with the given EXIF
// orientation, as a camera held sideways writes it.
QByteArray jpegWithOrientation(int width, int height, quint16 orientation) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height / 2; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line, line + width, qRgb(255, 0, 0));
    }
    const QByteArray jpeg = encode(image, "jpeg");
    // The segment length 0x22 is 34: 2 bytes for the length itself, 6 for the Exif header and 26
    // for the TIFF block (8 header, 2 entry count, 12 for the single entry, 4 for the end of the
    // list). Adding or removing bytes means changing it too.
    QByteArray exif = QByteArray::fromHex("FFE10022") + QByteArray("Exif\0\0", 6) +
                      QByteArray::fromHex("49492A0008000000"
                                          "0100"
                                          "120103000100000000000000"
                                          "00000000");
    // Index 28 is the low byte of the entry's value: 4 bytes of marker and length, 6 of Exif
    // header, 8 of TIFF header, 2 of entry count, then 8 of tag, type and value count. The block
    // is little-endian, so one byte is enough for orientations 1 to 8.
    exif[4 + 6 + 8 + 2 + 8] = static_cast<char>(orientation);
    // The EXIF segment has to follow the two-byte start-of-image marker directly, ahead of the
    // segments the writer produced.
    return jpeg.left(2) + exif + jpeg.mid(2);
}

// Bitwise form of the checksum PNG chunks carry. Subtracting the low bit from zero gives a mask of
// all ones or all zeros, so the polynomial is applied just when that bit is set.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

QImage decodePng(const Result& png) {
    return png ? QImage::fromData(*png, "PNG") : QImage();
}

// Pumps events on the calling thread, because a task may need the event loop to resume. The
// condition is tested once more after a timeout, so the return value reflects the final state. A
// condition that is always false turns this into a fixed pause with events still running.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

// Collects a task's outcome, so the test can pump events until it arrives.
struct Outcome {
    bool finished = false;
    bool canceled = false;
    Result value;
};

// Both parameters are taken by value: the coroutine outlives the call to start, and references
// would dangle after the first suspension. An exception other than OperationCanceled leaves
// finished false, so the waiting test fails by timeout.
qb::Task<> collect(qb::Task<Result> task, std::shared_ptr<Outcome> outcome) {
    try {
        outcome->value = co_await task;
    } catch (const OperationCanceled&) {
        outcome->canceled = true;
    }
    outcome->finished = true;
}

std::shared_ptr<Outcome> start(PanelThumbnails& thumbnails, const std::shared_ptr<IFileSystem>& fs,
                               const FileEntry& entry, CancellationToken token = {}) {
    auto outcome = std::make_shared<Outcome>();
    collect(thumbnails.getAsync(fs, entry, token), outcome);
    return outcome;
}

// Counts reads, and can hold every read until the test opens the gate.
class InstrumentedFileSystem : public test::MemoryFileSystem {
public:
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        // Counted before the gate, so a test can see reads that are still being held.
        reads.fetch_add(1);
        const int now = active.fetch_add(1) + 1;
        int seen = maxActive.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
        // once another thread has stored a value at least as high.
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        {
            std::unique_lock lock(mutex);
            // Blocks the reading thread, so loads must read away from the test's thread; otherwise
            // the thread that opens the gate would itself be stuck here.
            opened.wait(lock, [&] { return gateOpen; });
        }
        active.fetch_sub(1);
        return MemoryFileSystem::readFileRange(path, offset, count, token);
    }
    void open() {
        std::lock_guard lock(mutex);
        gateOpen = true;
        opened.notify_all();
    }

    std::atomic<int> reads{0};
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    std::mutex mutex;
    std::condition_variable opened;
    bool gateOpen = true;
};

// Each test gets a new fixture, so read counters and cache start empty. The QApplication is
// created once and kept for later suites; its argc and argv are static because Qt holds on to
// them.
class PanelThumbnailsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "qb_app_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    void SetUp() override { fs_->addDirectory(QStringLiteral("/pics")); }

    FileEntry add(const QString& name, const QByteArray& content) {
        const QString path = QStringLiteral("/pics/") + name;
        fs_->addFile(path, content);
        return fs_->stat(path, {});
    }
    // Waits for the load to end, so calls in sequence never overlap. An empty result can mean
    // skipped, failed or undecodable; isCached tells a skipped file from the other two.
    Result get(const FileEntry& entry) {
        auto outcome = start(thumbnails_, fs_, entry);
        EXPECT_TRUE(waitUntil([&] { return outcome->finished; }));
        return outcome->value;
    }

    std::shared_ptr<InstrumentedFileSystem> fs_ = std::make_shared<InstrumentedFileSystem>();
    PanelThumbnails thumbnails_;
};

TEST_F(PanelThumbnailsTest, SidewaysPhotographBecomesAnUprightThumbnail) {
    const FileEntry photo = add(QStringLiteral("photo.JPG"), jpegWithOrientation(4000, 3000, 6));
    // The turn makes 4000 x 3000 into 3000 x 4000, and fitting that into a 400 pixel square gives
    // 300 x 400. The colour limits below leave room for JPEG loss and scaling.
    const QImage thumbnail = decodePng(get(photo));
    ASSERT_EQ(thumbnail.size(), QSize(300, 400));
    // Turned a quarter clockwise: the stored top (red) is now on the right.
    EXPECT_GT(qRed(thumbnail.pixel(280, 200)), 200);
    EXPECT_LT(qBlue(thumbnail.pixel(280, 200)), 60);
    EXPECT_GT(qBlue(thumbnail.pixel(20, 200)), 200);

    const QImage level =
        decodePng(get(add(QStringLiteral("level.jpeg"), jpegWithOrientation(4000, 3000, 1))));
    EXPECT_EQ(level.size(), QSize(400, 300));
    EXPECT_GT(qRed(level.pixel(200, 20)), 200);
}

TEST_F(PanelThumbnailsTest, SmallPicturesAreNotEnlarged) {
    QImage small(100, 50, QImage::Format_ARGB32);
    small.fill(Qt::green);
    EXPECT_EQ(decodePng(get(add(QStringLiteral("small.png"), encode(small, "png")))).size(), QSize(100, 50));
}

TEST_F(PanelThumbnailsTest, OnlyPictureFilesWithinTheSizeLimitAreRead) {
    const QByteArray atLimit(PanelThumbnails::maxFileSize, 'x');
    const FileEntry exactly = add(QStringLiteral("exact.png"), atLimit);
    // One byte past the limit; the file of exactly maxFileSize bytes must still be read.
    const FileEntry over = add(QStringLiteral("over.png"), atLimit + "y");
    // The content is a real PNG, so only the name can be the reason for skipping it.
    const FileEntry notPicture =
        add(QStringLiteral("photo.jpg.txt"), encode(QImage(4, 4, QImage::Format_RGB32), "png"));
    fs_->addDirectory(QStringLiteral("/pics/folder.png"));
    const FileEntry folder = fs_->stat(QStringLiteral("/pics/folder.png"), {});

    for (const FileEntry& skipped : {over, notPicture, folder}) {
        EXPECT_FALSE(get(skipped).has_value()) << skipped.name.toStdString();
        EXPECT_FALSE(thumbnails_.isCached(skipped));
    }
    EXPECT_EQ(fs_->reads.load(), 0);

    EXPECT_FALSE(get(exactly).has_value());
    EXPECT_EQ(fs_->reads.load(), 1);
    // Undecodable data is remembered: the second request does not read again.
    EXPECT_TRUE(thumbnails_.isCached(exactly));
    EXPECT_FALSE(get(exactly).has_value());
    EXPECT_EQ(fs_->reads.load(), 1);
}

TEST_F(PanelThumbnailsTest, FailingReadsAreCachedAsNoThumbnail) {
    const FileEntry broken = add(QStringLiteral("broken.png"), "data");
    // The exception must be turned into an empty result inside the load. If it reached collect,
    // finished would stay false and get would report a failure.
    fs_->failOn(broken.path, [] { throw FileSystemException(FileSystemExceptionKind::IoError, {}, {}); });
    EXPECT_FALSE(get(broken).has_value());
    EXPECT_TRUE(thumbnails_.isCached(broken));
}

TEST_F(PanelThumbnailsTest, AtMostTwoLoadsRunAtOnceAcrossPanels) {
    PanelThumbnails otherPanel;
    const QByteArray png = encode(QImage(8, 8, QImage::Format_RGB32), "png");
    // Closed before any load starts, so no read can slip through and no lock is needed for the
    // write.
    fs_->gateOpen = false;
    auto first = start(thumbnails_, fs_, add(QStringLiteral("a.png"), png));
    auto second = start(otherPanel, fs_, add(QStringLiteral("b.png"), png));
    auto third = start(thumbnails_, fs_, add(QStringLiteral("c.png"), png));
    ASSERT_TRUE(waitUntil([&] { return fs_->active.load() == 2; }));
    // Give the third load every chance to start while two hold the slots.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(fs_->active.load(), 2);
    EXPECT_EQ(ThumbnailSlots::shared().inUse(), 2);
    fs_->open();
    ASSERT_TRUE(waitUntil([&] { return first->finished && second->finished && third->finished; }));
    // The maximum also covers the time after the gate opened, when the third load took over a
    // freed slot.
    EXPECT_EQ(fs_->maxActive.load(), 2);
    EXPECT_EQ(fs_->reads.load(), 3);
    EXPECT_TRUE(third->value.has_value());
    EXPECT_EQ(ThumbnailSlots::shared().inUse(), 0);
}

TEST_F(PanelThumbnailsTest, ResetCancelsRunningLoadsAndCachesNothing) {
    const FileEntry entry =
        add(QStringLiteral("slow.png"), encode(QImage(8, 8, QImage::Format_RGB32), "png"));
    fs_->gateOpen = false;
    auto outcome = start(thumbnails_, fs_, entry);
    ASSERT_TRUE(waitUntil([&] { return fs_->active.load() == 1; }));
    // The load is known to be inside its read here. reset must return without waiting for it,
    // since the gate opens only afterwards.
    thumbnails_.reset();
    fs_->open();
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->canceled);
    EXPECT_FALSE(thumbnails_.isCached(entry));
}

TEST_F(PanelThumbnailsTest, OldestThumbnailIsEvictedAfter128) {
    const QByteArray png = encode(QImage(2, 2, QImage::Format_RGB32), "png");
    QList<FileEntry> entries;
    // Runs one time more than the capacity, so exactly one entry is pushed out. Each load finishes
    // before the next begins, which fixes the order of insertion.
    for (int i = 0; i <= PanelThumbnails::cacheCapacity; ++i) {
        entries.append(add(QStringLiteral("p%1.png").arg(i), png));
        ASSERT_TRUE(get(entries.last()).has_value());
    }
    EXPECT_EQ(thumbnails_.cachedCount(), PanelThumbnails::cacheCapacity);
    EXPECT_FALSE(thumbnails_.isCached(entries.first()));
    EXPECT_TRUE(thumbnails_.isCached(entries[1]));
    // The isCached checks come before this reload, because bringing the first entry back into a
    // full cache pushes out another.
    const int reads = fs_->reads.load();
    EXPECT_TRUE(get(entries.first()).has_value());
    EXPECT_EQ(fs_->reads.load(), reads + 1);
}

TEST(ThumbnailDecoderTest, RefusesDataNoDecoderKnowsAndPicturesPastThePixelCap) {
    EXPECT_FALSE(ThumbnailDecoder::decode("not a picture").has_value());
    // A valid PNG header that claims 6000 x 6000 pixels: 36 million is past the cap, and
    // the PNG decoder cannot shrink while decoding, so nothing is allocated for it.
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    QByteArray png = encode(tiny, "png");
    const qsizetype at = png.indexOf("IHDR");
    ASSERT_GT(at, 0);
    // Width and height are the first 8 bytes after the chunk type, big-endian; 0x1770 is 6000.
    png.replace(at + 4, 8, QByteArray::fromHex("0000177000001770"));
    // The checksum covers the 4-byte type and 13 data bytes, and is stored right behind them at
    // offset 17. Without updating it the picture could be refused for a damaged header instead of
    // its size.
    const quint32 crc = crc32(png.mid(at, 4 + 13));
    png[at + 17] = static_cast<char>(crc >> 24);
    png[at + 18] = static_cast<char>(crc >> 16);
    png[at + 19] = static_cast<char>(crc >> 8);
    png[at + 20] = static_cast<char>(crc);
    QBuffer buffer(&png);
    QImageReader probe(&buffer);
    // Proves that the patched header is still readable, so the refusal below comes from the pixel
    // count.
    ASSERT_EQ(probe.size(), QSize(6000, 6000));
    EXPECT_FALSE(ThumbnailDecoder::decode(png).has_value());
    // The same picture within the cap decodes (into a small thumbnail).
    QImage wide(5000, 4, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // 5000 shrinks to 400, a factor of 0.08; the height of 4 would become 0.32 and is kept at 1.
    EXPECT_EQ(decodePng(ThumbnailDecoder::decode(encode(wide, "png"))).size(), QSize(400, 1));
}

} // namespace
} // namespace qb
