/*
 * Checks how search criteria are turned into a yes or no for a single entry. The metadata tests
 * build entries by hand and need no file system, while the content tests put bytes into an
 * in-memory one and let the matcher read them. The cases concentrate on the borders: blank
 * patterns, dots and letter case in extensions, sizes equal to the limit, times within one second,
 * links, malformed UTF-8, and read errors as opposed to cancellation.
 */
#include "core/search/SearchMatcher.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/ByteUnits.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// A regular file in /t with a fixed time. A leading dot marks it hidden, so a name is enough to
// build a hidden entry.
FileEntry fileEntry(const QString& name, qint64 size = 0) {
    FileEntry entry;
    entry.name = name;
    entry.path = QStringLiteral("/t/") + name;
    entry.size = size;
    entry.fileType = FileType::File;
    entry.isHidden = name.startsWith(QLatin1Char('.'));
    entry.modified = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    return entry;
}

FileEntry directoryEntry(const QString& name) {
    FileEntry entry = fileEntry(name);
    entry.fileType = FileType::Directory;
    return entry;
}

// The entry's own type stays Symlink, and where it leads is told by targetIsDir alone.
FileEntry linkEntry(const QString& name, bool toDirectory) {
    FileEntry entry = fileEntry(name);
    entry.fileType = FileType::Symlink;
    entry.targetIsDir = toDirectory;
    entry.linkTarget = QStringLiteral("target");
    return entry;
}

// Switches the global kilo setting for one block. The old value is read in the initialiser list,
// before the body overwrites it, and the destructor restores it even when the block is left early.
class KiloScope {
public:
    explicit KiloScope(bool decimal) : saved_(ByteUnits::useDecimal()) { ByteUnits::setUseDecimal(decimal); }
    ~KiloScope() { ByteUnits::setUseDecimal(saved_); }

private:
    bool saved_;
};

TEST(SearchMatcherTest, DefaultCriteriaMatchEveryKindOfEntry) {
    const SearchMatcher matcher{SearchCriteria{}};
    for (const FileEntry& entry :
         {fileEntry(QStringLiteral("a.txt")), directoryEntry(QStringLiteral("d")),
          linkEntry(QStringLiteral("l"), false), linkEntry(QStringLiteral("m"), true),
          fileEntry(QStringLiteral(".hidden"))})
        EXPECT_TRUE(matcher.matchesMetadata(entry)) << entry.name.toStdString();
}

// A blank pattern means no restriction. Taken literally, an empty pattern in Exact mode would
// match nothing but an empty name.
TEST(SearchMatcherTest, BlankPatternsPassInEveryMode) {
    for (TextMatchMode mode : {TextMatchMode::Wildcard, TextMatchMode::Contains, TextMatchMode::StartsWith,
                               TextMatchMode::EndsWith, TextMatchMode::Exact}) {
        for (const QString& pattern : {QStringLiteral("   "), QString()}) {
            SearchCriteria criteria;
            criteria.nameMode = mode;
            criteria.namePattern = pattern;
            EXPECT_TRUE(SearchMatcher(criteria).matchesMetadata(fileEntry(QStringLiteral("x.bin"))));
        }
    }
}

