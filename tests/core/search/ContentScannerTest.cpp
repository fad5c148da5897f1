/*
 * Checks that ContentScanner gives the same answer for text arriving in pieces as a match over the
 * whole text. Two randomised tests compare it with a compiled WildcardPattern, one feeding text
 * and one feeding raw UTF-8 bytes; fixed tables cover the other modes and the folding of ASCII
 * letters. The feeding loops stop early when a feed call returns true, and finish() gives the
 * result in either case.
 */
#include "core/search/ContentScanner.h"

#include "core/search/CaseFold.h"
#include "core/search/SearchMatcher.h"
#include "core/search/WildcardPattern.h"

#include <gtest/gtest.h>

#include <random>

namespace qb {
namespace {

// Pieces masks and texts are made of: letters of both cases, line breaks, a letter
// outside Latin-1, a surrogate pair and lone halves.
const QStringList maskPieces = {
    QStringLiteral("a"),           QStringLiteral("b"),           QStringLiteral("A"),
    QStringLiteral("\n"),          QStringLiteral("*"),           QStringLiteral("*"),
    QStringLiteral("?"),           QStringLiteral("_"),           QStringLiteral("[ab]"),
    QStringLiteral("[!a]"),        QStringLiteral("[\n-b]"),      QString::fromUtf16(u"\xd83d\xde00"),
    QString::fromUtf16(u"\xd83d"), QString::fromUtf16(u"\u0141"), QStringLiteral("[]]"),
    QStringLiteral("[a"),
};
// Both brackets are here as plain characters, so literal and class brackets in masks find
// something to match. U+0141 and U+0142 are the two cases of one letter, which takes folding
// beyond ASCII.
const QStringList textPieces = {
    QStringLiteral("a"),
    QStringLiteral("b"),
    QStringLiteral("A"),
    QStringLiteral("\n"),
    QStringLiteral("]"),
    QStringLiteral("["),
    QString::fromUtf16(u"\xd83d\xde00"),
    QString::fromUtf16(u"\xd83d"),
    QString::fromUtf16(u"\u0141"),
    QString::fromUtf16(u"\u0142"),
    QStringLiteral("_"),
};

// Joins between zero and maxPieces random pieces, so empty results occur. A piece listed twice,
// like the star among the mask pieces, is drawn twice as often.
QString randomText(std::mt19937& random, const QStringList& pieces, int maxPieces) {
    QString text;
    const int count = std::uniform_int_distribution<int>(0, maxPieces)(random);
    for (int i = 0; i < count; ++i)
        text += pieces.at(std::uniform_int_distribution<int>(0, int(pieces.size()) - 1)(random));
    return text;
}

// Feeds the text unfolded in random pieces and leaves folding to the scanner when foldCase is set,
// whereas the caller folds the whole subject at once for comparison.
bool streamed(const QString& prepared, const QString& text, bool foldCase, std::mt19937& random) {
    ContentScanner scanner(TextMatchMode::Wildcard, prepared, foldCase);
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype length = std::uniform_int_distribution<qsizetype>(1, 5)(random);
        QString piece = text.mid(at, length);
        // Folding must see whole pairs, as the decoder always hands them over.
        if (foldCase && piece.size() > 0 && piece.back().isHighSurrogate() && at + piece.size() < text.size())
            piece += text.at(at + piece.size());
        // Advances by the real size of the piece, which can be one more than the length drawn when
        // a pair was completed, or less at the end of the text.
        at += piece.size();
        if (scanner.feedText(piece))
            break;
    }
    return scanner.finish();
}

TEST(ContentScannerTest, StreamedWildcardAgreesWithTheCompiledMask) {
    // The fixed seed repeats the same sequence on each run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(4511);
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        const QString mask = randomText(random, maskPieces, 6);
        const QString text = randomText(random, textPieces, 10);
        const bool caseSensitive = round % 2 == 0;
        const QString prepared = SearchMatcher::preparedPattern(mask, TextMatchMode::Wildcard, caseSensitive);
        // A mask that leaves nothing after preparation offers no pattern to compare, so the round
        // is skipped.
        if (prepared.isEmpty())
            continue;
        const QString subject = caseSensitive ? text : CaseFold::fold(text);
        const bool expected = WildcardPattern::compile(prepared).matches(subject);
        matched += expected ? 1 : 0;
        ASSERT_EQ(streamed(prepared, text, !caseSensitive, random), expected)
            << "mask " << mask.toStdString() << " text " << text.toStdString();
    }
    // The generator must reach both answers often, or the agreement says little.
    EXPECT_GT(matched, 1000);
}

TEST(ContentScannerTest, BytesSplitAnywhereDecodeAsAWhole) {
    std::mt19937 random(17);
    for (int round = 0; round < 3000; ++round) {
        QString text = randomText(random, textPieces, 12);
        text.remove(QString::fromUtf16(u"\xd83d")); // lone halves have no UTF-8 form
        // Each text ends in a character of four UTF-8 bytes. Pieces have at most three, so unless
        // the scanner stops early, it has to join at least one split character per round.
        text += QString::fromUtf16(u"\xd83d\xde00");
        const QByteArray bytes = text.toUtf8();
        const QString mask = randomText(random, maskPieces, 5);
        const QString prepared = SearchMatcher::preparedPattern(mask, TextMatchMode::Wildcard, true);
        if (prepared.isEmpty())
            continue;
        ContentScanner scanner(TextMatchMode::Wildcard, prepared, false);
        qsizetype at = 0;
        while (at < bytes.size()) {
            const qsizetype length = std::uniform_int_distribution<qsizetype>(1, 3)(random);
            if (scanner.feedBytes(bytes.constData() + at, std::min(length, bytes.size() - at)))
                break;
            // After a shortened last piece this can pass the end of the data, which the loop
            // condition allows for.
            at += length;
        }
        ASSERT_EQ(scanner.finish(), WildcardPattern::compile(prepared).matches(text))
            << mask.toStdString() << " / " << text.toStdString();
    }
}

