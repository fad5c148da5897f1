// The line index on small cases, on a counting source, and on a generated 1 GiB text and
// its UTF-16LE copy made by iconv, checked against wc -l and head. QB_LINE_INDEX_MIB
// makes the large text smaller for a quick run.
#include "core/documents/LineIndex.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"
#include "core/documents/TextDecoding.h"

#include "core/documents/ScriptedByteSource.h"
#include "core/documents/TextFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace qb {
namespace {

std::shared_ptr<const TextCodec> codec(const char* name) {
    return TextCodec::forName(QString::fromLatin1(name));
}

std::optional<qint64> lineStart(LineIndex& index, const std::shared_ptr<const DocumentSnapshot>& snapshot,
                                qint64 line, qint64 first = 0) {
    QFuture<std::optional<qint64>> future = index.findLineStart(snapshot, line, first, CancellationToken());
    future.waitForFinished();
    return future.result();
}

TEST(LineIndexTest, LineEdgeCases) {
    struct Case {
        const char* name;
        const char* encoding;
        QByteArray content;
        qint64 lines;
    };
    const std::vector<Case> cases{
        {"empty document", "utf-8", {}, 1},
        {"a letter and a line feed", "utf-8", "a\n", 2},
        {"a lone carriage return", "latin-1", "a\rb", 1},
        {"UTF-16 LE line feed", "utf-16-le", QByteArray("a\0\n\0b\0", 6), 2},
        {"UTF-16 LE: 00 0A is no line feed", "utf-16-le", QByteArray("\0\n\0a", 4), 1},
        {"UTF-16 BE line feed", "utf-16-be", QByteArray("\0a\0\n", 4), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteDocument document(std::make_shared<MemoryByteSource>(c.content), 4);
        LineIndex index(codec(c.encoding));
        const auto snapshot = document.snapshot();
        EXPECT_FALSE(index.lineCount(*snapshot));
        EXPECT_FALSE(index.lineNumberAt(*snapshot, 0));
        EXPECT_FALSE(index.countLineFeedsBefore(*snapshot, 0));
        EXPECT_FALSE(lineStart(index, snapshot, 2)) << "a finished none while not ready";
        int ready = 0;
        QObject::connect(&index, &LineIndex::ready, [&] { ++ready; });
        index.build(document.source(), {}, CancellationToken());
        EXPECT_EQ(ready, 1);
        EXPECT_TRUE(index.isReady());
        EXPECT_EQ(index.lineCount(*snapshot), c.lines);
    }

    // The last line of a text ending with a line feed is empty; line 1 and below start
    // where the caller says, lines beyond the last at the end.
    const QByteArray text = "one\ntwo\n\nfour\n";
    ByteDocument document(std::make_shared<MemoryByteSource>(text), 4);
    LineIndex index(codec("utf-8"));
    index.build(document.source(), {}, CancellationToken());
    const auto snapshot = document.snapshot();
    EXPECT_EQ(index.lineCount(*snapshot), 5);
    EXPECT_EQ(lineStart(index, snapshot, 1, 0), 0);
    EXPECT_EQ(lineStart(index, snapshot, 0, 7), 7);
    EXPECT_EQ(lineStart(index, snapshot, -3, 7), 7);
    EXPECT_EQ(lineStart(index, snapshot, 2), 4);
    EXPECT_EQ(lineStart(index, snapshot, 3), 8);
    EXPECT_EQ(lineStart(index, snapshot, 4), 9);
    EXPECT_EQ(lineStart(index, snapshot, 5), 14);
    EXPECT_EQ(lineStart(index, snapshot, 6), 14);
    EXPECT_EQ(index.lineNumberAt(*snapshot, 3), 1);
    EXPECT_EQ(index.lineNumberAt(*snapshot, 4), 2);
    EXPECT_EQ(index.lineNumberAt(*snapshot, 100), 5) << "held to the length";

    // UTF-16 with a mark: the caller passes the offset after the mark.
    const QByteArray wide = TextDecoding::encode(QStringLiteral("ab\ncd\n"), QStringLiteral("utf-16"));
    ByteDocument wideDocument(std::make_shared<MemoryByteSource>(wide), 4);
    LineIndex wideIndex(codec("utf-16"));
    wideIndex.build(wideDocument.source(), {}, CancellationToken());
    EXPECT_EQ(lineStart(wideIndex, wideDocument.snapshot(), 1, 2), 2);
    EXPECT_EQ(lineStart(wideIndex, wideDocument.snapshot(), 2, 2), 8);
    EXPECT_EQ(lineStart(wideIndex, wideDocument.snapshot(), 3, 2), 14);
    EXPECT_THROW(LineIndex(nullptr), ArgumentNullException);
    EXPECT_THROW(index.build(nullptr, {}, CancellationToken()), ArgumentNullException);
}

TEST(LineIndexTest, EditsCountAtOnceAndWholeSegmentsReadNothing) {
    QByteArray content;
    std::mt19937 random(4);
    while (content.size() < 5 * LineIndex::SegmentSize + 123)
        content += QByteArray(int(random() % 80), 'x') + '\n';
    auto source = std::make_shared<test::ScriptedByteSource>(content);
    ByteDocument document(source, 16);
    LineIndex index(codec("utf-8"));
    index.build(document.source(), {}, CancellationToken());
    const size_t readsBefore = source->reads().size();

    const qint64 total = content.count('\n');
    // Counting over exactly one aligned segment reads nothing.
    const auto snapshot = document.snapshot();
    EXPECT_EQ(index.countLineFeedsBefore(*snapshot, LineIndex::SegmentSize * 2),
              content.left(LineIndex::SegmentSize * 2).count('\n'));
    EXPECT_EQ(index.lineCount(*snapshot), total + 1);
    EXPECT_EQ(source->reads().size(), readsBefore) << "whole segments come from the counts";

    // A line feed inserted by an edit moves later lines at once, without a new pass.
    const qint64 later = content.size() - 10;
    const qint64 before = *index.lineNumberAt(*snapshot, later);
    document.replace(1000, 0, "\n\n", EditGroup::Typing);
    EXPECT_EQ(index.lineNumberAt(*document.snapshot(), later + 2), before + 2);
    EXPECT_EQ(index.lineNumberAt(*document.snapshot(), 999), index.lineNumberAt(*snapshot, 999));
    document.replace(3 * LineIndex::SegmentSize + 7, 5000, "", EditGroup::Deleting);
    QByteArray edited = content;
    edited.insert(1000, "\n\n");
    edited.remove(3 * LineIndex::SegmentSize + 7, 5000);
    EXPECT_EQ(index.lineCount(*document.snapshot()), edited.count('\n') + 1);
    for (qint64 at : {qint64(0), qint64(999), qint64(1001), qint64(3 * LineIndex::SegmentSize + 7),
                      qint64(edited.size())})
        EXPECT_EQ(index.countLineFeedsBefore(*document.snapshot(), at), edited.left(at).count('\n')) << at;
    for (qint64 line : {2, 13, 14, 15, 700, 2000}) {
        qint64 expected = 0;
        for (qint64 seen = 1; seen < line && expected < edited.size(); ++expected)
            seen += edited[expected] == '\n' ? 1 : 0;
        EXPECT_EQ(lineStart(index, document.snapshot(), line), expected) << line;
    }
}

// A file source's reads get no read-ahead from the system (views jump around), so a build
// whose blocks come slowly, as from a disk, announces each next block before it reads
// one: the disk reads it meanwhile, as the system's read-ahead does for wc -l. Without
// it a build out of a cold cache ran at a third of wc's speed.
TEST(LineIndexTest, ABuildFromADiskAnnouncesEachNextBlockBeforeReadingOne) {
    // Every read takes longer than a copy out of the system's cache.
    class DiskLikeSource : public test::ScriptedByteSource {
    public:
        using ScriptedByteSource::ScriptedByteSource;
        qint32 read(qint64 offset, std::span<char> destination) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            return ScriptedByteSource::read(offset, destination);
        }
    };
    QByteArray content(3 * LineIndex::BuildBlockSize + 5000, 'c');
    for (qsizetype i = 0; i < content.size(); i += 77)
        content[i] = '\n';
    auto source = std::make_shared<DiskLikeSource>(content);
    LineIndex index(codec("utf-8"));
    index.build(source, {}, CancellationToken());
    ASSERT_TRUE(index.isReady());
    EXPECT_EQ(index.segmentCounts()->back(), content.count('\n'));
    using Read = test::ScriptedByteSource::Read;
    const qint64 block = LineIndex::BuildBlockSize;
    EXPECT_EQ(source->prefetches(),
              (std::vector<Read>{
                  {block, block}, {2 * block, block}, {3 * block, block}, {qint64(content.size()), block}}));
}

// The system copies a read out of its cache with the processor's string move, which on
// some processors (AMD Zen 3) runs at a quarter of its speed when the destination starts 1
// to 31 bytes into a 4 KiB page, as a large block from malloc does (16 bytes in): a warm
// build of a file ran at a third of wc -l's speed. Every block goes to the start of a page.
TEST(LineIndexTest, ABuildReadsEachBlockOfAFileToTheStartOfAPage) {
    class RecordingFileSource : public FileByteSource {
    public:
        using FileByteSource::FileByteSource;
        std::vector<quintptr> pagePositions;

    protected:
        qint64 readAt(int descriptor, char* destination, qint64 count, qint64 offset) override {
            pagePositions.push_back(reinterpret_cast<quintptr>(destination) % 4096);
            return FileByteSource::readAt(descriptor, destination, count, offset);
        }
    };
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("blocks.txt"));
    QByteArray content(2 * LineIndex::BuildBlockSize + 5000, 'd');
    for (qsizetype i = 0; i < content.size(); i += 61)
        content[i] = '\n';
    ASSERT_TRUE(test::writeFixture(path, content));
    auto source = std::make_shared<RecordingFileSource>(path);
    LineIndex index(codec("utf-8"));
    index.build(source, {}, CancellationToken());
    ASSERT_TRUE(index.isReady());
    EXPECT_EQ(index.segmentCounts()->back(), content.count('\n'));
    EXPECT_EQ(source->pagePositions, std::vector<quintptr>(3, 0));
}