TEST(SearchMatcherTest, ExtensionTestsWithTheirDots) {
    struct Case {
        QString pattern;
        TextMatchMode mode;
        bool caseSensitive;
        QString name;
        bool expected;
    };
    // Letter case is the surprising part: in case-sensitive mode ".TXT" fails on "a.TXT" as well
    // as on "a.txt", so the extension is not compared as the name spells it. A lone "." passes as
    // an empty pattern does, and "..t*" still matches although the name has one dot. The name
    // ".profile" has no extension "profile", and a leading space in a pattern is not trimmed.
    const Case cases[] = {
        {QStringLiteral(".TXT"), TextMatchMode::Contains, false, QStringLiteral("a.txt"), true},
        {QStringLiteral(".TXT"), TextMatchMode::Contains, false, QStringLiteral("a.TXT"), true},
        {QStringLiteral(".TXT"), TextMatchMode::Contains, true, QStringLiteral("a.txt"), false},
        {QStringLiteral(".TXT"), TextMatchMode::Contains, true, QStringLiteral("a.TXT"), false},
        {QStringLiteral("."), TextMatchMode::Exact, true, QStringLiteral("a.c"), true},
        {QString(), TextMatchMode::Exact, true, QStringLiteral("noext"), true},
        {QStringLiteral("profile"), TextMatchMode::Contains, false, QStringLiteral(".profile"), false},
        {QStringLiteral("..t*"), TextMatchMode::Wildcard, false, QStringLiteral("a.TXT"), true},
        {QStringLiteral(" .txt"), TextMatchMode::Exact, false, QStringLiteral("a.txt"), false},
    };
    for (const Case& c : cases) {
        SearchCriteria criteria;
        criteria.extensionEnabled = true;
        criteria.extensionPattern = c.pattern;
        criteria.extensionMode = c.mode;
        criteria.caseSensitive = c.caseSensitive;
        EXPECT_EQ(SearchMatcher(criteria).matchesMetadata(fileEntry(c.name)), c.expected)
            << c.pattern.toStdString() << " on " << c.name.toStdString();
    }
}

// The same criteria object yields 1024 and then 1000 bytes, because the unit is resolved when
// sizeInBytes is called and not when the criteria are filled in. The limit is strict: a file of
// exactly that size is not greater.
TEST(SearchMatcherTest, SizeLimitFollowsTheKiloOfTheMoment) {
    SearchCriteria criteria;
    criteria.sizeEnabled = true;
    criteria.sizeOperator = CompareOperator::GreaterThan;
    criteria.sizeValue = 1;
    criteria.sizeUnit = SizeUnit::Kilobytes;
    {
        KiloScope binary(false);
        EXPECT_EQ(criteria.sizeInBytes(), 1024);
        const SearchMatcher matcher(criteria);
        EXPECT_FALSE(matcher.matchesMetadata(fileEntry(QStringLiteral("a"), 1024)));
        EXPECT_TRUE(matcher.matchesMetadata(fileEntry(QStringLiteral("a"), 1025)));
    }
    {
        KiloScope decimal(true);
        EXPECT_EQ(criteria.sizeInBytes(), 1000);
        const SearchMatcher matcher(criteria);
        EXPECT_FALSE(matcher.matchesMetadata(fileEntry(QStringLiteral("a"), 1000)));
        EXPECT_TRUE(matcher.matchesMetadata(fileEntry(QStringLiteral("a"), 1001)));
        criteria.sizeUnit = SizeUnit::Gigabytes;
        EXPECT_EQ(criteria.sizeInBytes(), 1000000000);
    }
}

// The file is at 10:00:00.900 and the limit at 10:00:00.100. Both fall in second 10:00:00, so they
// are equal and neither is greater.
TEST(SearchMatcherTest, TimesCompareAsWholeSeconds) {
    const QDateTime file(QDate(2024, 5, 1), QTime(10, 0, 0, 900), Qt::UTC);
    const QDateTime limit(QDate(2024, 5, 1), QTime(10, 0, 0, 100), Qt::UTC);
    SearchCriteria criteria;
    criteria.modifiedEnabled = true;
    criteria.modified = limit;
    FileEntry entry = fileEntry(QStringLiteral("a"));
    entry.modified = file;
    criteria.modifiedOperator = CompareOperator::Equal;
    EXPECT_TRUE(SearchMatcher(criteria).matchesMetadata(entry));
    criteria.modifiedOperator = CompareOperator::GreaterThan;
    EXPECT_FALSE(SearchMatcher(criteria).matchesMetadata(entry));
    // A missing time fails even under NotEqual. An entry without a time does not match a time
    // criterion by being different.
    entry.modified.reset();
    criteria.modifiedOperator = CompareOperator::NotEqual;
    EXPECT_FALSE(SearchMatcher(criteria).matchesMetadata(entry));
    // Before 1970 the second is still the one the instant falls in.
    EXPECT_EQ(SearchMatcher::truncateToSeconds(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)), -1);
    // Rounding goes down, not towards zero. Plain integer division would turn -1 ms into second 0
    // and merge it with 999 ms. Exactly -1000 ms is already a whole second and stays -1, not -2.
    EXPECT_EQ(SearchMatcher::truncateToSeconds(QDateTime::fromMSecsSinceEpoch(-1000, Qt::UTC)), -1);
    EXPECT_EQ(SearchMatcher::truncateToSeconds(QDateTime::fromMSecsSinceEpoch(999, Qt::UTC)), 0);
}

