/*
 * Builds zips with the encrypting writer and checks the bytes and entry records it produces, field
 * by field, without going through a reader. Small archives are read back from a file, while the
 * large and the cancelled ones stay in a buffer. The writer takes entries one at a time and
 * finish() ends the archive, after which it refuses further calls.
 */
#include "core/archives/EncryptedZipWriter.h"
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ZipCryptoCipher.h"

#include "ArchiveTestSupport.h"

namespace qb {
namespace {

using test::le16;
using test::le32;

const ZipEncryptionKey kAes{QByteArray("SECRET"), ArchiveEncryption::Aes256};
const ZipEncryptionKey kZipCrypto{QByteArray("SECRET"), ArchiveEncryption::ZipCrypto};

class EncryptedZipWriterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QByteArray build(const ZipEncryptionKey& key, ArchiveCompressionLevel level,
                     const QList<test::ZipItem>& items) {
        const QString path = dir.filePath(QStringLiteral("out.zip"));
        test::writeZip(path, key, level, items);
        return test::readBytes(path);
    }
};

TEST_F(EncryptedZipWriterTest, EmptyAesFileHasMethod99AndTwentyEightStoredBytes) {
    // Even an empty file gets 16 bytes of salt, 2 of verifier and 10 of authentication code, which
    // makes the 28 checked below.
    const QByteArray zip = build(kAes, ArchiveCompressionLevel::Normal, {{QStringLiteral("e.txt"), {}}});
    EXPECT_EQ(le32(zip, 0), 0x04034B50u);
    EXPECT_EQ(le16(zip, 4), 51);   // version needed
    EXPECT_EQ(le16(zip, 6), 1);    // encrypted, ASCII name
    EXPECT_EQ(le16(zip, 8), 99);   // method
    EXPECT_EQ(le32(zip, 14), 0u);  // CRC
    EXPECT_EQ(le32(zip, 18), 28u); // salt, verifier, code
    EXPECT_EQ(le32(zip, 22), 0u);
    EXPECT_EQ(le16(zip, 28), 11); // AES extra only
    // The extra field follows the 30 header bytes and the five letters of e.txt.
    const QByteArray aesExtra = zip.mid(30 + 5, 11);
    EXPECT_EQ(aesExtra, QByteArray("\x01\x99\x07\x00\x02\x00"
                                   "AE"
                                   "\x03\x00\x00",
                                   11));
    // Local header, 28 data bytes, then the central directory.
    EXPECT_EQ(test::centralStart(zip), 30 + 5 + 11 + 28);
}

TEST_F(EncryptedZipWriterTest, EmptyZipCryptoFileStoresTwelveHeaderBytesEndingInZero) {
    const QByteArray zip =
        build(kZipCrypto, ArchiveCompressionLevel::Normal, {{QStringLiteral("e.txt"), {}}});
    EXPECT_EQ(le16(zip, 4), 20);
    // Stored in spite of level Normal, as there is nothing to compress.
    EXPECT_EQ(le16(zip, 8), 0);
    EXPECT_EQ(le32(zip, 14), 0u);
    EXPECT_EQ(le32(zip, 18), 12u);
    QByteArray header = zip.mid(30 + 5, 12);
    // The last header byte repeats the top byte of the CRC. An empty file has CRC 0, so it must
    // decrypt to zero, whatever the bytes before it are.
    ZipCryptoCipher(QByteArray("SECRET")).decrypt(header);
    EXPECT_EQ(header.at(11), '\0');
}

TEST_F(EncryptedZipWriterTest, FlagsVersionsAndMethodsPerEntry) {
    const QByteArray data = test::pseudoRandomBytes(5000, 3) + QByteArray(5000, 'z');
    const QString path = dir.filePath(QStringLiteral("f.zip"));
    QFile output(path);
    ASSERT_TRUE(output.open(QIODevice::WriteOnly));
    EncryptedZipWriter writer(&output, kAes, ArchiveCompressionLevel::None, QDir::tempPath());
    const QDateTime time(QDate(2010, 3, 4), QTime(5, 6, 7));
    // The doubled slash must come out as one, which records[0].name checks below.
    writer.addDirectory(QStringLiteral("dir//"), time, 0x41ED0000);
    QBuffer source;
    source.setData(data);
    source.open(QIODevice::ReadOnly);
    writer.addFile(QStringLiteral("dir/żółw.bin"), time, source, 0x81A40000);
    QBuffer ascii;
    ascii.setData("abc");
    ascii.open(QIODevice::ReadOnly);
    writer.addFile(QStringLiteral("plain.txt"), std::nullopt, ascii, 0x81A40000);
    writer.finish();

    const auto& records = writer.records();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].name, QByteArray("dir/"));
    // A directory has no data to encrypt, so neither the flag nor the higher version is set in
    // spite of the key.
    EXPECT_EQ(records[0].flags, 0);
    EXPECT_EQ(records[0].versionNeeded, 20);
    // DOS time has two-second steps: 05:06:07 gives 10240 + 192 + 3, with the 7 seconds halved and
    // rounded down.
    EXPECT_EQ(records[0].time, 5 * 2048 + 6 * 32 + 3);
    EXPECT_EQ(records[0].date, (2010 - 1980) * 512 + 3 * 32 + 4);
    // Bit 0 is encryption and bit 11 marks a UTF-8 name, needed for the Polish letters. The ASCII
    // name of the third entry goes without it.
    EXPECT_EQ(records[1].flags, 0x0801);
    EXPECT_EQ(records[1].method, 99);
    EXPECT_EQ(records[1].actualMethod, 0); // level None stores
    // 10000 stored bytes plus 28 for salt, verifier and code.
    EXPECT_EQ(records[1].compressedSize, data.size() + 28);
    EXPECT_EQ(records[2].flags, 0x0001);
    EXPECT_EQ(records[2].date, 0 * 512 + 1 * 32 + 1); // no time: 1980-01-01

    try {
        // Never opened: the writer has to refuse before it touches the source.
        QBuffer late;
        writer.addFile(QStringLiteral("late"), std::nullopt, late, 0);
        FAIL();
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The archive writer is already closed."));
    }
    EXPECT_THROW(writer.finish(), InvalidOperationException);
}