// The build, the counts before offsets and the line starts of every kind of codec against a
// plain scan, over texts whose line feeds lie where the vectorised count and the cuts into
// 4 MiB blocks and 64 KiB segments meet, read from memory and from a file.
TEST(LineIndexTest, EveryCodecAgreesWithAPlainScanWhereBlocksAndSegmentsMeet) {
    constexpr qint64 B = LineIndex::BuildBlockSize;
    constexpr qint64 S = LineIndex::SegmentSize;
    // The units of one codec as stored.
    struct Units {
        QByteArray lineFeed, carriageReturn, letter;
    };
    struct Case {
        const char* name;
        std::function<QByteArray(const Units&)> make;
    };
    // Letters with the given units at the given unit-aligned byte offsets.
    const auto letters = [](const Units& u, qint64 size,
                            std::initializer_list<std::pair<qint64, bool>> marks) {
        QByteArray bytes = u.letter.repeated(size / u.letter.size());
        bytes += QByteArray(size - bytes.size(), 'y');
        for (const auto& [at, lineFeed] : marks) {
            const QByteArray& unit = lineFeed ? u.lineFeed : u.carriageReturn;
            bytes.replace(at, unit.size(), unit);
        }
        return bytes;
    };
    const std::vector<Case> cases{
        {"empty", [](const Units&) { return QByteArray(); }},
        {"no line feed at the end",
         [](const Units& u) { return u.letter + u.lineFeed + u.letter + u.lineFeed + u.letter + u.letter; }},
        {"only line feeds, past a block and a segment",
         [](const Units& u) { return u.lineFeed.repeated(int((B + S) / u.lineFeed.size() + 37)); }},
        {"line feeds on both sides of block and segment edges, odd length",
         [&](const Units& u) {
             const qint64 w = u.lineFeed.size();
             return letters(u, 2 * B + 3,
                            {{0, true},
                             {S - w, true},
                             {S, true},
                             {B - w, true},
                             {B, true},
                             {B + w, true},
                             {B + S, true},
                             {2 * B - w, true},
                             {2 * B, true}});
         }},
        {"a CRLF cut by each block edge",
         [&](const Units& u) {
             const qint64 w = u.lineFeed.size();
             return letters(u, 2 * B + 2 * w,
                            {{B - w, false}, {B, true}, {2 * B - w, false}, {2 * B, true}, {S, false}});
         }},
        {"line feed bytes of UTF-16 at odd offsets across block and segment edges",
         [&](const Units& u) {
             QByteArray bytes = letters(u, B + 2 * S, {});
             for (const qint64 edge : {S, B, B + S}) {
                 // 0A 00 from an odd offset, then 00 0A and 0A 00 from odd and even offsets.
                 bytes.replace(edge - 1, 5, QByteArray("\x0a\x00\x00\x0a\x00", 5));
             }
             return bytes;
         }},
        {"random line feeds, carriage returns, zeros and letters",
         [](const Units&) {
             std::mt19937 random(12);
             const char alphabet[] = {'\n', '\r', '\0', 'a', char(0xC4), char(0x85)};
             QByteArray bytes(B + 3 * S + 7, Qt::Uninitialized);
             for (char& byte : bytes)
                 byte = alphabet[random() % sizeof(alphabet)];
             return bytes;
         }},
    };
    struct Codec {
        const char* name;
        Units units;
    };
    const std::vector<Codec> codecs{
        {"utf-8", {"\n", "\r", "x"}},
        {"latin-1", {"\n", "\r", "x"}},
        {"cp1250", {"\n", "\r", "x"}},
        {"utf-16-le", {QByteArray("\n\0", 2), QByteArray("\r\0", 2), QByteArray("x\0", 2)}},
        {"utf-16-be", {QByteArray("\0\n", 2), QByteArray("\0\r", 2), QByteArray("\0x", 2)}},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Codec& c : codecs) {
        const auto textCodec = codec(c.name);
        const qint64 unit = textCodec->unitSize();
        for (const Case& text : cases) {
            const QByteArray bytes = text.make(c.units);
            const qint64 n = bytes.size();
            // The plain scan: the offsets of the line feeds, whole units at unit offsets.
            std::vector<qint64> feeds;
            const char* p = bytes.constData();
            const TextCodecKind kind = textCodec->codecKind();
            for (qint64 at = 0; at + unit <= n; at += unit) {
                const bool lineFeed =
                    kind == TextCodecKind::Utf16LittleEndian ? p[at] == '\n' && p[at + 1] == 0
                    : kind == TextCodecKind::Utf16BigEndian  ? p[at] == 0 && p[at + 1] == '\n'
                                                             : p[at] == '\n';
                if (lineFeed)
                    feeds.push_back(at);
            }
            const auto before = [&](qint64 offset) {
                return qint64(std::upper_bound(feeds.begin(), feeds.end(), offset - unit) - feeds.begin());
            };
            const QString path = folder.filePath(QStringLiteral("case.bin"));
            ASSERT_TRUE(test::writeFixture(path, bytes));
            for (const bool fromFile : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + text.name + (fromFile ? ", file" : ", memory"));
                std::shared_ptr<IByteSource> source;
                if (fromFile)
                    source = std::make_shared<FileByteSource>(path);
                else
                    source = std::make_shared<MemoryByteSource>(bytes);
                ByteDocument document(source, 16);
                LineIndex index(textCodec);
                index.build(document.source(), {}, CancellationToken());
                ASSERT_TRUE(index.isReady());
                const auto segments = index.segmentCounts();
                ASSERT_EQ(segments->size(), size_t((n + S - 1) / S + 1));
                for (size_t k = 0; k < segments->size(); ++k)
                    ASSERT_EQ((*segments)[k], before(std::min(qint64(k) * S, n))) << "segment entry " << k;
                const auto snapshot = document.snapshot();
                EXPECT_EQ(index.lineCount(*snapshot), qint64(feeds.size()) + 1);
                std::mt19937_64 random(3);
                std::vector<qint64> offsets{0,     1, S - 2, S - 1, S,     S + 1, B - 2,
                                            B - 1, B, B + 1, B + 2, n - 1, n};
                for (int i = 0; i < 20; ++i)
                    offsets.push_back(n > 0 ? qint64(random() % quint64(n)) : 0);
                for (const qint64 offset : offsets) {
                    if (offset >= 0 && offset <= n)
                        EXPECT_EQ(index.countLineFeedsBefore(*snapshot, offset), before(offset)) << offset;
                }
                const qint64 total = qint64(feeds.size());
                for (const qint64 line :
                     {qint64(1), qint64(2), qint64(3), total / 2 + 1, total, total + 1, total + 2}) {
                    const qint64 wanted = line - 1;
                    const qint64 expected = line <= 1        ? 0
                                            : total < wanted ? n
                                                             : feeds[size_t(wanted - 1)] + unit;
                    EXPECT_EQ(lineStart(index, snapshot, line), expected) << "line " << line;
                }
            }
        }
    }
}

