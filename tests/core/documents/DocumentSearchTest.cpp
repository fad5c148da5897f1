// Search in 1 MiB steps: byte patterns against grep on a 64 MiB file with matches across
// every step boundary, text in Windows-1250 and UTF-16 copies of Polish words ignoring
// case, the progress contract and the hexadecimal parser.
#include "core/documents/DocumentSearch.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"
#include "core/documents/TextDecoding.h"

#include "core/documents/TextFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <random>

namespace qb {
namespace {

// Runs DocumentSearch over in-memory and on-disk documents and compares what it reports with
// results worked out another way: grep output, a plain QString search, or offsets placed by the
// test itself. The searchBytes and searchText helpers turn the progress callbacks into one Found
// record, which the tests then check for offsets, lengths and the run of progress fractions. The
// larger tests build content, compute the expected places independently, and only then search, so
// the code under test has no part in its own expectations. Random content comes from fixed seeds,
// which keeps a failure repeatable.
constexpr qint64 Step = DocumentSearch::StepSize;

// What one search delivered, in two independent forms: the returned count, and the matches
// gathered from the progress reports. Keeping both lets a test notice a count that disagrees with
// the matches handed out.
struct Found {
    qint32 count = 0;
    std::vector<SearchMatch> matches;
    // One entry for each report, so the size of this list is also the number of reports made.
    std::vector<double> fractions;
    // How many new matches came with each report, zeros included; this shows which step a match
    // was reported in.
    std::vector<int> reportSizes;
};

// Joins the newMatches of successive reports in arrival order. A match reported twice or out of
// order therefore shows up as a difference from the expected list. The default maximum is the
// largest qint32, which these tests never reach.
Found searchBytes(const DocumentSnapshot& snapshot, QByteArrayView pattern, qint32 maximum = INT32_MAX) {
    Found found;
    found.count = DocumentSearch::findBytes(
        snapshot, pattern, maximum,
        [&](const SearchProgress& progress) {
            found.fractions.push_back(progress.fraction);
            found.reportSizes.push_back(int(progress.newMatches.size()));
            found.matches.insert(found.matches.end(), progress.newMatches.begin(), progress.newMatches.end());
        },
        CancellationToken());
    return found;
}

// Works as searchBytes does, with the codec looked up by name. The codec is held in a local
// variable so that it outlives the search, which receives it by reference.
Found searchText(const DocumentSnapshot& snapshot, const QString& encoding, const QString& query,
                 qint32 maximum = INT32_MAX) {
    Found found;
    const auto codec = TextCodec::forName(encoding);
    found.count = DocumentSearch::findText(
        snapshot, *codec, query, maximum,
        [&](const SearchProgress& progress) {
            found.fractions.push_back(progress.fraction);
            found.reportSizes.push_back(int(progress.newMatches.size()));
            found.matches.insert(found.matches.end(), progress.newMatches.begin(), progress.newMatches.end());
        },
        CancellationToken());
    return found;
}

// Drops the lengths, for comparisons with sources that give only positions, such as grep.
std::vector<qint64> offsetsOf(const std::vector<SearchMatch>& matches) {
    std::vector<qint64> offsets;
    for (const SearchMatch& match : matches)
        offsets.push_back(match.offset);
    return offsets;
}

std::unique_ptr<ByteDocument> documentOf(const QByteArray& content) {
    return std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(content), 8);
}

// Checks the fractions for a search of a non-empty document with a non-empty query; a search with
// nothing to do makes no report and would fail here. ASSERT_FALSE leaves only this helper, before
// back() is called on an empty list, and the calling test carries on.
void expectRisingToOne(const std::vector<double>& fractions) {
    ASSERT_FALSE(fractions.empty());
    // Strictly greater: two reports with the same fraction fail as much as one that goes back.
    for (size_t i = 1; i < fractions.size(); ++i)
        EXPECT_GT(fractions[i], fractions[i - 1]);
    // Exact equality is intended: the last report has to be 1.0 itself, not a sum of steps that
    // comes close to it.
    EXPECT_EQ(fractions.back(), 1.0);
}

TEST(DocumentSearchTest, BytePatternsAgreeWithGrepAcrossEveryStepBoundary) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::mt19937 random(12);
    // The filler uses only the letters a to t and newlines, so a pattern with x, y, z and a hyphen
    // can come only from the planted copies. The frequent newlines keep the lines short for grep,
    // which works line by line.
    QByteArray content(64 << 20, '\0');
    for (char& c : content)
        c = random() % 61 == 0 ? '\n' : char('a' + random() % 20);
    const QByteArray pattern = "needle-xyz";
    // Across every step boundary at each possible split, and some in the open.
    for (qint64 boundary = Step; boundary < content.size(); boundary += Step) {
        // The number of pattern bytes before the boundary, from 1 to 9 for the ten-byte pattern,
        // so both sides always hold some of it. The first boundary gives 1 + 1 % 9 = 2, the eighth
        // 9 and the ninth 1 again; the 63 boundaries use each split seven times.
        const qint64 split = 1 + (boundary / Step) % (pattern.size() - 1);
        content.replace(boundary - split, pattern.size(), pattern);
    }
    // These copies may land on earlier ones and destroy them, so the number planted is not the
    // number to expect; that comes from grep. The margin of 20 keeps the ten written bytes inside
    // the content, so replace never lengthens it.
    for (int i = 0; i < 500; ++i)
        content.replace(qsizetype(random() % quint32(content.size() - 20)), pattern.size(), pattern);
    const QString path = folder.filePath(QStringLiteral("haystack.bin"));
    ASSERT_TRUE(test::writeFixture(path, content));

