/*
 * Checks values derived from a file entry's stored members and the fixed parts of the file system
 * exception. Each entry test builds its entries with entry(), then reads the extension, the
 * directory answer, equality with its hash, or the text form. The last test pins the numbers
 * behind the exception kinds and reads back what the constructor was given. The tests share no
 * state and need no order.
 */
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/FileSystemException.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Places the entry under /d and leaves the other members at their defaults, which the text form
// test relies on for Size = 0.
FileEntry entry(const QString& name, FileType type = FileType::File, bool targetIsDir = false) {
    FileEntry e;
    e.name = name;
    e.path = QStringLiteral("/d/") + name;
    e.fileType = type;
    e.targetIsDir = targetIsDir;
    return e;
}

} // namespace

TEST(FileEntry, Extension) {
    struct Case {
        const char* name;
        FileType type;
        bool targetIsDir;
        const char* expected;
    };
    // The extension runs from the last dot to the end, dot included and lower-cased:
    // archive.tar.gz gives .gz, and a. gives a lone dot. Dots that only lead the name do not start
    // one, and a directory or a link to one has none.
    const Case cases[] = {
        {"Photo.JPG", FileType::File, false, ".jpg"},
        {"archive.tar.gz", FileType::File, false, ".gz"},
        {".bashrc", FileType::File, false, ""},
        {"..x", FileType::File, false, ""},
        {"a.", FileType::File, false, "."},
        {"README", FileType::File, false, ""},
        {"A.B.TXT", FileType::File, false, ".txt"},
        {"photos.d", FileType::Directory, false, ""},
        {"link.txt", FileType::Symlink, false, ".txt"},
        {"linkdir.d", FileType::Symlink, true, ""},
        {"pipe.fifo", FileType::Other, false, ".fifo"},
        {"ŻÓŁW.ĄĘ", FileType::File, false, ".ąę"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry(QString::fromUtf8(c.name), c.type, c.targetIsDir).extension(), QString::fromUtf8(c.expected));
    }
}

TEST(FileEntry, IsDirFollowsLinkTargets) {
    EXPECT_TRUE(entry(QStringLiteral("d"), FileType::Directory).isDir());
    EXPECT_TRUE(entry(QStringLiteral("l"), FileType::Symlink, true).isDir());
    EXPECT_FALSE(entry(QStringLiteral("l"), FileType::Symlink, false).isDir());
    // The flag counts for symbolic links only, so a plain file that carries it is still no
    // directory.
    EXPECT_FALSE(entry(QStringLiteral("f"), FileType::File, true).isDir());
}

TEST(FileEntry, EqualityIsCaseSensitiveAndComparesTimesByInstant) {
    FileEntry a = entry(QStringLiteral("name"));
    FileEntry b = entry(QStringLiteral("Name"));
    // entry() builds the path from the name, so without this line the paths would differ too and
    // the test would prove nothing about the name's case.
    b.path = a.path;
    EXPECT_NE(a, b);

    const QDateTime utc = QDateTime(QDate(2024, 3, 7), QTime(9, 5), Qt::UTC);
    a.modified = utc;
    FileEntry c = a;
    c.modified = utc.toLocalTime();
    EXPECT_EQ(a, c);
    EXPECT_EQ(qHash(a), qHash(c));

    // An absent time is a value of its own and does not equal a set one.
    c.modified.reset();
    EXPECT_NE(a, c);
    FileEntry d = a;
    d.linkTarget = QStringLiteral("");
    EXPECT_NE(a, d) << "an empty link target differs from an absent one";
}

TEST(FileEntry, TextFormListsMembersInOrderWithDerivedLast) {
    const QString text = entry(QStringLiteral("a.TXT")).toString();
    // Only the two ends of the text are compared. The name keeps its .TXT, while the derived
    // extension at the end is .txt.
    EXPECT_TRUE(text.startsWith(QStringLiteral("FileEntry { Name = a.TXT, Path = /d/a.TXT, Size = 0")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("IsDir = false, Extension = .txt }"))) << text.toStdString();
}

TEST(FileSystemException, KindsKeepTheirWireNumbers) {
    EXPECT_EQ(int(FileSystemExceptionKind::NotFound), 0);
    EXPECT_EQ(int(FileSystemExceptionKind::AccessDenied), 1);
    EXPECT_EQ(int(FileSystemExceptionKind::AlreadyExists), 2);
    EXPECT_EQ(int(FileSystemExceptionKind::NotEmpty), 3);
    EXPECT_EQ(int(FileSystemExceptionKind::ConnectionFailed), 4);
    // The checked numbers go from 4 to 6, so renumbering the kinds without a gap would break this
    // one.
    EXPECT_EQ(int(FileSystemExceptionKind::IoError), 6);

    const FileSystemException error(FileSystemExceptionKind::AccessDenied, QStringLiteral("/p"), QStringLiteral("no"));
    EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
    EXPECT_EQ(error.path(), QStringLiteral("/p"));
    EXPECT_EQ(error.message(), QStringLiteral("no"));
}