// A link to a directory answers to two types, Directory and Symlink. A link to a file answers to
// Symlink but not to File, so the two kinds of link are not treated alike.
TEST(SearchMatcherTest, LinksByType) {
    const FileEntry toFile = linkEntry(QStringLiteral("l"), false);
    const FileEntry toDirectory = linkEntry(QStringLiteral("m"), true);
    EXPECT_FALSE(SearchMatcher::matchesType(toFile, SearchEntryType::File));
    EXPECT_TRUE(SearchMatcher::matchesType(toFile, SearchEntryType::Symlink));
    EXPECT_TRUE(SearchMatcher::matchesType(toDirectory, SearchEntryType::Directory));
    EXPECT_TRUE(SearchMatcher::matchesType(toDirectory, SearchEntryType::Symlink));
    EXPECT_FALSE(SearchMatcher::matchesType(toDirectory, SearchEntryType::File));
    FileEntry fifo = fileEntry(QStringLiteral("p"));
    fifo.fileType = FileType::Other;
    EXPECT_TRUE(SearchMatcher::matchesType(fifo, SearchEntryType::Other));
    EXPECT_FALSE(SearchMatcher::matchesType(fifo, SearchEntryType::File));
}

// The criteria must hold together. " ali " is trimmed and found in "Alice", "STAFF" equals "staff"
// without case, and "r-x" is the group part of "rwxr-x---".
TEST(SearchMatcherTest, OwnerGroupAndPermissionsContainTheTrimmedPattern) {
    FileEntry entry = fileEntry(QStringLiteral("a"));
    entry.owner = QStringLiteral("Alice");
    entry.group = QStringLiteral("staff");
    entry.permissions = QStringLiteral("rwxr-x---");
    SearchCriteria criteria;
    criteria.ownerEnabled = true;
    criteria.ownerPattern = QStringLiteral(" ali ");
    criteria.groupEnabled = true;
    criteria.groupPattern = QStringLiteral("STAFF");
    criteria.permissionsEnabled = true;
    criteria.permissionsPattern = QStringLiteral("r-x");
    EXPECT_TRUE(SearchMatcher(criteria).matchesMetadata(entry));
    // With case respected, "ali" is no longer in "Alice" and "STAFF" no longer in "staff". The
    // permissions still fit, but that is not enough.
    criteria.caseSensitive = true;
    EXPECT_FALSE(SearchMatcher(criteria).matchesMetadata(entry));
}

// One row of the content table: the raw bytes of a file, the test applied to them and the expected
// answer.
struct ContentCase {
    QByteArray bytes;
    TextMatchMode mode;
    QString pattern;
    bool caseSensitive;
    bool expected;
};

