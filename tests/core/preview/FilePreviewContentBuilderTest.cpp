// What a preview shows for an entry and its first bytes, the signatures and names that
// decide it, and the size texts of the preview.

#include "core/preview/FilePreviewContentBuilder.h"
#include "core/documents/ImageFiles.h"
#include "core/filesystems/FileEntry.h"
#include "core/loc/ByteUnits.h"
#include "core/preview/ImageSignatures.h"
#include "core/preview/PreviewSizeFormat.h"
#include "core/preview/VideoFiles.h"
#include "support/LanguageScope.h"

#include <QProcess>
#include <gmock/gmock.h>

namespace qb::test {
namespace {

// The size is what the file system reports and is independent of the bytes handed to the builder,
// so a test can pair a size of 5000 with a head of 16 bytes.
FileEntry fileEntry(const QString& name, qint64 size) {
    FileEntry entry;
    entry.name = name;
    entry.path = QStringLiteral("/data/") + name;
    entry.size = size;
    return entry;
}

// Fills up to size with the byte 1; padded("BM", 26) adds 24 of them. The size must not be smaller
// than the head.
QByteArray padded(QByteArray head, qsizetype size) {
    head.append(QByteArray(size - head.size(), '\x01'));
    return head;
}

// The length is given because the literal contains NUL bytes and would otherwise end at the first
// one: 8 bytes of signature, 4 of chunk length and 4 of chunk name make 16.
const QByteArray pngHead("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Several formats appear twice, at their minimum length and one byte short of it: 8 and 7 for PNG,
// 3 and 2 for JPEG, 12 and 11 for WEBP, 26 and 25 for BMP. RIFF alone is not enough, since WAVE
// files start with it too, and the two TIFF byte orders each need their own order of * and NUL.
TEST(ImageSignaturesTest, FormatsAreKnownByTheirFirstBytesFromTheirMinimumLengths) {
    const struct {
        QByteArray bytes;
        std::optional<QString> format;
    } cases[] = {
        {QByteArray("\x89PNG\r\n\x1a\n", 8), QStringLiteral("PNG")},
        {QByteArray("\x89PNG\r\n\x1a", 7), std::nullopt},
        {QByteArray("\xff\xd8\xff", 3), QStringLiteral("JPEG")},
        {QByteArray("\xff\xd8", 2), std::nullopt},
        {QByteArray("GIF87a"), QStringLiteral("GIF")},
        {QByteArray("GIF89a..."), QStringLiteral("GIF")},
        {QByteArray("GIF88a"), std::nullopt},
        {QByteArray("RIFF\x10\0\0\0WEBP", 12), QStringLiteral("WEBP")},
        {QByteArray("RIFF\x10\0\0\0WEB", 11), std::nullopt},
        {QByteArray("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
        {QByteArray("II*\0", 4), QStringLiteral("TIFF")},
        {QByteArray("MM\0*", 4), QStringLiteral("TIFF")},
        {QByteArray("MM*\0", 4), std::nullopt},
        {padded("BM", 26), QStringLiteral("BMP")},
        {padded("BM", 25), std::nullopt},
        {QByteArray(), std::nullopt},
        {QByteArray("plain text"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageSignatures::detect(c.bytes), c.format) << c.bytes.toHex().toStdString();
}

// A matching signature decides first, whatever the name, unless the check refuses the picture; the
// PNG head then counts as binary and loses its format. A .TXT name keeps a file with control bytes
// a text. The reported size is the entry's, but for a size of 0 with 300 bytes read it is 300.
TEST(FilePreviewContentBuilderTest, ContentIsTextBinaryOrImageAsItsBytesAndNameSay) {
    const struct {
        const char* name;
        FileEntry entry;
        QByteArray data;
        // Left empty, it stands for a caller that passes no check.
        std::function<bool(const QByteArray&)> check;
        PreviewKind kind;
        qint64 fileSize;
        QString imageFormat;
        QString encoding;
        qint32 lineCount;
    } cases[] = {
        {"an empty file",
         fileEntry(QStringLiteral("empty"), 0),
         QByteArray(),
         {},
         PreviewKind::Text,
         0,
         {},
         QStringLiteral("utf-8"),
         0},
        {"a remote size of 0 with 300 bytes read",
         fileEntry(QStringLiteral("remote.txt"), 0),
         QByteArray(300, 'a'),
         {},
         PreviewKind::Text,
         300,
         {},
         QStringLiteral("utf-8"),
         1},
        {"a PNG the check accepts",
         fileEntry(QStringLiteral("x.png"), 5000),
         pngHead,
         [](const QByteArray&) { return true; },
         PreviewKind::Image,
         5000,
         QStringLiteral("PNG"),
         {},
         0},
        {"a PNG without a check",
         fileEntry(QStringLiteral("x.bin"), 5000),
         pngHead,
         {},
         PreviewKind::Image,
         5000,
         QStringLiteral("PNG"),
         {},
         0},
        {"a PNG the check refuses",
         fileEntry(QStringLiteral("x.png"), 5000),
         pngHead,
         [](const QByteArray&) { return false; },
         PreviewKind::Binary,
         5000,
         {},
         {},
         0},
        {"readme.TXT with control bytes",
         fileEntry(QStringLiteral("readme.TXT"), 9),
         QByteArray("a\x01\x02\x03\x04\nb\x05\x06", 9),
         {},
         PreviewKind::Text,
         9,
         {},
         QStringLiteral("utf-8"),
         2},
        {"a letter",
         fileEntry(QStringLiteral("a"), 1),
         QByteArray("a"),
         {},
         PreviewKind::Text,
         1,
         {},
         QStringLiteral("utf-8"),
         1},
        {"a letter and a line feed",
         fileEntry(QStringLiteral("a"), 2),
         QByteArray("a\n"),
         {},
         PreviewKind::Text,
         2,
         {},
         QStringLiteral("utf-8"),
         1},
        {"zero bytes",
         fileEntry(QStringLiteral("data.bin"), 64),
         QByteArray(64, '\0'),
         {},
         PreviewKind::Binary,
         64,
         {},
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int checks = 0;
        FilePreviewContentBuilder::ImageCheck check;
        // The counting wrapper is made only if the case has a check. Otherwise the builder must
        // receive an empty function, which is a case of its own.
        if (c.check)
            check = [&](const QByteArray& bytes) {
                ++checks;
                return c.check(bytes);
            };
        const FilePreviewContent content = FilePreviewContentBuilder::build(c.entry, c.data, check);
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.fileSize, c.fileSize);
        EXPECT_EQ(content.imageFormat, c.imageFormat);
        EXPECT_EQ(content.encoding, c.encoding);
        EXPECT_EQ(content.lineCount, c.lineCount);
        // The builder leaves these at 0 even for an accepted image; it does not measure pictures.
        EXPECT_EQ(content.width, 0);
        EXPECT_EQ(content.duration, 0);
        // A given check must run exactly once.
        EXPECT_EQ(checks, c.check ? 1 : 0);
        if (c.kind == PreviewKind::Text) {
            EXPECT_TRUE(content.data.isEmpty());
            EXPECT_EQ(content.text.size() > 0, !c.data.isEmpty());
        } else {
            EXPECT_TRUE(content.text.isEmpty());
            EXPECT_EQ(content.data.constData(), c.data.constData()); // the caller's bytes, not a copy
        }
    }
}

// The expected counts are themselves tested against the real wc before the builder is, so a wrong
// number in the table can't pass unnoticed. A carriage return alone ends no line: "one\rtwo" is
// one line, while "one\r\ntwo\r\n" is two.
TEST(FilePreviewContentBuilderTest, TheLineCountIsWhatWcCountsWithALastLineWithoutALineFeed) {
    QByteArray thousand;
    for (int i = 1; i <= 1000; ++i)
        thousand += "line " + QByteArray::number(i) + "\n";
    const struct {
        QByteArray text;
        qint32 lines;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"a\n", 1},
        {"\n", 1},
        {"\n\n", 2},
        {"one\ntwo\nthree\n", 3},
        {"one\ntwo\nthree", 3},
        {thousand, 1000},
        {thousand + "last", 1001},
        {"one\r\ntwo\r\n", 2},
        {"one\rtwo", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        QProcess wc;
        wc.start(QStringLiteral("wc"), {QStringLiteral("-l")});
        ASSERT_TRUE(wc.waitForStarted(10000));
        wc.write(c.text);
        // wc counts until its input ends, so without this it would wait and the test would run
        // into the time limit.
        wc.closeWriteChannel();
        ASSERT_TRUE(wc.waitForFinished(10000));
        // Trimmed because some versions of wc pad the number with spaces.
        const qint32 counted = wc.readAllStandardOutput().trimmed().toInt();
        // wc -l counts line feeds, so text after the last one adds a line: "one\ntwo\nthree" gives
        // 2 + 1 = 3. Empty text adds nothing and stays at 0.
        ASSERT_EQ(c.lines, counted + (!c.text.isEmpty() && !c.text.endsWith('\n') ? 1 : 0));
        EXPECT_EQ(FilePreviewContentBuilder::lineCountOf(QString::fromLatin1(c.text)), c.lines);
    }
}

TEST(FilePreviewContentBuilderTest, TheImageCheckRunsOnlyWhenASignatureMatched) {
    int checks = 0;
    // The name says PNG but the bytes abc match no signature, so the name alone must not start the
    // check.
    FilePreviewContentBuilder::build(fileEntry(QStringLiteral("x.png"), 3), "abc", [&](const QByteArray&) {
        ++checks;
        return true;
    });
    EXPECT_EQ(checks, 0);
}

// No bytes are passed for a video, so a size of 0 stays 0 here; there is no length to put in its
// place as build does.
TEST(FilePreviewContentBuilderTest, AVideoCarriesItsEntrysSizeUnchanged) {
    const FilePreviewContent video =
        FilePreviewContentBuilder::buildVideo(fileEntry(QStringLiteral("clip.mp4"), 0));
    EXPECT_EQ(video.kind, PreviewKind::Video);
    EXPECT_EQ(video.fileSize, 0);
    EXPECT_TRUE(video.data.isEmpty());
    EXPECT_EQ(FilePreviewContentBuilder::buildVideo(fileEntry(QStringLiteral("clip.mp4"), 77)).fileSize, 77);
}

TEST(FilePreviewContentTest, DataComparesByIdentityAndTheTextFormNamesEveryMember) {
    const QByteArray bytes("\x01\x02\x03", 3);
    FilePreviewContent a;
    a.kind = PreviewKind::Binary;
    a.fileSize = 3;
    a.data = bytes;
    // Copying a QByteArray shares its bytes, so both contents point at the same array and are
    // equal, with equal hashes as equality requires.
    FilePreviewContent b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.data = QByteArray("\x01\x02\x03", 3); // equal bytes, another array
    EXPECT_NE(a, b);
    // A changed width makes the copy unequal, although it still shares the data array with the
    // original.
    FilePreviewContent completed = a;
    completed.width = 4;
    EXPECT_NE(a, completed);
    EXPECT_EQ(completed.data.constData(), a.data.constData());

    FilePreviewContent video;
    video.kind = PreviewKind::Video;
    video.fileSize = 10;
    // The duration counts 10000000 units to the second: 3600 + 120 + 5 = 3725 seconds, which the
    // text form shows as 01:02:05.
    video.duration = (3600LL + 2 * 60 + 5) * 10000000LL;
    // The text form gives only the type name for the data, so the bytes of a file don't end up in
    // it.
    EXPECT_EQ(video.toString(),
              QStringLiteral(
                  "FilePreviewContent { Kind = Video, FileSize = 10, Text = , Encoding = , LineCount = 0, "
                  "ImageFormat = , Width = 0, Height = 0, Depth = 0, HasAlpha = False, "
                  "Data = QByteArray, Duration = 01:02:05 }"));
    EXPECT_EQ(FilePreviewContent{}, FilePreviewContent{});
}

TEST(VideoFilesTest, VideosAreKnownByTheEntrysLowerCaseExtension) {
    // The exact sizes make an entry added to or dropped from either list show up as a failure.
    EXPECT_EQ(VideoFiles::commonExtensions().size(), 14);
    EXPECT_EQ(VideoFiles::mediaTypeExtensions().size(), 65);
    // Has a video's name but is a directory, which must never count as a video.
    FileEntry directory = fileEntry(QStringLiteral("movie.mp4"), 0);
    directory.fileType = FileType::Directory;
    // Only the part after the last dot counts, so a.mp4.part is no video. A name that is nothing
    // but an extension, with or without its dot, is none either.
    const struct {
        FileEntry entry;
        bool video;
    } cases[] = {
        {fileEntry(QStringLiteral("CLIP.MOV"), 1), true}, {fileEntry(QStringLiteral("a.ogm"), 1), true},
        {fileEntry(QStringLiteral("a.wvx"), 1), true},    {fileEntry(QStringLiteral("a.movie"), 1), true},
        {fileEntry(QStringLiteral("a.m2ts"), 1), true},   {fileEntry(QStringLiteral(".mp4"), 1), false},
        {fileEntry(QStringLiteral("mp4"), 1), false},     {fileEntry(QStringLiteral("a.mp4.part"), 1), false},
        {fileEntry(QStringLiteral("a.mp3"), 1), false},   {directory, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoFiles::isVideoFile(c.entry), c.video) << c.entry.name.toStdString();
}

// A null name and a bare "png" without a dot have no extension and give false. An .svg is not
// among the accepted pictures.
TEST(ImageFilesTest, PicturesAreKnownByTheirExtensionInAnyCase) {
    const struct {
        QString name;
        bool image;
    } cases[] = {
        {QStringLiteral("photo.JPG"), true},  {QStringLiteral("x.tiff"), true},
        {QStringLiteral("x.tif"), true},      {QStringLiteral("a.png"), true},
        {QStringLiteral("a.jpeg"), true},     {QStringLiteral("a.gif"), true},
        {QStringLiteral("a.bmp"), true},      {QStringLiteral("a.WebP"), true},
        {QStringLiteral("x.tif.bak"), false}, {QString(), false},
        {QStringLiteral("png"), false},       {QStringLiteral("a.svg"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageFiles::hasImageExtension(c.name), c.image) << c.name.toStdString();
}

class PreviewSizeFormatTest : public ::testing::Test {
protected:
    // The choice between decimal and binary units is shared by the whole process. The value is
    // read when the fixture is built, before the test changes it, and put back here.
    void TearDown() override { ByteUnits::setUseDecimal(decimal_); }
    const bool decimal_ = ByteUnits::useDecimal();
};

// The number is divided by 1024 or 1000 until it is below the base: 1536 / 1024 = 1.5 KB. TB is
// the last unit, so 5 * 1024 TB stays 5120.0 TB. The unit is chosen before rounding, so 999999 in
// decimal remains in KB and 999.999 is shown as 1000.0. Plain bytes, negative ones too, have no
// decimal.
TEST_F(PreviewSizeFormatTest, SizesHaveOneDecimalInTheLargestUnitBelowTheBase) {
    // Fixes the language, so the expected decimal point and unit names don't depend on the
    // machine's settings.
    LanguageScope english("en");
    const struct {
        bool decimal;
        qint64 bytes;
        const char* text;
    } cases[] = {
        {false, 0, "0 B"},
        {false, 512, "512 B"},
        {false, -3, "-3 B"},
        {false, 1023, "1023 B"},
        {false, 1024, "1.0 KB"},
        {false, 1536, "1.5 KB"},
        {false, 1048576, "1.0 MB"},
        {false, 5LL * 1024 * 1024 * 1024 * 1024 * 1024, "5120.0 TB"},
        {true, 999, "999 B"},
        {true, 1000, "1.0 KB"},
        {true, 999999, "1000.0 KB"},
        {true, 1500000, "1.5 MB"},
        {true, 2000000000000LL, "2.0 TB"},
    };
    for (const auto& c : cases) {
        ByteUnits::setUseDecimal(c.decimal);
        EXPECT_EQ(PreviewSizeFormat::format(c.bytes), QString::fromLatin1(c.text))
            << c.bytes << (c.decimal ? " decimal" : " binary");
    }
}

} // namespace
} // namespace qb::test
