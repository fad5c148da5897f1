/*
 * Pins down the small rules that the archive code shares: which format a file name means, which
 * options are valid, how entry paths and times are cleaned up, how tar compression is recognised
 * and how progress is reported. The tests are independent of one another and work in memory,
 * mostly as tables of input and expected result. Two of them also compare message texts in Polish,
 * so a change of wording shows up here.
 */
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveFormats.h"
#include "core/archives/ArchiveOptions.h"
#include "core/archives/ArchivePacker.h"
#include "core/archives/ArchivePaths.h"
#include "core/archives/ArchiveProgressStream.h"
#include "core/archives/ArchiveStreams.h"
#include "core/loc/Loc.h"

#include <QBuffer>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Several extensions can fit one name: data.tar.gz ends in .gz as well, but must come out as
// tar_gz and not gzip. A null key in the table means that no format may be found.
TEST(ArchiveFormatsTest, FileNamesMapToTheFirstMatchingRowIgnoringCase) {
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        {"x.TAR.BZ2", "tar_bz2"}, {"x.bz", "bzip2"},    {"x.7z", "sevenzip"}, {"a/b/data.tar.gz", "tar_gz"},
        {"x.tgz", "tar_gz"},      {"x.tbz", "tar_bz2"}, {"x.gz", "gzip"},     {"A.ZIP", "zip"},
        {"x.txz", "tar_xz"},      {"x.xz", "xz"},       {"x.rar", "rar"},     {"x.txt", nullptr},
    };
    for (const auto& c : cases) {
        const auto format = ArchiveFormats::forPath(QString::fromLatin1(c.path));
        if (!c.key) {
            EXPECT_FALSE(format.has_value()) << c.path;
            continue;
        }
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(format.has_value()) << c.path;
        EXPECT_EQ(format->key, QLatin1String(c.key)) << c.path;
    }
    // A 7z is recognised by name although it cannot be created, so finding a format does not mean
    // that it can be written.
    EXPECT_FALSE(ArchiveFormats::forPath(QStringLiteral("x.7z"))->canCreate);
    EXPECT_TRUE(ArchiveFormats::forPath(QStringLiteral("x.7z"))->isSevenZip());
    EXPECT_TRUE(ArchiveFormats::forPath(QStringLiteral("x.tar.xz"))->isTar());
    EXPECT_TRUE(ArchiveFormats::forPath(QStringLiteral("x.bz2"))->isSingleFile());
}

// The order is part of the contract: lookup takes the first matching row, and tests here pick zip,
// tar and tar_gz by the positions 0, 1 and 2.
TEST(ArchiveFormatsTest, TableOrderAndLabels) {
    QStringList keys;
    for (const ArchiveFormat& format : ArchiveFormats::all())
        keys << format.key;
    EXPECT_EQ(keys.join(','), QStringLiteral("zip,tar,tar_gz,tar_bz2,tar_xz,gzip,sevenzip,rar,bzip2,xz"));
    EXPECT_EQ(ArchiveFormats::creatable().size(), 6);
    EXPECT_EQ(ArchiveFormats::all().at(2).labelKey, QStringLiteral("archive.format.tar_gz"));
    EXPECT_EQ(ArchiveFormats::extensionFor(ArchiveFormats::all().at(2)), QStringLiteral(".tar.gz"));
    EXPECT_TRUE(ArchiveFormats::all().at(0).toString().contains(QStringLiteral("CanEncrypt = True")));
}

