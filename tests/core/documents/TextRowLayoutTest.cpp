// The text codec's byte-level questions and the row layout over small and large
// fixtures: forward and backward walks agree, rows tile the text, and every offset is
// found in the row that holds it.
#include "core/documents/TextRowLayout.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/MemoryByteSource.h"
#include "core/documents/TextCodec.h"
#include "core/documents/TextDecoding.h"

#include <gtest/gtest.h>

#include <random>

namespace qb {
namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (const int value : values)
        result.append(char(value));
    return result;
}

std::shared_ptr<const DocumentSnapshot> snapshotOf(const QByteArray& content) {
    static std::vector<std::unique_ptr<ByteDocument>> documents; // kept for the snapshots' sources
    documents.push_back(std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(content), 16));
    return documents.back()->snapshot();
}

std::string describe(const TextRow& row) {
    return QStringLiteral("(%1, %2, %3, %4, %5, %6, %7)")
        .arg(row.start)
        .arg(row.contentEnd)
        .arg(row.nextStart)
        .arg(row.blockStart)
        .arg(row.index)
        .arg(row.blockStartsLine)
        .arg(int(row.end))
        .toStdString();
}

TEST(TextCodecTest, CodecEdgeCases) {
    EXPECT_EQ(TextCodec::forName(QStringLiteral("UTF-16"))->codecKind(), TextCodecKind::Utf8);
    const auto utf16 = TextCodec::forName(QStringLiteral("utf-16"));
    EXPECT_EQ(utf16->codecKind(), TextCodecKind::Utf16LittleEndian);
    EXPECT_EQ(utf16->preambleLength(), 2);
    EXPECT_EQ(TextCodec::forName(QStringLiteral("utf-8-sig"))->codecKind(), TextCodecKind::Utf8);
    EXPECT_EQ(TextCodec::forName(QStringLiteral("utf-8-sig"))->preambleLength(), 3);
    EXPECT_EQ(TextCodec::forName(QStringLiteral("utf-16-be-sig"))->codecKind(),
              TextCodecKind::Utf16BigEndian);
    EXPECT_EQ(TextCodec::forName(QStringLiteral("cp1250"))->codecKind(), TextCodecKind::SingleByte);
    EXPECT_EQ(TextCodec::forName(QStringLiteral("latin-1"))->preambleLength(), 0);

    const auto utf8 = TextCodec::forName(QStringLiteral("utf-8"));
    const QByteArray broken = bytes({0x61, 0xFF, 0x62});
    EXPECT_EQ(utf8->decode(broken), QStringLiteral("a\uFFFDb"));
    char16_t characters[8];
    qint32 offsets[8];
    ASSERT_EQ(utf8->decode(broken, characters, offsets), 3);
    EXPECT_EQ(std::vector<qint32>(offsets, offsets + 4), (std::vector<qint32>{0, 1, 2, 3}));
    EXPECT_EQ(utf8->charLength(bytes({0xE2, 0x82})), 1);
    EXPECT_EQ(utf8->charLength(bytes({0xE2, 0x82, 0xAC})), 3);
    EXPECT_EQ(utf8->charLength({}), 0);

    // Characters beyond the basic plane: two units, offsets of their first byte.
    const QByteArray emoji = QStringLiteral("a😀b").toUtf8();
    ASSERT_EQ(utf8->decode(emoji, characters, offsets), 4);
    EXPECT_EQ(std::vector<qint32>(offsets, offsets + 5), (std::vector<qint32>{0, 1, 1, 5, 6}));
    EXPECT_FALSE(utf8->isBoundary(emoji, 2, 0));
    EXPECT_TRUE(utf8->isBoundary(emoji, 5, 0));

    const QByteArray pair = StrictTextEncoding::utf16LittleEndian().encode(QStringLiteral("😀x"));
    EXPECT_FALSE(utf16->isBoundary(pair, 2, 0)) << "between the units of a pair";
    EXPECT_FALSE(utf16->isBoundary(pair, 1, 0)) << "odd offset";
    EXPECT_FALSE(utf16->isBoundary(pair, 0, 1)) << "odd document offset";
    EXPECT_TRUE(utf16->isBoundary(pair, 4, 0));
    EXPECT_EQ(utf16->charLength(pair), 4);
    EXPECT_EQ(utf16->decode(pair + "z"), QStringLiteral("😀x\uFFFD"));

    // Line feeds: whole units at even positions only.
    const QByteArray le = bytes({0x00, 0x0A, 0x0A, 0x00, 0x0D, 0x00, 0x0A});
    EXPECT_EQ(utf16->indexOfLineFeed(le), 2);
    EXPECT_EQ(utf16->lastIndexOfLineFeed(le), 2);
    EXPECT_EQ(utf16->countLineFeeds(le), 1);
    EXPECT_TRUE(utf16->isCarriageReturnAt(le, 4));
    EXPECT_FALSE(utf16->isLineFeedAt(le, 6)) << "a trailing odd byte is no unit";
    EXPECT_FALSE(utf16->isLineFeedAt(le, -2));
    const auto be = TextCodec::forName(QStringLiteral("utf-16-be"));
    EXPECT_EQ(be->indexOfLineFeed(le), 0);
    EXPECT_EQ(be->countLineFeeds(le), 1);
    EXPECT_EQ(be->unit(le, 0), 0x000A);
    EXPECT_EQ(utf16->unit(le, 0), 0x0A00);

    // Single-byte tables: the undefined Windows-1250 bytes read as U+FFFD.
    const auto cp1250 = TextCodec::forName(QStringLiteral("cp1250"));
    EXPECT_EQ(cp1250->decode(bytes({0xB3, 0x81, 0x9C})), QStringLiteral("ł\uFFFDś"));
    EXPECT_EQ(cp1250->encode(QStringLiteral("łś")), bytes({0xB3, 0x9C}));
    EXPECT_THROW(cp1250->encode(QStringLiteral("€ñ")), TextEncodingException);
}