    QProcess grep;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // In the C locale grep treats the input as single bytes, whatever the locale of the machine
    // running the test.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    grep.setProcessEnvironment(environment);
    // With -o the offset printed by -b is that of the match itself, not of its line; -a stops grep
    // from treating the file as binary and -F takes the pattern literally.
    grep.start(QStringLiteral("grep"), {QStringLiteral("-a"), QStringLiteral("-b"), QStringLiteral("-o"),
                                        QStringLiteral("-F"), QString::fromLatin1(pattern), path});
    ASSERT_TRUE(grep.waitForFinished(300000));
    std::vector<qint64> expected;
    // A line of output reads "1048574:needle-xyz", and the number before the colon is the offset.
    // The output ends in a newline, so the last part of the split is empty and is skipped.
    for (const QByteArray& line : grep.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            expected.push_back(line.left(line.indexOf(':')).toLongLong());
    // Guards against an empty or broken grep run, whose short list would make the comparison below
    // worthless.
    ASSERT_GT(expected.size(), size_t(500));

    ByteDocument document(std::make_shared<FileByteSource>(path), 16);
    const Found found = searchBytes(*document.snapshot(), pattern);
    EXPECT_EQ(offsetsOf(found.matches), expected);
    EXPECT_EQ(found.count, qint32(expected.size()));
    // 64 MiB in steps of 1 MiB makes 64 reports, whether or not a step held a match.
    EXPECT_EQ(found.fractions.size(), size_t(64));
    expectRisingToOne(found.fractions);
    for (const SearchMatch& match : found.matches)
        EXPECT_EQ(match.length, pattern.size());

    // The maximum stops the search, and the step that reached it still reports.
    const Found limited = searchBytes(*document.snapshot(), pattern, 70);
    EXPECT_EQ(limited.count, 70);
    // The limited search must return the first 70 places in file order, not just any 70.
    EXPECT_EQ(offsetsOf(limited.matches), std::vector<qint64>(expected.begin(), expected.begin() + 70));
    EXPECT_LT(limited.fractions.size(), found.fractions.size());
    EXPECT_GT(limited.reportSizes.back(), 0);

    // Text search finds the same (ASCII steps).
    const Found text =
        searchText(*document.snapshot(), QStringLiteral("utf-8"), QStringLiteral("NEEDLE-XYZ"));
    // The query is in capitals while the file holds lower case, so equal offsets show that case is
    // ignored. The file is pure ASCII, where one character is one byte and text offsets equal byte
    // offsets.
    EXPECT_EQ(offsetsOf(text.matches), expected);
    expectRisingToOne(text.fractions);
}

// All non-overlapping places of query in text, ignoring case, as character indexes.
std::vector<qsizetype> placesIn(const QString& text, const QString& query) {
    std::vector<qsizetype> places;
    // Going on from the end of the last place is what makes the places non-overlapping: "aa" in
    // "aaaa" gives 0 and 2, not 1. The query must not be empty, since the step would then be zero
    // and the loop would not end.
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive))
        places.push_back(at);
    return places;
}