TEST(ContentScannerTest, OtherModesAcrossPieceBoundaries) {
    struct Case {
        TextMatchMode mode;
        QString pattern;
        QList<QByteArray> pieces;
        bool expected;
    };
    // Literals are split after some hex escapes because the next letter e would be read as another
    // hex digit. An accented letter in the middle breaks up "needle", while the stray byte FF is
    // passed over, so a and bc still join to abc. In "ab*b" the star may be empty, but one b
    // cannot serve twice, so ab fails; likewise "a*bc*bc" needs two separate bc and accepts abcbc.
    const Case cases[] = {
        {TextMatchMode::Contains, QStringLiteral("needle"), {"xxne", "edle"}, true},
        {TextMatchMode::Contains,
         QStringLiteral("needle"),
         {"xxne", "\xC3",
          "\xA9"
          "edle"},
         false},
        {TextMatchMode::Contains,
         QStringLiteral("n\u00E9e"),
         {"an\xC3", "\xA9"
                    "e"},
         true},
        {TextMatchMode::Contains, QStringLiteral("abc"), {"a\xFF", "bc"}, true},
        {TextMatchMode::StartsWith, QStringLiteral("abc"), {"a", "b", "cd"}, true},
        {TextMatchMode::StartsWith, QStringLiteral("abc"), {"a", "b"}, false},
        {TextMatchMode::EndsWith, QStringLiteral("xyz"), {"abcx", "y", "z"}, true},
        {TextMatchMode::EndsWith, QStringLiteral("xyz"), {"xyz", "a"}, false},
        {TextMatchMode::Exact, QStringLiteral("abc"), {"ab", "c"}, true},
        {TextMatchMode::Exact, QStringLiteral("abc"), {"ab", "cd"}, false},
        {TextMatchMode::Wildcard, QStringLiteral("*ab*cd"), {"xxa", "bxxc", "d"}, true},
        {TextMatchMode::Wildcard, QStringLiteral("ab*b"), {"ab"}, false},
        {TextMatchMode::Wildcard, QStringLiteral("a*bc*bc"), {"abc"}, false},
        {TextMatchMode::Wildcard, QStringLiteral("a*bc*bc"), {"abcbc"}, true},
    };
    for (const Case& c : cases) {
        ContentScanner scanner(c.mode, c.pattern, false);
        for (const QByteArray& piece : c.pieces)
            if (scanner.feedBytes(piece.constData(), piece.size()))
                break;
        // Asked after the last piece because some modes depend on the end: with EndsWith, "xyz"
        // followed by "a" no longer matches.
        EXPECT_EQ(scanner.finish(), c.expected) << c.pattern.toStdString();
    }
}

TEST(ContentScannerTest, CaseInsensitiveAsciiPiecesFindFoldedNeedles) {
    ContentScanner scanner(TextMatchMode::Contains, QStringLiteral("needle"), true);
    // The needle has begun but is incomplete, so the scanner asks for more; the next piece
    // completes it across the boundary and feeding returns true.
    EXPECT_FALSE(scanner.feedBytes("hay NEE", 7));
    EXPECT_TRUE(scanner.feedBytes("DLE hay", 7));
    EXPECT_TRUE(scanner.finish());
}

// Every printable ASCII byte, inside an eight-byte word and in the bytes after the last
// one, is lowered exactly as the folded text would be: A to Z and nothing next to them.
TEST(ContentScannerTest, CaseInsensitiveAsciiFoldsEveryByteAsTheFoldedText) {
    for (char c = 0x20; c < 0x7f; ++c) {
        // In the 14 bytes, positions 0 and 7 are the ends of the first eight-byte word, and 8 and
        // 13 the ends of the six bytes after it.
        for (const int at : {0, 7, 8, 13}) {
            QByteArray text(14, '.');
            text[at] = c;
            const QString folded = CaseFold::fold(QString::fromLatin1(text));
            for (char d = 0x20; d < 0x7f; ++d) {
                const QString pattern = CaseFold::fold(QString(QLatin1Char(d)));
                ContentScanner scanner(TextMatchMode::Contains, pattern, true);
                scanner.feedBytes(text.constData(), text.size());
                // The expected answer comes from folding the text as a whole. A must be found as
                // a, but "@" (0x40) must not turn into "`" (0x60), nor "[" (0x5B) into "{" (0x7B),
                // as adding 0x20 without an exact range check would do.
                ASSERT_EQ(scanner.finish(), folded.contains(pattern))
                    << "byte " << int(c) << " at " << at << ", pattern " << int(d);
            }
        }
    }
}

} // namespace
} // namespace qb