TEST(SearchMatcherTest, ContentTests) {
    const QByteArray bom("\xEF\xBB\xBF");
    // Malformed bytes are dropped before comparing, so "a", 0xFF, "bc" reads as "abc", and 0xE0
    // 0x80 before "A" leaves just "A". A byte order mark stays in the text as U+FEFF, which is why
    // Exact "abc" fails behind one. A wildcard must cover the whole content, newlines included:
    // "*word*" fits, "word" does not. Some literals are split because a hex escape would otherwise
    // swallow the letters that follow it.
    const ContentCase cases[] = {
        {QByteArray("a\xFF"
                    "bc"),
         TextMatchMode::Contains, QStringLiteral("abc"), true, true},
        {bom + "abc", TextMatchMode::Exact, QStringLiteral("abc"), true, false},
        {bom + "abc", TextMatchMode::Exact, QStringLiteral("\uFEFFabc"), true, true},
        {bom + "abc", TextMatchMode::StartsWith, QStringLiteral("\uFEFF"), true, true},
        {QByteArray("Hello World"), TextMatchMode::Contains, QStringLiteral("WORLD"), false, true},
        {QByteArray("Hello World"), TextMatchMode::Contains, QStringLiteral("WORLD"), true, false},
        {QByteArray("one word\nhere"), TextMatchMode::Wildcard, QStringLiteral("*word*"), true, true},
        {QByteArray("one word\nhere"), TextMatchMode::Wildcard, QStringLiteral("word"), true, false},
        {QByteArray("abc"), TextMatchMode::EndsWith, QStringLiteral("bc"), true, true},
        {QByteArray("x\xC3\xA9y"), TextMatchMode::Exact, QStringLiteral("x\u00E9y"), true, true},
        {QByteArray("\xE0\x80"
                    "A"),
         TextMatchMode::Exact, QStringLiteral("A"), true, true},
        {QByteArray(), TextMatchMode::Wildcard, QStringLiteral("*"), true, true},
        {QByteArray(), TextMatchMode::Contains, QStringLiteral("  "), true, true},
    };
    auto fs = std::make_shared<test::MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/t"));
    int n = 0;
    for (const ContentCase& c : cases) {
        const QString path = QStringLiteral("/t/f%1").arg(n++);
        fs->addFile(path, c.bytes);
        // The entry comes from the file system, so its size and type agree with the stored bytes.
        FileEntry entry = fs->stat(path, {});
        SearchCriteria criteria;
        criteria.contentEnabled = true;
        criteria.contentMode = c.mode;
        criteria.contentPattern = c.pattern;
        criteria.caseSensitive = c.caseSensitive;
        EXPECT_EQ(SearchMatcher(criteria).matches(entry, *fs, {}), c.expected)
            << c.bytes.toHex().toStdString() << " / " << c.pattern.toStdString();
    }
}

TEST(SearchMatcherTest, ContentOfDirectoriesAndUnreadableFilesDoesNotMatch) {
    auto fs = std::make_shared<test::MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/t"));
    fs->addDirectory(QStringLiteral("/t/dir"));
    fs->addFile(QStringLiteral("/t/locked"), "abc");
    // A false result alone would not show whether the directory was read first, so the hook
    // records a failure if it is reached.
    fs->failOn(QStringLiteral("/t/dir"), [] { ADD_FAILURE() << "a directory was read"; });
    SearchCriteria criteria;
    criteria.contentEnabled = true;
    criteria.contentPattern = QStringLiteral("abc");
    const SearchMatcher matcher(criteria);
    FileEntry dir = directoryEntry(QStringLiteral("dir"));
    dir.path = QStringLiteral("/t/dir");
    EXPECT_FALSE(matcher.matchesContent(dir, *fs, {}));
    // The status is taken before the hook is set, so the error below can only arise inside
    // matchesContent.
    const FileEntry locked = fs->stat(QStringLiteral("/t/locked"), {});
    fs->failOn(QStringLiteral("/t/locked"), [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/t/locked"),
                                  QStringLiteral("denied"));
    });
    EXPECT_FALSE(matcher.matchesContent(locked, *fs, {}));
    // Cancelling is not a read error. If it were swallowed like the denied access above, a
    // cancelled search would carry on as though the file had no match.
    fs->failOn(QStringLiteral("/t/locked"), [] { throw OperationCanceled(); });
    EXPECT_THROW(matcher.matchesContent(locked, *fs, {}), OperationCanceled);
}

} // namespace
} // namespace qb