TEST(DocumentSearchTest, APolishQueryIsFoundAlikeInWindows1250AndUtf16) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray utf8 = test::polishSample(folder.path(), 12);
    ASSERT_GT(utf8.size(), 2 << 20) << "the wpolish word list and iconv are needed";
    // The reference search runs on the decoded text, so the same character indexes serve for the
    // three encodings; only the byte offsets differ.
    const QString text = QString::fromUtf8(utf8);
    const QString query = QStringLiteral("ŻÓŁ");
    const std::vector<qsizetype> places = placesIn(text, query);
    ASSERT_GT(places.size(), size_t(20));

    for (const QString& encoding :
         {QStringLiteral("cp1250"), QStringLiteral("utf-16"), QStringLiteral("utf-8")}) {
        SCOPED_TRACE(encoding.toStdString());
        const QByteArray file = TextDecoding::encode(text, encoding);
        auto document = documentOf(file);
        const Found found = searchText(*document->snapshot(), encoding, query);
        // Stops the test on a different count, because the loop below indexes found.matches by the
        // position in places.
        ASSERT_EQ(found.matches.size(), places.size());
        expectRisingToOne(found.fractions);
        const auto codec = TextCodec::forName(encoding);
        // Offsets count from the start of the file, so the byte order mark comes first: in UTF-16
        // a match at character 0 lies at byte 2.
        qint64 expectedOffset = TextDecoding::preambleFor(encoding).size();
        qsizetype encodedUpTo = 0;
        // Keeps a running offset by encoding only the text between the previous place and this
        // one. Encoding the whole prefix for every match would give the same numbers but take
        // quadratic time.
        for (size_t i = 0; i < places.size(); ++i) {
            const SearchMatch& match = found.matches[i];
            // The same place, and bytes that decode to the query ignoring case.
            expectedOffset +=
                codec->encode(QStringView(text).sliced(encodedUpTo, places[i] - encodedUpTo)).size();
            encodedUpTo = places[i];
            ASSERT_EQ(match.offset, expectedOffset) << i;
            const QString decoded = codec->decode(file.mid(match.offset, match.length));
            EXPECT_EQ(decoded.compare(query, Qt::CaseInsensitive), 0) << decoded.toStdString();
        }
    }
}

// The simple upper-case form of every character, as the search compares them.
QString upperFolded(const QString& text) {
    // Folding unit by unit keeps the length, so an index in the folded text is also an index in
    // the original. QString::toUpper would not do here, because it may lengthen the text, as when
    // "ß" becomes "SS".
    QString result = text;
    for (QChar& c : result) {
        const char32_t upper = QChar::toUpper(char32_t(c.unicode()));
        // An upper-case form outside the basic plane needs two units; the character is then left
        // as it is, since writing two would shift every later index.
        if (!QChar::requiresSurrogates(upper))
            c = QChar(char16_t(upper));
    }
    return result;
}