TEST(TextCodecTest, VectorisedCountsMatchAPlainLoop) {
    std::mt19937 random(5);
    QByteArray data(100003, '\0');
    for (char& c : data)
        c = char(random() % 4 == 0 ? '\n' : random() % 3 == 0 ? 0 : 'a');
    for (const int offset : {0, 1, 3, 17}) {
        const QByteArrayView view = QByteArrayView(data).sliced(offset);
        qint64 bytesExpected = 0, leExpected = 0, beExpected = 0;
        for (qsizetype i = 0; i < view.size(); ++i)
            bytesExpected += view[i] == '\n';
        for (qsizetype i = 0; i + 1 < view.size(); i += 2) {
            leExpected += view[i] == '\n' && view[i + 1] == 0;
            beExpected += view[i] == 0 && view[i + 1] == '\n';
        }
        EXPECT_EQ(TextCodec::forName(QStringLiteral("utf-8"))->countLineFeeds(view), bytesExpected);
        EXPECT_EQ(TextCodec::forName(QStringLiteral("utf-16-le"))->countLineFeeds(view), leExpected);
        EXPECT_EQ(TextCodec::forName(QStringLiteral("utf-16-be"))->countLineFeeds(view), beExpected);
    }
}

TEST(TextRowLayoutTest, LayoutEdgeCases) {
    const auto latin = TextCodec::forName(QStringLiteral("latin-1"));
    const auto utf8 = TextCodec::forName(QStringLiteral("utf-8"));
    EXPECT_EQ(TextRowLayout(latin, 7, 100).rowWidth(), 8);
    EXPECT_EQ(TextRowLayout(latin, 9, 100).rowWidth(), 8);
    EXPECT_EQ(TextRowLayout(latin, 16, 9).blockSize(), 16);
    EXPECT_EQ(TextRowLayout(latin, 16, 33).blockSize(), 32);
    EXPECT_THROW(TextRowLayout(nullptr, 16, 32), ArgumentNullException);

    struct Case {
        const char* name;
        QString encoding;
        QByteArray content;
        qint64 width;
        qint64 block;
        std::vector<TextRow> rows; // the forward walk
    };
    using E = TextRowEnd;
    const std::vector<Case> cases{
        {"empty document", QStringLiteral("latin-1"), {}, 8, 64, {{0, 0, 0, 0, 0, true, E::EndOfDocument}}},
        {"three letters and a line feed",
         QStringLiteral("latin-1"),
         "abc\n",
         8,
         64,
         {{0, 3, 4, 0, 0, true, E::LineBreak}, {4, 4, 4, 4, 0, true, E::EndOfDocument}}},
        {"carriage return and line feed",
         QStringLiteral("latin-1"),
         "ab\r\ncd",
         8,
         64,
         {{0, 2, 4, 0, 0, true, E::LineBreak}, {4, 6, 6, 4, 0, true, E::EndOfDocument}}},
        {"a line of exactly the width",
         QStringLiteral("latin-1"),
         "abcdefgh\nxy",
         8,
         64,
         {{0, 8, 9, 0, 0, true, E::LineBreak}, {9, 11, 11, 9, 0, true, E::EndOfDocument}}},
        {"a pair the cap would split",
         QStringLiteral("latin-1"),
         "abcdefgh\r\nxy",
         8,
         64,
         {{0, 8, 10, 0, 0, true, E::LineBreak}, {10, 12, 12, 10, 0, true, E::EndOfDocument}}},
        {"a lone carriage return ends no row",
         QStringLiteral("latin-1"),
         "ab\rcd",
         8,
         64,
         {{0, 5, 5, 0, 0, true, E::EndOfDocument}}},
        {"a line longer than the block is broken at each grid point",
         QStringLiteral("latin-1"),
         QByteArray(40, 'x'),
         8,
         16,
         {{0, 8, 8, 0, 0, true, E::Cap},
          {8, 16, 16, 0, 1, true, E::Forced},
          {16, 24, 24, 16, 0, false, E::Cap},
          {24, 32, 32, 16, 1, false, E::Forced},
          {32, 40, 40, 32, 0, false, E::EndOfDocument}}},
        {"a cap inside a character moves to its end",
         QStringLiteral("utf-8"),
         QStringLiteral("abcdefgż12").toUtf8(),
         8,
         64,
         {{0, 9, 9, 0, 0, true, E::Cap}, {9, 11, 11, 0, 1, true, E::EndOfDocument}}},
        {"UTF-16 with a mark starts at 2",
         QStringLiteral("utf-16"),
         TextDecoding::encode(QStringLiteral("ab\ncd"), QStringLiteral("utf-16")),
         8,
         64,
         {{2, 6, 8, 2, 0, true, E::LineBreak}, {8, 12, 12, 8, 0, true, E::EndOfDocument}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = snapshotOf(c.content);
        TextRowLayout layout(TextCodec::forName(c.encoding), c.width, c.block);
        std::vector<TextRow> rows{layout.firstRow(*snapshot)};
        while (const auto next = layout.rowAfter(*snapshot, rows.back()))
            rows.push_back(*next);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], c.rows[i]) << i << ": " << describe(rows[i]);
    }

    // The row before the first row of a line is the last row of the previous line.
    const auto snapshot = snapshotOf("0123456789abc\nxyz");
    TextRowLayout layout(latin, 8, 64);
    const TextRow second = layout.rowContaining(*snapshot, 15);
    EXPECT_TRUE(second.startsLine());
    const auto before = layout.rowBefore(*snapshot, second);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (TextRow{8, 13, 14, 0, 1, true, TextRowEnd::LineBreak}));
    EXPECT_FALSE(layout.rowBefore(*snapshot, layout.firstRow(*snapshot)));
    Q_UNUSED(utf8);
}