TEST(LineIndexTest, CancelledBuildsNeverBecomeReadyAndShortenedSourcesEndQuietly) {
    QByteArray content(20 << 20, 'a');
    for (qsizetype i = 0; i < content.size(); i += 100)
        content[i] = '\n';
    LineIndex cancelled(codec("utf-8"));
    int ready = 0;
    QObject::connect(&cancelled, &LineIndex::ready, [&] { ++ready; });
    CancellationSource source;
    EXPECT_THROW(
        cancelled.build(
            std::make_shared<MemoryByteSource>(content), [&](double) { source.cancel(); }, source.token()),
        OperationCanceled);
    EXPECT_FALSE(cancelled.isReady());
    EXPECT_EQ(ready, 0);

    // A source that claims 20 MiB but delivers 9: the rest adds nothing, and no error.
    auto shortened = std::make_shared<test::ScriptedByteSource>(content.left(9 << 20), content.size());
    LineIndex index(codec("utf-8"));
    std::vector<double> fractions;
    index.build(
        shortened, [&](double f) { fractions.push_back(f); }, CancellationToken());
    ASSERT_TRUE(index.isReady());
    const auto counts = index.segmentCounts();
    EXPECT_EQ(counts->back(), content.left(9 << 20).count('\n'));
    EXPECT_EQ(counts->size(), size_t((20 << 20) / LineIndex::SegmentSize + 1));
    EXPECT_FALSE(fractions.empty());
}

