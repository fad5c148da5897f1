/*
 * Feeds data through the xz stream and lets the real xz and tar programs judge the result, instead
 * of decoding it with code of its own. A helper copies a file through the stream in chunks and
 * closes it, and the peers then test, list and unpack the output. The other tests cover empty
 * input, a stream destroyed before it was closed, and a liblzma that cannot be loaded.
 */
#include "core/archives/XzOutputStream.h"
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/LibLzma.h"
#include "core/loc/Loc.h"

#include "ArchiveTestSupport.h"

#include <QDir>

namespace qb {
namespace {

class XzOutputStreamTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // The ASSERT macros return from this helper alone, so after a failure here the calling test
    // still runs on.
    void compressFile(const QString& from, const QString& to, quint32 preset) {
        QFile input(from);
        ASSERT_TRUE(input.open(QIODevice::ReadOnly));
        QFile output(to);
        ASSERT_TRUE(output.open(QIODevice::WriteOnly));
        XzOutputStream xz(&output, preset);
        while (!input.atEnd()) {
            // 70000 is no power of two, so the chunk ends drift against buffers of such sizes.
            const QByteArray chunk = input.read(70000);
            ASSERT_EQ(xz.write(chunk), chunk.size());
        }
        // Closing the stream also closes the device below it, so callers need not close the output
        // before a peer opens it.
        xz.close();
        EXPECT_FALSE(output.isOpen());
    }
};

TEST_F(XzOutputStreamTest, TarXzPassesXzAndTar) {
    QDir(dir.path()).mkpath(QStringLiteral("tree/sub"));
    // Random bytes barely shrink while a run of one letter almost vanishes, so both extremes pass
    // through one stream.
    test::writeBytes(path("tree/a.bin"), test::pseudoRandomBytes(300000, 1));
    test::writeBytes(path("tree/sub/b.txt"), QByteArray(200000, 'b'));
    const auto tar =
        test::runPeer(QStringLiteral("tar"),
                      {QStringLiteral("-cf"), path("plain.tar"), QStringLiteral("tree")}, dir.path());
    ASSERT_EQ(tar.exitCode, 0) << tar.output.toStdString();

    compressFile(path("plain.tar"), path("out.tar.xz"), 6);
    const auto xzTest = test::runPeer(QStringLiteral("xz"), {QStringLiteral("-t"), path("out.tar.xz")});
    EXPECT_EQ(xzTest.exitCode, 0) << xzTest.output.toStdString();
    const auto list = test::runPeer(QStringLiteral("tar"), {QStringLiteral("-tJf"), path("out.tar.xz")});
    EXPECT_EQ(list.exitCode, 0) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains("tree/sub/b.txt")) << list.output.toStdString();
    // The -t run only shows that the stream agrees with its own checks; comparing with plain.tar
    // shows that the right bytes went in.
    const auto plain = test::runPeer(QStringLiteral("xz"), {QStringLiteral("-dc"), path("out.tar.xz")});
    EXPECT_EQ(plain.output, test::readBytes(path("plain.tar")));
}

TEST_F(XzOutputStreamTest, EmptyStreamIsValidAndCloseIsFinal) {
    QFile output(path("empty.xz"));
    ASSERT_TRUE(output.open(QIODevice::WriteOnly));
    XzOutputStream xz(&output, 1);
    EXPECT_EQ(xz.write(QByteArray()), 0);
    xz.close();
    xz.close(); // a second close does nothing
    EXPECT_EQ(xz.write("late", 4), -1);
    const auto check = test::runPeer(QStringLiteral("xz"), {QStringLiteral("-t"), path("empty.xz")});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
}

TEST_F(XzOutputStreamTest, FlushKeepsDataInsideTheEncoderAndDestroyingUnclosedLeavesNoValidStream) {
    QFile output(path("partial.xz"));
    ASSERT_TRUE(output.open(QIODevice::WriteOnly));
    {
        // The inner scope destroys the stream while its output device is still open, so the file
        // then holds whatever an unclosed stream leaves behind.
        XzOutputStream xz(&output, 6);
        xz.write(QByteArray(1000, 'q'));
        xz.flush();
    }
    output.close();
    const auto check = test::runPeer(QStringLiteral("xz"), {QStringLiteral("-t"), path("partial.xz")});
    EXPECT_NE(check.exitCode, 0) << "an unfinished stream must not pass as a whole archive";
}

TEST_F(XzOutputStreamTest, MissingLibraryIsReportedWithTheCatalogText) {
    // The library name is shared by the whole process, so it is saved here and put back below;
    // otherwise later tests would look for the missing file too.
    const QByteArray saved = LibLzma::libraryFileName();
    LibLzma::setLibraryFileName("liblzma-not-here.so.0");
    QFile output(path("never.xz"));
    ASSERT_TRUE(output.open(QIODevice::WriteOnly));
    try {
        XzOutputStream xz(&output, 6);
        ADD_FAILURE() << "constructed without liblzma";
    } catch (const ArchiveNotSupportedException& e) {
        EXPECT_EQ(e.message(), Loc::tr(QStringLiteral("error.archive_xz_unavailable")));
        EXPECT_TRUE(e.inner() != nullptr);
    }
    EXPECT_FALSE(LibLzmaInfo::versionString().has_value());
    LibLzma::setLibraryFileName(saved);
    // A value is back as soon as the name is restored, so an earlier failed load must not be
    // remembered for good.
    ASSERT_TRUE(LibLzmaInfo::versionString().has_value());
    EXPECT_TRUE(LibLzmaInfo::versionString()->startsWith(QLatin1Char('5')));
}

} // namespace
} // namespace qb