struct Fixture {
    const char* name;
    QString encoding;
    QByteArray content;
    qint64 width;
    qint64 block;
    bool everyOffset;
};

std::vector<Fixture> fixtures() {
    QByteArray crlf;
    for (int i = 0; i < 40; ++i)
        crlf += QByteArray(i % 23, char('a' + i % 26)) + "\r\n";
    QByteArray lone = "one\rtwo\r\rthree\r\nfour\n\r\n\rfive";
    QString wide;
    for (int i = 0; i < 60; ++i)
        wide += (i % 7 == 0 ? QStringLiteral("\n") : QString()) + QStringLiteral("a😀ż€");
    QString utf16text;
    for (int i = 0; i < 50; ++i)
        utf16text += QStringLiteral("wiersz %1 zażółć 😀\r\n").arg(i).repeated(i % 3 + 1);
    std::mt19937 random(3);
    QByteArray longLine(3 << 20, 'x');
    for (char& c : longLine)
        c = char('a' + random() % 26);
    return {
        {"CR LF lines", QStringLiteral("latin-1"), crlf, 8, 32, true},
        {"lone carriage returns", QStringLiteral("latin-1"), lone, 8, 16, true},
        {"four-byte characters across caps", QStringLiteral("utf-8"), wide.toUtf8(), 10, 40, true},
        {"UTF-16 LE with a mark", QStringLiteral("utf-16"),
         TextDecoding::encode(utf16text, QStringLiteral("utf-16")), 16, 64, true},
        {"no line feed at the end", QStringLiteral("utf-8"), "first\nsecond\nthird", 8, 32, true},
        {"line feed at the end", QStringLiteral("utf-8"), "first\nsecond\n", 8, 32, true},
        {"empty text", QStringLiteral("utf-8"), {}, 8, 32, true},
        {"a 3 MiB line without a line feed", QStringLiteral("utf-8"), longLine, 16384, 1 << 20, false},
    };
}