TEST(LineIndexTest, AFileShortenedDuringTheBuildEndsItWithoutAnError) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shrinking.txt"));
    QByteArray content(24 << 20, 'b');
    for (qsizetype i = 0; i < content.size(); i += 50)
        content[i] = '\n';
    ASSERT_TRUE(test::writeFixture(path, content));
    auto file = std::make_shared<FileByteSource>(path);
    LineIndex index(codec("utf-8"));
    bool truncated = false;
    index.build(
        file,
        [&](double) {
            if (!truncated)
                truncated = ::truncate(QFile::encodeName(path).constData(), 6 << 20) == 0;
        },
        CancellationToken());
    ASSERT_TRUE(truncated);
    ASSERT_TRUE(index.isReady());
    EXPECT_EQ(index.segmentCounts()->back(), content.left(6 << 20).count('\n'));
}

TEST(LineIndexTest, ABuildOnThePoolPublishesWhileTheAskingThreadEditsAndFindsLines) {
    QByteArray content;
    std::mt19937 random(6);
    while (content.size() < (12 << 20))
        content += QByteArray(int(random() % 120), 'q') + '\n';
    ByteDocument document(std::make_shared<MemoryByteSource>(content), 16);
    LineIndex index(codec("utf-8"));
    std::atomic<int> readyOnOtherThreads = 0;
    QObject::connect(
        &index, &LineIndex::ready, &index,
        [&] { readyOnOtherThreads += QThread::currentThread() != index.thread() ? 1 : 0; },
        Qt::DirectConnection);
    // A thread of its own rather than QtConcurrent::run, whose hand-off inside Qt the race
    // checker cannot see.
    std::thread build([&] { index.build(document.source(), {}, CancellationToken()); });
    // The asking thread goes on editing and asking while the pass runs.
    while (!index.isReady()) {
        document.replace(qint64(random() % quint64(document.snapshot()->length())), 0, "\n", EditGroup::None);
        // Asked for its effect on the index tables, racing the publication.
        static_cast<void>(index.lineCount(*document.snapshot()));
    }
    build.join();
    EXPECT_EQ(readyOnOtherThreads.load(), 1);
    const QByteArray edited = document.toArray();
    EXPECT_EQ(index.lineCount(*document.snapshot()), edited.count('\n') + 1);
    // Line starts of several snapshots searched on the pool while editing goes on.
    std::vector<std::pair<QFuture<std::optional<qint64>>, qint64>> searches;
    for (int i = 0; i < 16; ++i) {
        searches.emplace_back(
            index.findLineStart(document.snapshot(), 1000 * (i + 1), 0, CancellationToken()),
            document.snapshot()->length());
        document.replace(0, 1, "", EditGroup::Deleting);
    }
    for (auto& [future, length] : searches) {
        future.waitForFinished();
        ASSERT_TRUE(future.result());
        EXPECT_LE(*future.result(), length);
    }
}