TEST_F(EncryptedZipWriterTest, KeyWithoutMethodOrPasswordIsRefused) {
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    for (const ZipEncryptionKey& key : {ZipEncryptionKey{QByteArray("x"), ArchiveEncryption::None},
                                        ZipEncryptionKey{QByteArray(), ArchiveEncryption::Aes256}}) {
        try {
            // The constructor itself must throw. ADD_FAILURE does not return, so the second key is
            // still tried if the first one is accepted.
            EncryptedZipWriter writer(&output, key, ArchiveCompressionLevel::Normal, QDir::tempPath());
            ADD_FAILURE();
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.paramName(), QStringLiteral("key"));
            EXPECT_EQ(e.message(), QStringLiteral("Zaszyfrowany ZIP wymaga metody szyfrowania i hasła."));
        }
    }
}

TEST_F(EncryptedZipWriterTest, Zip64EndRecordsStartAt65535Entries) {
    // 0xFFFF in the 16-bit count is the mark for Zip64, so 65534 is the last count that can stand
    // there as a plain number.
    for (int count : {65534, 65535}) {
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        EncryptedZipWriter writer(&output, kZipCrypto, ArchiveCompressionLevel::Normal, QDir::tempPath());
        for (int i = 0; i < count; ++i)
            writer.addDirectory(QString::number(i), std::nullopt, 0x41ED0000);
        writer.finish();
        const QByteArray& zip = output.data();
        const qsizetype end = zip.size() - 22;
        ASSERT_EQ(le32(zip, end), 0x06054B50u);
        if (count == 65534) {
            EXPECT_EQ(le16(zip, end + 10), 65534);
            // Without Zip64 the end record directly follows the central directory, so no locator
            // signature stands 20 bytes before it.
            EXPECT_NE(le32(zip, end - 20), 0x07064B50u);
            continue;
        }
        EXPECT_EQ(le16(zip, end + 8), 0xFFFF);
        EXPECT_EQ(le16(zip, end + 10), 0xFFFF);
        // Size and offset would fit 32 bits here, but they are marked along with the count, so a
        // reader must take them from the Zip64 record.
        EXPECT_EQ(le32(zip, end + 12), 0xFFFFFFFFu);
        EXPECT_EQ(le32(zip, end + 16), 0xFFFFFFFFu);
        ASSERT_EQ(le32(zip, end - 20), 0x07064B50u);
        // The low half of the locator's 64-bit offset is enough for an archive this small. The
        // 56-byte record, the locator and the end record follow each other without a gap.
        const qsizetype record = qsizetype(le32(zip, end - 20 + 8));
        EXPECT_EQ(record, end - 20 - 56);
        EXPECT_EQ(le32(zip, record), 0x06064B50u);
        EXPECT_EQ(le32(zip, record + 32), 65535u);
        EXPECT_EQ(le16(zip, record + 14), 45);
    }
}

// A source that cancels the run after its first chunk.
class CancellingSource : public QIODevice {
public:
    // Keeps a reference, so the CancellationSource must outlive this device.
    explicit CancellingSource(CancellationSource& source) : source_(source) { open(QIODevice::ReadOnly); }

protected:
    // Fills whatever is asked for and never reports an end, so only the cancellation can stop a
    // caller that reads to the end.
    qint64 readData(char* data, qint64 maxSize) override {
        source_.cancel();
        std::memset(data, 'c', size_t(maxSize));
        return maxSize;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    CancellationSource& source_;
};

TEST_F(EncryptedZipWriterTest, CancellingWhilePackingLeavesNoEntryFile) {
    QTemporaryDir work;
    QBuffer output;
    output.open(QIODevice::WriteOnly);
    CancellationSource cancel;
    EncryptedZipWriter writer(&output, kAes, ArchiveCompressionLevel::Normal, work.path(), cancel.token());
    CancellingSource source(cancel);
    EXPECT_THROW(writer.addFile(QStringLiteral("big"), std::nullopt, source, 0), OperationCanceled);
    // Checked while the writer still exists, so addFile itself has to clean up and not the
    // destructor. The filter includes hidden files, which a plain listing would miss.
    EXPECT_TRUE(QDir(work.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    // The entry is packed in the work folder first, so not even a local header has reached the
    // output.
    EXPECT_TRUE(output.data().isEmpty());
}

} // namespace
} // namespace qb