TEST(TextRowLayoutTest, WalksAgreeTileTheTextAndHoldEveryOffset) {
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        const auto snapshot = snapshotOf(fixture.content);
        TextRowLayout layout(TextCodec::forName(fixture.encoding), fixture.width, fixture.block);
        std::vector<TextRow> forward{layout.firstRow(*snapshot)};
        while (const auto next = layout.rowAfter(*snapshot, forward.back()))
            forward.push_back(*next);
        std::vector<TextRow> backward{forward.back()};
        while (const auto previous = layout.rowBefore(*snapshot, backward.back()))
            backward.push_back(*previous);
        std::reverse(backward.begin(), backward.end());
        ASSERT_EQ(backward.size(), forward.size());
        for (size_t i = 0; i < forward.size(); ++i)
            ASSERT_EQ(backward[i], forward[i])
                << i << ": " << describe(backward[i]) << " vs " << describe(forward[i]);

        // Tiling from the text start to the end.
        EXPECT_EQ(forward.front().start, layout.textStart(*snapshot));
        for (size_t i = 0; i < forward.size(); ++i) {
            const TextRow& row = forward[i];
            EXPECT_LE(row.start, row.contentEnd);
            EXPECT_LE(row.contentEnd, row.nextStart);
            if (i + 1 < forward.size()) {
                EXPECT_EQ(forward[i + 1].start, row.nextStart) << i;
            }
        }
        EXPECT_EQ(forward.back().nextStart, snapshot->length());
        if (fixture.width == 16384) {
            EXPECT_EQ(std::count_if(forward.begin(), forward.end(),
                                    [](const TextRow& row) { return row.end == TextRowEnd::Forced; }),
                      2);
            for (const TextRow& row : forward)
                EXPECT_LE(row.nextStart - row.start, 16384 + 4);
        }

        // Every offset (or a sample of the large one) lies in the row that holds it.
        std::vector<qint64> offsets;
        if (fixture.everyOffset) {
            for (qint64 a = 0; a <= snapshot->length(); ++a)
                offsets.push_back(a);
        } else {
            std::mt19937_64 random(9);
            for (int i = 0; i < 2000; ++i)
                offsets.push_back(qint64(random() % quint64(snapshot->length() + 1)));
            for (const TextRow& row : forward)
                offsets.insert(offsets.end(), {row.start, row.nextStart - 1, row.nextStart});
        }
        for (const qint64 a : offsets) {
            const TextRow found = layout.rowContaining(*snapshot, a);
            const qint64 at = std::max(a, layout.textStart(*snapshot));
            const auto holder = std::find_if(forward.begin(), forward.end(), [&](const TextRow& row) {
                return at >= row.start && at < row.nextStart;
            });
            const TextRow& expected = holder != forward.end() ? *holder : forward.back();
            ASSERT_EQ(found, expected) << "offset " << a << ": " << describe(found);
        }
    }
}

} // namespace
} // namespace qb
