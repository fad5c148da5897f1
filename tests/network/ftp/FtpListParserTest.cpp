/*
 * Checks how FTP directory listing text becomes file entries: table rows of raw lines go through
 * the static functions of FtpListParser, and the returned optionals are compared field by field.
 * An empty optional means that the text gave no entry, while an entry with an empty date, target
 * or permission string was read only in part. Whole listing lines come first, then the smaller
 * steps for fields and dates, and last the lookup of one known path. The tests share only a
 * constant reference time, so they can run in any order.
 */
#include "network/ftp/FtpListParser.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Listing lines with a clock time carry no year, so the expected dates take it from here: "Mar 3
// 10:15" becomes 3 March 2023. Changing the year breaks those rows, and a leap year would also
// make "Feb 29 10:00" a real date.
const QDateTime reference(QDate(2023, 6, 15), QTime(12, 0));

struct LineCase {
    const char* line;
    const char* parent;
    const char* name;
    // The parent joined to the name with exactly one slash: "/pub" and "/d/" both work as parents.
    // An empty parent adds no slash, so "tty" stays "tty".
    const char* path;
    FileType type;
    // What the entry reports, which can differ from the number in the line: directories give 0
    // even where the line says 4096.
    qint64 size;
    // The mode column without its leading type letter and without a trailing "+". A column too
    // short for that, such as "-rw", is expected back whole.
    const char* permissions;
    // Empty when the date columns can't be read; the entry itself must still be returned.
    std::optional<QDateTime> modified;
    std::optional<QString> linkTarget;
};

TEST(FtpListParserTest, LongFormatLinesBecomeEntries) {
    // The size rows mark the edges of qint64: 9223372036854775807 is kept, one more no longer fits
    // and gives 0, as does "12ab", while "-5" stays negative. The date rows show that a bad date
    // costs only the date: "10:15:30", "24:00" and 29 February in 2023 leave it empty, but 29
    // February 2024 is read.
    const LineCase cases[] = {
        {"drwxr-xr-x 2 ftp ftp 4096 Mar 3 10:15 pub", "/", "pub", "/pub", FileType::Directory, 0, "rwxr-xr-x",
         QDateTime(QDate(2023, 3, 3), QTime(10, 15)), std::nullopt},
        {"-rw-r--r-- 1 ftp ftp 1234 Dec 24 2019 read me.txt", "/pub", "read me.txt", "/pub/read me.txt",
         FileType::File, 1234, "rw-r--r--", QDateTime(QDate(2019, 12, 24), QTime(0, 0)), std::nullopt},
        {"lrwxrwxrwx 1 root root 7 Jan 1 2020 latest -> release", "/", "latest", "/latest", FileType::Symlink,
         7, "rwxrwxrwx", QDateTime(QDate(2020, 1, 1), QTime(0, 0)), QStringLiteral("release")},
        // Only links are cut at the arrow.
        {"-rw-r--r-- 1 a b 5 Jan 1 2020 x -> y", "/d/", "x -> y", "/d/x -> y", FileType::File, 5, "rw-r--r--",
         QDateTime(QDate(2020, 1, 1), QTime(0, 0)), std::nullopt},
        // Blanks inside and after the name are the name's own, as ls shows them.
        {"-rw-r--r--   1 a   b   9 Feb  9 08:05   two  blanks ", "/", "two  blanks ", "/two  blanks ",
         FileType::File, 9, "rw-r--r--", QDateTime(QDate(2023, 2, 9), QTime(8, 5)), std::nullopt},
        {"-rw-r--r-- 1 a b -5 Jan 1 2020 negative", "/", "negative", "/negative", FileType::File, -5,
         "rw-r--r--", QDateTime(QDate(2020, 1, 1), QTime(0, 0)), std::nullopt},
        {"-rw-r--r-- 1 a b 12ab Jan 1 2020 letters", "/", "letters", "/letters", FileType::File, 0,
         "rw-r--r--", QDateTime(QDate(2020, 1, 1), QTime(0, 0)), std::nullopt},
        {"drwxr-xr-x+ 3 a b 4096 MAR 3 2021 acl", "/", "acl", "/acl", FileType::Directory, 0, "rwxr-xr-x",
         QDateTime(QDate(2021, 3, 3), QTime(0, 0)), std::nullopt},
        {"crw-rw---- 1 a b 4 Jan 1 2020 tty", "", "tty", "tty", FileType::File, 4, "rw-rw----",
         QDateTime(QDate(2020, 1, 1), QTime(0, 0)), std::nullopt},
        {"-rw 1 a b 4 Jan 1 10:15:30 seconds", "/", "seconds", "/seconds", FileType::File, 4, "-rw",
         std::nullopt, std::nullopt},
        {"-rw-r--r-- 1 a b 4 Jan 1 24:00 hour", "/", "hour", "/hour", FileType::File, 4, "rw-r--r--",
         std::nullopt, std::nullopt},
        {"-rw-r--r-- 1 a b 4 Feb 29 10:00 leap", "/", "leap", "/leap", FileType::File, 4, "rw-r--r--",
         std::nullopt, std::nullopt},
        {"-rw-r--r-- 1 a b 4 Feb 29 2024 leap", "/", "leap", "/leap", FileType::File, 4, "rw-r--r--",
         QDateTime(QDate(2024, 2, 29), QTime(0, 0)), std::nullopt},
        {"-rw-r--r-- 1 a b 9223372036854775807 Jan 1 2020 huge", "/", "huge", "/huge", FileType::File,
         9223372036854775807LL, "rw-r--r--", QDateTime(QDate(2020, 1, 1), QTime(0, 0)), std::nullopt},
        {"-rw-r--r-- 1 a b 9223372036854775808 Jan 1 2020 over", "/", "over", "/over", FileType::File, 0,
         "rw-r--r--", QDateTime(QDate(2020, 1, 1), QTime(0, 0)), std::nullopt},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry =
            FtpListParser::parseLine(QString::fromUtf8(c.line), QString::fromUtf8(c.parent), reference);
        // The checks below dereference the optional, so an empty one has to stop here. This ends
        // the whole test, and later rows are then not run.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->name, QString::fromUtf8(c.name));
        EXPECT_EQ(entry->path, QString::fromUtf8(c.path));
        EXPECT_EQ(entry->fileType, c.type);
        EXPECT_EQ(entry->size, c.size);
        EXPECT_EQ(entry->permissions, QString::fromUtf8(c.permissions));
        EXPECT_EQ(entry->modified, c.modified);
        EXPECT_EQ(entry->linkTarget, c.linkTarget);
        // A link must not count as a directory, even though what it points to might be one.
        EXPECT_FALSE(entry->isDir() && c.type == FileType::Symlink);
        EXPECT_FALSE(entry->targetIsDir);
    }
}

