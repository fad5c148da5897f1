/*
 * Checks how a finished compare result is turned into text: tab-separated rows for a list, CSV
 * text, and the bytes of a CSV file. The results are written out by hand, so no comparer or file
 * system takes part. Headers and status words come from the current language, which is why a test
 * that expects fixed words creates a LanguageScope first; paths and values go through
 * untranslated.
 */
#include "core/compare/CompareReport.h"
#include "core/Exception.h"
#include "core/filesystems/LocalPath.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using Kind = DirectoryDifferenceKind;

TEST(CompareReportTest, EmptyResultIsTheHeaderRowAlone) {
    test::LanguageScope english("en");
    const DirectoryCompareResult empty{QStringLiteral("/a"), QStringLiteral("/b"), {}};
    EXPECT_EQ(CompareReport::listText(empty), QStringLiteral("Path\tDifference\tLeft\tRight"));
    // The list text has no line end after its last row, while CSV ends its rows with CRLF, the
    // header included.
    EXPECT_EQ(CompareReport::csvText(empty), QStringLiteral("Path,Difference,Left,Right\r\n"));
}

// A comma, a double quote, LF or CR puts a field in quotes, and an inner quote is doubled. Blanks,
// a leading = or - and the empty string leave the field as it is.
TEST(CompareReportTest, CsvFieldQuotesOnlyWhatNeedsIt) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"with blank.txt", "with blank.txt"},
        {"a,b.txt", "\"a,b.txt\""},
        {"say \"hi\".txt", "\"say \"\"hi\"\".txt\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"=SUM(A1)", "=SUM(A1)"},
        {"-rf", "-rf"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareReport::csvField(QString::fromUtf8(c.value)), QString::fromUtf8(c.expected))
            << c.value;
}

TEST(CompareReportTest, RowsListAndCsvOfDifferences) {
    test::LanguageScope english("en");
    const DirectoryCompareResult result{
        QStringLiteral("/a"),
        QStringLiteral("/b"),
        {{QStringLiteral("a,\"b\"\nc.txt"), Kind::MissingRight, QStringLiteral("3 B"), QString()},
         {QStringLiteral("dir"), Kind::TypeMismatch, QStringLiteral("directory"), QStringLiteral("file")},
         {QStringLiteral("f"), Kind::ReadError, QStringLiteral("cannot\nread"), QString()}}};
    const QList<QStringList> rows = CompareReport::rowsForExport(result);
    // Three differences plus the header make four rows, so index 2 below is the second difference.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.at(2), (QStringList{QStringLiteral("dir"), QStringLiteral("Different type"),
                                       QStringLiteral("directory"), QStringLiteral("file")}));
    EXPECT_EQ(CompareReport::listText(result), QStringLiteral("Path\tDifference\tLeft\tRight\n"
                                                              "a,\"b\"\nc.txt\tMissing on right\t3 B\t\n"
                                                              "dir\tDifferent type\tdirectory\tfile\n"
                                                              "f\tRead error\tcannot\nread\t"));
    // A line break inside a field stays a bare LF within the quotes; only the row ends are CRLF.
    EXPECT_EQ(CompareReport::csvText(result),
              QStringLiteral("Path,Difference,Left,Right\r\n"
                             "\"a,\"\"b\"\"\nc.txt\",Missing on right,3 B,\r\n"
                             "dir,Different type,directory,file\r\n"
                             "f,Read error,\"cannot\nread\",\r\n"));
}

TEST(CompareReportTest, HeadersAndStatusesFollowTheLanguageValuesStay) {
    const DirectoryCompareResult result{
        QStringLiteral("/a"),
        QStringLiteral("/b"),
        {{QStringLiteral("x"), Kind::TypeMismatch, QStringLiteral("file"), QStringLiteral("directory")}}};
    test::LanguageScope polish("pl");
    EXPECT_EQ(CompareReport::headers(), (QStringList{QStringLiteral("Ścieżka"), QStringLiteral("Różnica"),
                                                     QStringLiteral("Lewy"), QStringLiteral("Prawy")}));
    EXPECT_EQ(CompareReport::listText(result),
              QStringLiteral("Ścieżka\tRóżnica\tLewy\tPrawy\nx\tInny typ\tfile\tdirectory"));
    // The result is not rebuilt after the switch, so the status text must be looked up on each
    // call. Only the change from Polish is checked, not the German wording.
    Loc::instance().setLanguage(QStringLiteral("de"));
    EXPECT_NE(CompareReport::statusText(result.differences.first()), QStringLiteral("Inny typ"));
    EXPECT_TRUE(CompareReport::csvText(result).endsWith(QStringLiteral(",file,directory\r\n")));
}

TEST(CompareReportTest, CsvBytesAreUtf8WithoutMarkAndNameBytesComeBackAsBytes) {
    test::LanguageScope english("en");
    // 0xe9 would open a three-byte UTF-8 sequence, but a hyphen follows, and 0xff occurs nowhere
    // in UTF-8.
    const QByteArray rawName("caf\xe9-\xff.txt"); // Latin-1 bytes, not UTF-8
    const DirectoryCompareResult result{
        QStringLiteral("/a"),
        QStringLiteral("/b"),
        {{LocalPath::decode(rawName), Kind::MissingLeft, QString(), QStringLiteral("1 B")},
         {QStringLiteral("żółw"), Kind::MissingRight, QStringLiteral("1 B"), QString()}}};
    const QByteArray bytes = CompareReport::csvBytes(result);
    EXPECT_FALSE(bytes.startsWith("\xef\xbb\xbf"));
    // The first path must return to its original bytes, while the second, an ordinary Unicode
    // name, comes out as UTF-8.
    EXPECT_EQ(bytes, QByteArray("Path,Difference,Left,Right\r\n") + rawName + ",Missing on left,,1 B\r\n" +
                         QByteArray("\xc5\xbc\xc3\xb3\xc5\x82w,Missing on right,1 B,\r\n"));
}

} // namespace
} // namespace qb