// The whole compound extension goes, so data.tar.gz gives data and not data.tar. If nothing is
// left, as for .gz, the name falls back to archive; an unknown extension such as .txt stays.
TEST(ArchiveFormatsTest, BaseNameCutsTheLongestExtensionOfTheFirstMatchingRow) {
    const struct {
        const char* name;
        const char* base;
    } cases[] = {
        {"a.tar.xz", "a"},          {"A.TXZ", "A"},          {"", "archive"},
        {"data.tar.gz", "data"},    {"photo.TBZ2", "photo"}, {".gz", "archive"},
        {"notes.txt", "notes.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArchiveFormats::archiveBaseName(QString::fromLatin1(c.name)), QLatin1String(c.base))
            << c.name;
}

TEST(ArchiveFormatsTest, LevelsOfferedPerFormat) {
    using L = ArchiveCompressionLevel;
    auto levels = [](const char* key) {
        for (const ArchiveFormat& f : ArchiveFormats::all())
            if (f.key == QLatin1String(key))
                return ArchiveFormats::levelsFor(f);
        // An unknown key gives an empty list, which fails the comparisons below.
        return QList<L>{};
    };
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(levels("zip"), (QList<L>{L::None, L::Fastest, L::Normal, L::Maximum}));
    EXPECT_EQ(levels("tar"), QList<L>{L::None});
    EXPECT_EQ(levels("tar_bz2"), QList<L>{L::Normal});
    EXPECT_EQ(levels("xz"), (QList<L>{L::Fastest, L::Normal, L::Maximum}));
    EXPECT_EQ(levels("rar"), QList<L>{L::None});
}

TEST(ArchiveOptionsTest, ValidationOrderAndTexts) {
    const ArchiveFormat zip = ArchiveFormats::all().at(0);
    const ArchiveFormat tar = ArchiveFormats::all().at(1);
    ArchiveOptions options;
    options.validate(tar); // no encryption: any format

    options.encryption = ArchiveEncryption::Aes256;
    options.password = QStringLiteral("zażółć");
    // The same password passes for zip below, so it is the format that is refused here. AES also
    // accepts letters outside ASCII, which ZipCrypto does not.
    EXPECT_THROW(options.validate(tar), ArchiveNotSupportedException);
    EXPECT_NO_THROW(options.validate(zip));

    options.encryption = ArchiveEncryption::ZipCrypto;
    try {
        options.validate(zip);
        FAIL() << "non-ASCII ZipCrypto password accepted";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Hasło ZipCrypto może mieć tylko znaki ASCII."));
        EXPECT_EQ(e.paramName(), QStringLiteral("Password"));
    }
    // A tab is an ASCII character but is still refused. Together with the checks at the end of
    // this test, the accepted range runs from space to tilde, with 0x7F outside it.
    options.password = QStringLiteral("a\tb");
    EXPECT_THROW(options.validate(zip), ArgumentException);
    // An empty password counts as ASCII, as checked below, so it needs a check of its own and must
    // give the message about a missing password.
    options.password = QString();
    try {
        options.validate(zip);
        FAIL() << "empty password accepted";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Szyfrowanie wymaga hasła."));
    }
    EXPECT_TRUE(ArchiveOptions::isAsciiPassword(QString()));
    EXPECT_TRUE(ArchiveOptions::isAsciiPassword(QStringLiteral(" ~")));
    EXPECT_FALSE(ArchiveOptions::isAsciiPassword(QStringLiteral("\x7F")));
}

TEST(ArchiveOptionsTest, ZipKeyAndLevelMappings) {
    ArchiveOptions options;
    options.encryption = ArchiveEncryption::ZipCrypto;
    options.password = QString();
    // Choosing an encryption is not enough: without a password there is no key.
    EXPECT_FALSE(options.zipKey().has_value());
    options.encryption = ArchiveEncryption::Aes256;
    options.password = QStringLiteral("ł");
    ASSERT_TRUE(options.zipKey().has_value());
    // The key holds the password as UTF-8: U+0142 becomes the two bytes C5 82.
    EXPECT_EQ(options.zipKey()->password, QByteArray("\xC5\x82"));
    EXPECT_EQ(options.zipKey()->method, ArchiveEncryption::Aes256);
    // The text form must not reveal the password, since it may end up in messages.
    EXPECT_FALSE(options.zipKey()->toString().contains(QStringLiteral("ł")));

    using L = ArchiveCompressionLevel;
    EXPECT_EQ(ArchiveOptions::deflateLevel(L::None), 0);
    EXPECT_EQ(ArchiveOptions::deflateLevel(L::Fastest), 1);
    // In zlib, -1 asks for the library's default level, while 0 stores without compressing.
    EXPECT_EQ(ArchiveOptions::deflateLevel(L::Normal), -1);
    EXPECT_EQ(ArchiveOptions::deflateLevel(L::Maximum), 9);
    // Even xz preset 0 compresses, so None cannot mean storing here and maps to a low preset.
    EXPECT_EQ(ArchiveOptions::xzPreset(L::None), 1u);
    EXPECT_EQ(ArchiveOptions::xzPreset(L::Normal), 6u);
    EXPECT_EQ(ArchiveOptions::xzPreset(L::Maximum), 9u);
}

// Normalizing keeps to the POSIX rule that exactly two leading slashes stay while three or more
// become one. A relative path is reduced before it gets its slash: in a/../.. the first .. cancels
// a, the second is left over, and the result is /.. rather than /.
TEST(ArchivePathsTest, NormalizeParentAndJoin) {
    const struct {
        const char* in;
        const char* out;
    } normalize[] = {
        {"", "/"},      {"/a/../..", "/"},       {"a/../..", "/.."}, {"\\x\\y\\", "/x/y"},
        {"//a", "//a"}, {"a/./b//c/", "/a/b/c"}, {".", "/"},         {"///a", "/a"},
    };
    for (const auto& c : normalize)
        EXPECT_EQ(ArchivePaths::normalize(QString::fromLatin1(c.in)), QLatin1String(c.out)) << c.in;

    EXPECT_EQ(ArchivePaths::parent(QStringLiteral("/a/b")), QStringLiteral("/a"));
    EXPECT_EQ(ArchivePaths::parent(QStringLiteral("/a")), QStringLiteral("/"));
    EXPECT_EQ(ArchivePaths::parent(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(ArchivePaths::join(QStringLiteral("/a"), {QStringLiteral("b/"), QStringLiteral("/c")}),
              QStringLiteral("/a/b/c"));
    // Above the root there is nothing to climb to, so the .. disappears.
    EXPECT_EQ(ArchivePaths::join(QStringLiteral("/"), {QStringLiteral(".."), QStringLiteral("x")}),
              QStringLiteral("/x"));
    // Only the second .. has a name before it to cancel; the leading one must stay.
    EXPECT_EQ(ArchivePaths::posixNormPath(QStringLiteral("../a/..")), QStringLiteral(".."));
    EXPECT_EQ(ArchivePaths::toLocal(QStringLiteral("/t"), QStringLiteral("a//b")), QStringLiteral("/t/a/b"));
    EXPECT_EQ(ArchivePaths::toLocal(QStringLiteral("/t"), QString()), QStringLiteral("/t"));
}

TEST(ArchivePathsTest, SafeRelativePathKeepsEntriesInsideTheTarget) {
    // The input is a QString because one case holds a null character, at which a C string would
    // end. An empty out is an accepted path that means the target itself, unlike nullptr.
    const struct {
        QString in;
        const char* out; // nullptr: refused
    } cases[] = {
        {QStringLiteral("dir\\file.txt"), "dir/file.txt"},
        {QStringLiteral("./a//b"), "a/b"},
        {QStringLiteral("a/./b/"), "a/b"},
        {QStringLiteral("./"), ""},
        {QStringLiteral("/etc/passwd"), nullptr},
        {QStringLiteral("a/../../x"), nullptr},
        {QStringLiteral("..\\x"), nullptr},
        {QStringLiteral("a/../b"), nullptr},
        {QStringLiteral("\\x"), nullptr},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), nullptr},
    };
    // Backslashes count as separators before the checks, so ..\x is refused like ../x and \x like
    // an absolute path. Any .. in these cases is refused rather than resolved, even in a/../b,
    // which would stay inside the target.
    for (const auto& c : cases) {
        if (c.out) {
            EXPECT_EQ(ArchivePaths::safeRelativePath(c.in), QLatin1String(c.out)) << c.in.toStdString();
            continue;
        }
        try {
            ArchivePaths::safeRelativePath(c.in);
            ADD_FAILURE() << "accepted " << c.in.toStdString();
        } catch (const InvalidArchiveException& e) {
            // Reported with the name as stored, before any backslash conversion.
            EXPECT_EQ(e.message(),
                      Loc::tr(QStringLiteral("error.archive_entry_path"), {{QStringLiteral("entry"), c.in}}));
        }
    }
}

// DOS time has seven bits for the year, from 1980 to 2107, and counts seconds in twos, so 23:59:58
// is its last value. A year that is too early is raised to 1980 with month, day and time kept,
// while a date that is too late becomes that last moment as a whole.
TEST(ArchivePackerTest, ZipTimeClampsIntoTheDosRangeWithoutZoneConversion) {
    const QDateTime early(QDate(1975, 6, 7), QTime(8, 9, 10, 500));
    const QDateTime late(QDate(2200, 1, 1), QTime(1, 2, 3));
    const QDateTime normal(QDate(2024, 2, 29), QTime(23, 59, 59, 999), QTimeZone(3600));
    EXPECT_EQ(ArchivePacker::zipTime(std::nullopt), QDateTime(QDate(1980, 1, 1), QTime(0, 0)));
    EXPECT_EQ(ArchivePacker::zipTime(early).date(), QDate(1980, 6, 7));
    EXPECT_EQ(ArchivePacker::zipTime(early).time(), QTime(8, 9, 10));
    EXPECT_EQ(ArchivePacker::zipTime(late).date(), QDate(2107, 12, 31));
    EXPECT_EQ(ArchivePacker::zipTime(late).time(), QTime(23, 59, 58));
    // The clock reading stays as it was in its own zone, one hour ahead of UTC. Milliseconds are
    // dropped, but the odd second is not yet rounded to an even one.
    EXPECT_EQ(ArchivePacker::zipTime(normal).time(), QTime(23, 59, 59));
    EXPECT_EQ(ArchivePacker::zipTime(normal).date(), QDate(2024, 2, 29));

    // A missing time means the Unix epoch for tar, and fractions are cut: 1500 ms becomes 1000 ms.
    EXPECT_EQ(ArchivePacker::tarTime(std::nullopt).toSecsSinceEpoch(), 0);
    EXPECT_EQ(
        ArchivePacker::tarTime(QDateTime::fromMSecsSinceEpoch(1500, QTimeZone::utc())).toMSecsSinceEpoch(),
        1000);
}

TEST(ArchiveStreamsTest, TarCompressionIsToldByMagicBytes) {
    // Lengths are given where a head holds a null byte, which would otherwise end it. The xz
    // literal is split after \xFD because the 7 would be read as another hex digit. Xz needs all
    // six bytes, so the five-byte head gives None, while two bytes are enough for gzip.
    const struct {
        QByteArray head;
        ArchiveCompression expected;
    } cases[] = {
        {QByteArray("\x1F\x8B\x00", 3), ArchiveCompression::GZip},
        {QByteArray("\x1F\x8B", 2), ArchiveCompression::GZip},
        {QByteArray("BZh9"), ArchiveCompression::BZip2},
        {QByteArray("\xFD"
                    "7zXZ\0",
                    6),
         ArchiveCompression::Xz},
        {QByteArray("\xFD"
                    "7zXZ",
                    5),
         ArchiveCompression::None},
        {QByteArray("\x1F"), ArchiveCompression::None},
        {QByteArray("ustar"), ArchiveCompression::None},
    };
    for (const auto& c : cases) {
        QBuffer buffer;
        buffer.setData(c.head + QByteArray("rest of the file"));
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // Shorter heads are tried only as arrays below, because the text appended to the buffer
        // would lengthen them.
        if (c.head.size() >= 3) {
            EXPECT_EQ(ArchiveStreams::detectTarCompression(buffer), c.expected)
                << c.head.toHex().toStdString();
            // Detection must leave the position at the start, so that the reader that follows
            // still sees the magic bytes.
            EXPECT_EQ(buffer.pos(), 0);
        }
        EXPECT_EQ(ArchiveStreams::detectTarCompression(c.head), c.expected) << c.head.toHex().toStdString();
    }
}

// The 100 bytes are read in steps of 40, with a jump back to the start after 80. Positions 40 and
// 80 are then passed a second time but not reported again, so progress does not run backwards; the
// short read of 20 adds 100.
TEST(ArchiveProgressStreamTest, ReportsEachPositionOnceEvenAfterRewinding) {
    QBuffer inner;
    inner.setData(QByteArray(100, 'x'));
    ASSERT_TRUE(inner.open(QIODevice::ReadOnly));
    QList<qint64> reported;
    ArchiveProgressStream stream(&inner, [&](qint64 p) { reported << p; });
    char buf[40];
    EXPECT_EQ(stream.read(buf, 40), 40);
    EXPECT_EQ(stream.read(buf, 40), 40);
    ASSERT_TRUE(stream.seek(0));
    EXPECT_EQ(stream.read(buf, 40), 40);
    EXPECT_EQ(stream.read(buf, 40), 40);
    EXPECT_EQ(stream.read(buf, 40), 20);
    // A read at the end returns 0 and must not report 100 once more.
    EXPECT_EQ(stream.read(buf, 40), 0);
    EXPECT_EQ(reported, (QList<qint64>{40, 80, 100}));
    // The stream is for reading only, so a write fails with -1.
    EXPECT_EQ(stream.write("a", 1), -1);
    EXPECT_EQ(stream.size(), 100);
}

} // namespace
} // namespace qb