TEST(LineIndexTest, AGeneratedGigabyteTextAndItsUtf16CopyAgreeWithWcAndHead) {
    const qint64 mib = qEnvironmentVariableIsSet("QB_LINE_INDEX_MIB")
                           ? qEnvironmentVariableIntValue("QB_LINE_INDEX_MIB")
                           : 1024;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString utf8Path = folder.filePath(QStringLiteral("lines.txt"));
    {
        // Lines of 0 to 199 characters, Polish letters among them, written in 4 MiB blocks.
        QFile file(utf8Path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        std::mt19937 random(21);
        const QByteArray letters = QStringLiteral("abcdefghijklmnoprstuwyząćęłńóśźż ").toUtf8();
        QByteArray block;
        qint64 written = 0;
        const qint64 size = mib << 20;
        while (written < size) {
            block.clear();
            while (block.size() < (4 << 20)) {
                const int length = int(random() % 200);
                for (int i = 0; i < length; ++i) {
                    const int at = int(random() % 40);
                    block += at < 22 ? letters.mid(at, 1) : at < 33 ? QByteArray("ą") : QByteArray("x");
                }
                block += '\n';
            }
            block.truncate(std::min<qint64>(block.size(), size - written));
            ASSERT_EQ(file.write(block), block.size());
            written += block.size();
        }
    }
    const QString utf16Path = folder.filePath(QStringLiteral("lines.utf16"));
    {
        QProcess iconv;
        iconv.setStandardOutputFile(utf16Path);
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"),
                                              QStringLiteral("-t"), QStringLiteral("UTF-16LE"), utf8Path});
        ASSERT_TRUE(iconv.waitForFinished(600000));
        ASSERT_EQ(iconv.exitCode(), 0);
    }
    const auto wc = test::capture(QStringLiteral("wc"), {QStringLiteral("-l"), utf8Path});
    ASSERT_TRUE(wc);
    const qint64 lineFeeds = wc->split(' ').first().trimmed().toLongLong();
    ASSERT_GT(lineFeeds, 1000);

    for (const auto& [path, name] : {std::pair{utf8Path, "utf-8"}, std::pair{utf16Path, "utf-16-le"}}) {
        SCOPED_TRACE(name);
        ByteDocument document(std::make_shared<FileByteSource>(path), 64);
        LineIndex index(codec(name));
        index.build(document.source(), {}, CancellationToken());
        EXPECT_EQ(index.lineCount(*document.snapshot()), lineFeeds + 1);
    }

    // Line starts of 100 random lines against head -n N-1 | wc -c, in one shell run; the
    // file and the numbers are arguments, never part of the script. The lines are taken in
    // order from one open file: GNU head leaves a seekable input just after the last line it
    // printed, so each run counts the bytes up to the next asked line and the file is read
    // once instead of a hundred times.
    ByteDocument document(std::make_shared<FileByteSource>(utf8Path), 64);
    LineIndex index(codec("utf-8"));
    index.build(document.source(), {}, CancellationToken());
    std::mt19937_64 random(8);
    std::vector<qint64> lines;
    for (int i = 0; i < 100; ++i)
        lines.push_back(qint64(random() % quint64(lineFeeds + 1)) + 1);
    std::sort(lines.begin(), lines.end());
    QStringList arguments{
        QStringLiteral("-c"),
        QStringLiteral("f=$1; shift; { for n in \"$@\"; do head -n \"$n\" | wc -c; done; } < \"$f\""),
        QStringLiteral("sh"), utf8Path};
    qint64 previous = 1;
    for (const qint64 line : lines) {
        arguments << QString::number(line - previous);
        previous = line;
    }
    const auto heads = test::capture(QStringLiteral("sh"), arguments, {}, 1800000);
    ASSERT_TRUE(heads);
    const QList<QByteArray> steps = heads->trimmed().split('\n');
    ASSERT_EQ(steps.size(), 100);
    qint64 offset = 0;
    for (int i = 0; i < 100; ++i) {
        offset += steps[i].trimmed().toLongLong();
        EXPECT_EQ(lineStart(index, document.snapshot(), lines[size_t(i)]), offset)
            << "line " << lines[size_t(i)];
    }
}

} // namespace
} // namespace qb