// ASCII queries sought among the bytes of text that mixes in other letters: Polish
// letters (which fold to nothing ASCII), the dotless i and the long s (which fold to
// "I" and "S"), in both cases, over several reads. Every match equals a plain search
// of the decoded, folded text, in UTF-8 and in Windows-1250.
TEST(DocumentSearchTest, AsciiQueriesInMixedTextAgreeWithTheDecodedText) {
    const QStringList alphabet{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("A"),
                               QStringLiteral("B"), QStringLiteral("s"), QStringLiteral("S"),
                               QStringLiteral("i"), QStringLiteral("I"), QStringLiteral(" "),
                               QStringLiteral("ż"), QStringLiteral("Ż"), QStringLiteral("ó"),
                               QStringLiteral("ı"), QStringLiteral("ſ"), QStringLiteral("\n")};
    std::mt19937 random(36);
    QString text;
    // Every entry is one UTF-16 unit, so the loop ends at exactly 700,000. Five of the 15 entries
    // take two bytes in UTF-8, which makes about 933,000 bytes: less than one 1 MiB step.
    while (text.size() < 700'000)
        text += alphabet[qsizetype(random() % quint32(alphabet.size()))];
    const QStringList queries{QStringLiteral("ab"),   QStringLiteral("aBa"), QStringLiteral("b a"),
                              QStringLiteral("is"),   QStringLiteral("SI"),  QStringLiteral("żb"),
                              QStringLiteral("A\nB"), QStringLiteral("ss")};
    const QString foldedText = upperFolded(text);
    for (const QString& encoding : {QStringLiteral("utf-8"), QStringLiteral("cp1250")}) {
        // Windows-1250 has neither the dotless i nor the long s.
        QString encodable = text;
        if (encoding == QStringLiteral("cp1250"))
            encodable.replace(QStringLiteral("ı"), QStringLiteral("x"))
                .replace(QStringLiteral("ſ"), QStringLiteral("y"));
        // The replaced text needs its own folding: the shared one still has "I" and "S" where the
        // Windows-1250 file holds x and y, and would predict matches that the file does not
        // contain.
        const QString foldedEncodable =
            encoding == QStringLiteral("cp1250") ? upperFolded(encodable) : foldedText;
        const QByteArray file = TextDecoding::encode(encodable, encoding);
        auto document = documentOf(file);
        const auto codec = TextCodec::forName(encoding);
        for (const QString& query : queries) {
            SCOPED_TRACE(encoding.toStdString() + " " + query.toStdString());
            const QString foldedQuery = upperFolded(query);
            std::vector<SearchMatch> expected;
            // Starts at zero with no allowance for a mark, so the expectation relies on the
            // encoded file starting directly with text in both encodings.
            qint64 offset = 0;
            qsizetype counted = 0;
            for (qsizetype at = foldedEncodable.indexOf(foldedQuery); at >= 0;
                 at = foldedEncodable.indexOf(foldedQuery, at + query.size())) {
                offset += codec->encode(QStringView(encodable).sliced(counted, at - counted)).size();
                counted = at;
                // The length comes from the original text, not from the folded query, because
                // characters that fold alike can differ in size. For the query "is" in UTF-8, "is"
                // takes 2 bytes but "ıſ" takes 4.
                expected.push_back(SearchMatch{
                    offset, codec->encode(QStringView(encodable).sliced(at, query.size())).size()});
            }
            ASSERT_GT(expected.size(), size_t(10));
            const Found found = searchText(*document->snapshot(), encoding, query);
            EXPECT_EQ(found.count, qint32(expected.size()));
            EXPECT_TRUE(found.matches == expected);
            expectRisingToOne(found.fractions);
        }
    }
}

// Covers empty input, a table of small documents, matches at step boundaries and cancellation.
TEST(DocumentSearchTest, SearchEdgeCases) {
    const QString utf8 = QStringLiteral("utf-8");
    auto empty = documentOf({});
    // An empty document produces no report at all, not even a final 1.0, and an empty query below
    // behaves the same. A non-empty document without a match does report once.
    EXPECT_EQ(searchText(*empty->snapshot(), utf8, QStringLiteral("a")).fractions.size(), 0u);
    EXPECT_EQ(searchBytes(*empty->snapshot(), "a").count, 0);
    auto some = documentOf("aaaa");
    const Found none = searchText(*some->snapshot(), utf8, QString());
    EXPECT_EQ(none.count, 0);
    EXPECT_TRUE(none.fractions.empty());
    EXPECT_TRUE(searchBytes(*some->snapshot(), "").fractions.empty());

    struct Case {
        const char* name;
        QByteArray content;
        QString encoding; // empty: a byte search
        // For a text search these are the UTF-8 bytes of the query, whatever the encoding of the
        // document; for a byte search they are the raw pattern.
        QByteArray pattern;
        std::vector<qint64> offsets;
        // In bytes. Zero leaves the lengths unchecked, which the rows with matches of mixed size
        // need: "I" matches the two-byte "ı" as well as the one-byte "i".
        qint64 length;
    };
    // Twelve bytes: a two-byte mark and five two-byte characters. "ab" stands at characters 0 and
    // 3, so its offsets are 2 + 0 = 2 and 2 + 6 = 8, and its length is 4.
    const QByteArray wide = TextDecoding::encode(QStringLiteral("abcab"), QStringLiteral("utf-16"));
    // Offsets count bytes, not characters: in "Żółw żółW" the first word takes 2 + 2 + 2 + 1 = 7
    // bytes and the space one, so the second starts at 8. Some literals are split after a hex
    // escape because the escape would otherwise swallow following letters such as a or b as
    // further digits.
    const std::vector<Case> cases{
        {"two letters in a run of four", "aaaa", utf8, "aa", {0, 2}, 2},
        {"two letters in a run of three", "aaa", utf8, "aa", {0}, 2},
        {"bytes in a run of four", "aaaa", {}, "aa", {0, 2}, 2},
        {"capitals find lower case", "xx abc ABC aBc", utf8, "ABC", {3, 7, 11}, 3},
        {"lengths in bytes in UTF-16", wide, QStringLiteral("utf-16"), "AB", {2, 8}, 4},
        {"a mark is never text", wide, QStringLiteral("utf-16"), QByteArray("\xFF\xFE", 2), {}, 0},
        {"a byte search sees the mark", wide, {}, QByteArray("\xFF\xFE", 2), {0}, 2},
        {"invalid UTF-8 is never ordinary text",
         QByteArray("a\xFF"
                    "b a?b"),
         utf8,
         "a?b",
         {4},
         3},
        {"non-ASCII steps decode",
         QStringLiteral("Żółw żółW").toUtf8(),
         utf8,
         QStringLiteral("żółw").toUtf8(),
         {0, 8},
         7},
        {"dotless i folds to I", QStringLiteral("ı i I").toUtf8(), utf8, "I", {0, 3, 5}, 0},
        {"long s folds to S among Polish letters",
         QStringLiteral("żſt ST śst").toUtf8(),
         utf8,
         "st",
         {2, 6, 11},
         0},
        {"ASCII beside Polish letters", QStringLiteral("źAbc ąaBC abć").toUtf8(), utf8, "abc", {2, 8}, 3},
        {"ASCII after invalid UTF-8",
         QByteArray("\xC3"
                    "abc\xE2\x82"
                    "ABC"),
         utf8,
         "abc",
         {1, 6},
         3},
        {"a rare byte that is not a letter", QByteArray("x-7f X-7F x_7f"), utf8, "X-7F", {0, 5}, 4},
        {"ASCII in Windows-1250 beside its letters",
         QByteArray("\xAF"
                    "ab \xBF"
                    "AB"),
         QStringLiteral("cp1250"),
         "ab",
         {1, 5},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = documentOf(c.content);
        const Found found = c.encoding.isEmpty()
                                ? searchBytes(*document->snapshot(), c.pattern)
                                : searchText(*document->snapshot(), c.encoding, QString::fromUtf8(c.pattern));
        EXPECT_EQ(offsetsOf(found.matches), c.offsets);
        if (c.length > 0) {
            for (const SearchMatch& match : found.matches)
                EXPECT_EQ(match.length, c.length);
        }
        // These documents are far shorter than one step, so there is one report, and it comes even
        // in the row that expects no match.
        EXPECT_EQ(found.fractions, std::vector<double>{1.0});
    }

    // A match straddling a step boundary is reported once, in its step; an occurrence that
    // overlaps one reported in the previous step is skipped, and the match right after
    // the reported one is still found (as grep finds it).
    QByteArray content(3 * Step, 'x');
    // Two bytes before the first step boundary and two after it.
    content.replace(Step - 2, 4, "abcd");
    // Nine z hold two whole matches of four and one spare. The first covers 2 * Step - 3 to 2 *
    // Step, so the next may begin at 2 * Step + 1. A third step that started afresh at its first
    // byte would report 2 * Step instead.
    content.replace(2 * Step - 3, 9, "zzzzzzzzz");
    auto document = documentOf(content);
    const Found straddling = searchText(*document->snapshot(), utf8, QStringLiteral("abcd"));
    EXPECT_EQ(offsetsOf(straddling.matches), std::vector<qint64>{Step - 2});
    // The match belongs to the step in which it begins, and the two steps without matches still
    // report.
    EXPECT_EQ(straddling.reportSizes, (std::vector<int>{1, 0, 0}));
    const Found runs = searchBytes(*document->snapshot(), "zzzz");
    EXPECT_EQ(offsetsOf(runs.matches), (std::vector<qint64>{2 * Step - 3, 2 * Step + 1}));
    const Found textRuns = searchText(*document->snapshot(), utf8, QStringLiteral("ZZZZ"));
    EXPECT_EQ(offsetsOf(textRuns.matches), (std::vector<qint64>{2 * Step - 3, 2 * Step + 1}));

    // A cancelled search ends with the cancellation.
    CancellationSource cancel;
    // Cancelled before the search starts. The document is full of "x" and would reach the maximum
    // of 10 at once, so the exception shows that cancellation takes precedence over a quick
    // finish.
    cancel.cancel();
    EXPECT_THROW(DocumentSearch::findBytes(*document->snapshot(), "x", 10, {}, cancel.token()),
                 OperationCanceled);
}

// Text searches read in parts of a fixed size below the 1 MiB step and begin each read at
// the first character start after the previous one's end. Matches are planted across
// every 32 KiB boundary (so across every read and step boundary whatever the part size),
// each cut at a different byte, among them multi-byte characters cut in two; the
// document ends in a partial read whose last character ends the last match.
TEST(DocumentSearchTest, MatchesAcrossReadBoundariesWithCharactersCutInTwo) {
    constexpr qint64 Boundary = 32 << 10;
    struct Case {
        const char* name;
        QString encoding;
        QString query;
        // The bytes of the filler character; a multiple of it lies before every match.
        qint64 unit;
    };
    const std::vector<Case> cases{
        {"two-byte letters in UTF-8", QStringLiteral("utf-8"), QStringLiteral("żółw"), 1},
        {"a four-byte character in UTF-8", QStringLiteral("utf-8"), QStringLiteral("a\U0001F600\u0105b"), 1},
        {"a surrogate pair in UTF-16", QStringLiteral("utf-16-le"), QStringLiteral("a\U0001F600\u0105b"), 2},
        {"Polish letters in UTF-16", QStringLiteral("utf-16-be"), QStringLiteral("Żółw"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto codec = TextCodec::forName(c.encoding);
        // The planted bytes come from the codec itself and carry no mark, so the offsets in
        // expected count from zero.
        const QByteArray encodedQuery = codec->encode(c.query);
        const QByteArray filler = codec->encode(QStringLiteral("x"));
        // The capital forms of these letters have the same encoded size as the small ones, so one
        // set of shifts serves both.
        const QByteArray upper = codec->encode(c.query.toUpper());
        QByteArray content;
        std::vector<SearchMatch> expected;
        // Appends whole filler characters, so it lands exactly on end only if the gap is a
        // multiple of the unit. The UTF-16 rows meet this because every size and shift there is
        // even.
        const auto fillTo = [&](qint64 end) {
            while (content.size() < end)
                content += filler;
        };
        // One shift for each unit of the match and one for its far end. "żółw" has 7 bytes in
        // UTF-8, giving shifts 0 to 7; the UTF-16 query with the surrogate pair has 10 bytes in
        // units of 2, giving 0 to 5.
        const qint64 shifts = encodedQuery.size() / c.unit + 1;
        // 72 boundaries of 32 KiB make 2.25 MiB, so the matches at k = 32 and k = 64 also lie at
        // step boundaries.
        for (qint64 k = 1; k <= 72; ++k) {
            // The boundary falls shift units into the match: before it, inside it, after it.
            fillTo(k * Boundary - (k % shifts) * c.unit);
            // Odd boundaries get the query as written and even ones its upper-case form, so
            // ignoring case is tested at the cuts too.
            const QByteArray& placed = k % 2 ? encodedQuery : upper;
            expected.push_back(SearchMatch{content.size(), placed.size()});
            content += placed;
        }
        // The last read is partial and the document ends with the last match.
        fillTo(content.size() + 1000 * c.unit);
        expected.push_back(SearchMatch{content.size(), encodedQuery.size()});
        content += encodedQuery;
        // Makes sure that the last read really is partial. For "żółw" the content ends 7 + 1000 +
        // 7 = 1014 bytes after the last boundary.
        ASSERT_NE(content.size() % Boundary, 0);
        auto document = documentOf(content);
        const Found result = searchText(*document->snapshot(), c.encoding, c.query);
        EXPECT_EQ(result.count, qint32(expected.size()));
        EXPECT_TRUE(result.matches == expected);
        expectRisingToOne(result.fractions);
        // The number of steps rounded up: a little over 2.25 MiB gives three reports.
        EXPECT_EQ(result.fractions.size(), size_t((content.size() + Step - 1) / Step));
    }
}

TEST(DocumentSearchTest, ParseHexCases) {
    struct Case {
        QString text;
        // No value means that the text is refused, which differs from an empty array of bytes.
        std::optional<QByteArray> bytes;
    };
    // Digits pair up across separators, so "1 23 4" gives 12 and 34, while an odd number of digits
    // is refused. So is text without digits, be it empty, separators only or a bare prefix. Digits
    // of other scripts do not count. The five-byte row passes its length explicitly, because the
    // array would otherwise end before its zero byte.
    const std::vector<Case> cases{
        {QStringLiteral("0x1F 2a"), QByteArray("\x1F\x2A", 2)},
        {QStringLiteral("1 23 4"), QByteArray("\x12\x34", 2)},
        {QStringLiteral("123"), std::nullopt},
        {QStringLiteral("0x"), std::nullopt},
        {QStringLiteral("0g"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("  ,; \r\n"), std::nullopt},
        {QStringLiteral("de,AD;0XbE\tef\r\n00"), QByteArray("\xDE\xAD\xBE\xEF\x00", 5)},
        {QStringLiteral("x"), std::nullopt},
        {QStringLiteral("٣٣"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentSearch::parseHex(c.text), c.bytes) << c.text.toStdString();
}

} // namespace
} // namespace qb