TEST(FtpListParserTest, OwnerGroupAndHiddenFlagComeFromTheLine) {
    const auto visible = FtpListParser::parseLine(
        QStringLiteral("-rw-r--r-- 1 alice staff 3 Jan 1 2020 notes"), QStringLiteral("/home"), reference);
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->owner, QStringLiteral("alice"));
    EXPECT_EQ(visible->group, QStringLiteral("staff"));
    EXPECT_FALSE(visible->isHidden);

    // The leading dot decides for files, directories and links alike; for a link it is the dot of
    // its own name, not of its target.
    for (const char* line : {"-rw-r--r-- 1 a b 3 Jan 1 2020 .profile", "drwx------ 2 a b 0 Jan 1 2020 .ssh",
                             "lrwxrwxrwx 1 a b 3 Jan 1 2020 .link -> target"}) {
        const auto hidden =
            FtpListParser::parseLine(QString::fromUtf8(line), QStringLiteral("/home"), reference);
        ASSERT_TRUE(hidden) << line;
        EXPECT_TRUE(hidden->isHidden) << line;
    }
}

TEST(FtpListParserTest, LinesThatNameNoSingleEntryGiveNothing) {
    // A usable line has nine fields, the last being the name. "total 12" has two, and a line that
    // ends in blanks after the time has only eight, since trailing blanks don't make a name. For
    // links the part before the arrow is judged, so ".. -> /" is dropped like a plain "..".
    for (const char* line : {
             "total 12",
             "",
             "   ",
             "drwxr-xr-x 2 ftp ftp 4096 Mar 3 10:15 .",
             "drwxr-xr-x 2 ftp ftp 4096 Mar 3 10:15 ..",
             "drwxr-xr-x 2 ftp ftp 4096 Mar 3 10:15   ",
             // eight fields: no group column
             "-rw-r--r-- 1 ftp 4096 Mar 3 10:15 file",
             // a server cannot make a name climb out of its directory
             "-rw-r--r-- 1 ftp ftp 1 Mar 3 10:15 ../etc/passwd",
             "-rw-r--r-- 1 ftp ftp 1 Mar 3 10:15 sub/file",
             "lrwxrwxrwx 1 ftp ftp 1 Mar 3 10:15 a/b -> c",
             "lrwxrwxrwx 1 ftp ftp 1 Mar 3 10:15 .. -> /",
         }) {
        EXPECT_FALSE(FtpListParser::parseLine(QString::fromUtf8(line), QStringLiteral("/"), reference))
            << line;
    }
    // Built from pieces because the loop above passes plain char pointers, and QString::fromUtf8
    // would end such a string at the NUL, leaving the harmless name "a".
    const QString withNul =
        QStringLiteral("-rw-r--r-- 1 ftp ftp 1 Mar 3 10:15 a") + QChar(0) + QStringLiteral("b");
    EXPECT_FALSE(FtpListParser::parseLine(withNul, QStringLiteral("/"), reference));
    // No command could name these again; they are refused by name, and so reported.
    for (const char* line :
         {"-rw-r--r-- 1 ftp ftp 1 Mar 3 10:15 bad\rname", "drwxr-xr-x 2 ftp ftp 1 Mar 3 10:15 a\nb",
          "lrwxrwxrwx 1 ftp ftp 1 Mar 3 10:15 l\r -> c", "-rw-r--r-- 1 ftp ftp 1 Mar 3 10:15 sub/file"}) {
        const QString text = QString::fromUtf8(line);
        EXPECT_FALSE(FtpListParser::parseLine(text, QStringLiteral("/"), reference)) << line;
        // parseLine gives the same empty result for noise and for a refused name; refusedName
        // tells the two apart.
        const auto refused = FtpListParser::refusedName(text);
        ASSERT_TRUE(refused) << line;
        // Everything from the ninth blank-separated field on, cut at the arrow: "l\r -> c" gives
        // "l\r". Counting sections this way works only while the lines above have single blanks
        // between their columns.
        EXPECT_EQ(*refused, text.section(QLatin1Char(' '), 8).section(QStringLiteral(" -> "), 0, 0));
    }
    EXPECT_EQ(FtpListParser::refusedName(withNul), QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    // Nothing to report here: a summary line, the parent directory entry and a name that parses
    // normally.
    for (const char* line : {"total 12", "drwxr-xr-x 2 ftp ftp 4096 Mar 3 10:15 ..",
                             "-rw-r--r-- 1 ftp ftp 1 Mar 3 10:15 fine name"})
        EXPECT_FALSE(FtpListParser::refusedName(QString::fromUtf8(line))) << line;
}

TEST(FtpListParserTest, SplitFieldsKeepsTheRestWholeOrGivesNothing) {
    // Blanks before and between fields are skipped in runs, but the third and last field keeps its
    // inner and trailing ones. The parentheses around the list keep the macro from splitting its
    // arguments at the commas.
    EXPECT_EQ(FtpListParser::splitFields(QStringLiteral("  a\tb  c d  "), 3),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c d  ")}));
    EXPECT_FALSE(FtpListParser::splitFields(QStringLiteral("a b"), 3));
    EXPECT_FALSE(FtpListParser::splitFields(QStringLiteral("a b   "), 3));
    // Any Unicode white space separates fields.
    EXPECT_EQ(FtpListParser::splitFields(QStringLiteral("a\u00a0b\u2003c"), 3),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(FtpListParserTest, DatesReadOnlyInTheirExactForms) {
    struct Case {
        const char* month;
        const char* day;
        const char* third;
        std::optional<QDateTime> expected;
    };
    // The third column is either a time, whose hour may have one digit but whose minutes need two
    // ("0:00" but not "1:5"), or a year of exactly four digits. Month names match in any letter
    // case but must be the three-letter form. "dec 31" lies after the reference and still gets its
    // year, 2023, not the year before.
    const Case cases[] = {
        {"Mar", "3", "10:15", QDateTime(QDate(2023, 3, 3), QTime(10, 15))},
        {"dec", "31", "0:00", QDateTime(QDate(2023, 12, 31), QTime(0, 0))},
        {"Dec", "24", "2019", QDateTime(QDate(2019, 12, 24), QTime(0, 0))},
        {"Dec", "24", "19", std::nullopt},
        {"Dec", "24", "12019", std::nullopt},
        {"Dec", "024", "2019", std::nullopt},
        {"Dec", "32", "2019", std::nullopt},
        {"December", "1", "2019", std::nullopt},
        {"Mär", "1", "2019", std::nullopt},
        {"Jan", "1", "1:5", std::nullopt},
        {"Jan", "1", "10:60", std::nullopt},
        {"Jan", "1", "-1:00", std::nullopt},
        {"Jan", "1", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpListParser::parseDate(QString::fromUtf8(c.month), QString::fromUtf8(c.day),
                                           QString::fromUtf8(c.third), reference),
                  c.expected)
            << c.month << ' ' << c.day << ' ' << c.third;
}

// What one path is, from MLST facts or from "LIST <path>", whose line shows the name
// alone or the path as asked (pure-ftpd); never another path the server names.
TEST(FtpListParserTest, TheEntryOfOnePathComesFromItsFactsOrItsOwnLine) {
    struct Case {
        const char* line;
        // Chooses the parser: true for a facts line, false for a listing line.
        bool facts;
        // Empty when the line must give no entry; the remaining columns are then not compared.
        std::optional<FileType> type;
        qint64 size;
        const char* permissions;
        std::optional<QString> linkTarget;
    };
    // Fact names and type values match in any letter case, and a mode is read as octal: 0640 gives
    // "rw-r-----". 9999 is not octal, so only the permissions stay empty. Without a type fact, or
    // without the blank and path after the facts, there is no entry at all. A link's target
    // follows "slink:", and an empty one counts as none.
    const Case cases[] = {
        {"type=file;size=6;modify=20261227234209;UNIX.mode=0640;unique=fe00; /pub/a.txt", true,
         FileType::File, 6, "rw-r-----", std::nullopt},
        {"Type=File;Size=6; a.txt", true, FileType::File, 6, "", std::nullopt},
        {"type=dir;sizd=4096;UNIX.mode=755; /pub/a.txt", true, FileType::Directory, 0, "rwxr-xr-x",
         std::nullopt},
        {"type=OS.unix=slink:/srv/b.txt;size=7;UNIX.mode=0777; /pub/a.txt", true, FileType::Symlink, 7,
         "rwxrwxrwx", QStringLiteral("/srv/b.txt")},
        {"type=OS.unix=slink:;UNIX.mode=0777; /pub/a.txt", true, FileType::Symlink, 0, "rwxrwxrwx",
         std::nullopt},
        {"type=OS.unix=chr-13/29; /pub/a.txt", true, FileType::Other, 0, "", std::nullopt},
        {"size=6;UNIX.mode=0640; /pub/a.txt", true, std::nullopt, 0, "", std::nullopt},
        {"type=file;size=6;UNIX.mode=9999;", true, std::nullopt, 0, "", std::nullopt},
        {"type=file;size=6;UNIX.mode=9999; /pub/a.txt", true, FileType::File, 6, "", std::nullopt},
        {"-rw-r----- 1 a b 6 Jan 1 2020 a.txt", false, FileType::File, 6, "rw-r-----", std::nullopt},
        {"-rw-r----- 1 65534 0 6 Dec 27 23:42 /pub/a.txt", false, FileType::File, 6, "rw-r-----",
         std::nullopt},
        {"lrwxrwxrwx 1 65534 0 7 Dec 27 23:42 /pub/a.txt -> b.txt", false, FileType::Symlink, 7, "rwxrwxrwx",
         QStringLiteral("b.txt")},
        {"-rw-r----- 1 a b 6 Jan 1 2020 other.txt", false, std::nullopt, 0, "", std::nullopt},
        {"-rw-r----- 1 a b 6 Jan 1 2020 /elsewhere/a.txt", false, std::nullopt, 0, "", std::nullopt},
    };
    const QString path = QStringLiteral("/pub/a.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QString line = QString::fromUtf8(c.line);
        const auto entry =
            c.facts ? FtpListParser::parseFacts(line, path) : FtpListParser::parseLineFor(line, path);
        // Compares presence first, so that a row expecting nothing fails if an entry appears, and
        // the dereferences below are reached only when both sides hold a value.
        ASSERT_EQ(entry.has_value(), c.type.has_value());
        if (!entry)
            continue;
        EXPECT_EQ(entry->fileType, *c.type);
        EXPECT_EQ(entry->name, QStringLiteral("a.txt"));
        // The path asked for is expected back even where the line shows only "a.txt".
        EXPECT_EQ(entry->path, path);
        EXPECT_EQ(entry->size, c.size);
        EXPECT_EQ(entry->permissions, QString::fromUtf8(c.permissions));
        EXPECT_EQ(entry->linkTarget, c.linkTarget);
    }
}

} // namespace
} // namespace qb
