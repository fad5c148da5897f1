/*
 * Opens, password-tests and extracts encrypted and plain zips, and checks the exact message with
 * which bad input is refused. The archives are laid out byte by byte, built by the test zip
 * writer, or built by it and then patched in single fields. The fixture turns outcomes into
 * strings, so a test compares an error message or a success marker in the same way. Files live in
 * the fixture's temporary directory, and extraction goes to its out folder, which the calls within
 * one test share.
 */
#include "core/archives/EncryptedZipReader.h"
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/Crc32.h"
#include "core/archives/LegacyCodePages.h"
#include "core/archives/WinZipAesCipher.h"
#include "core/archives/ZipCryptoCipher.h"
#include "core/loc/Loc.h"

#include "ArchiveTestSupport.h"

#include <QFileInfo>

#include <limits>

namespace qb {
namespace {

using test::ZipItem;

const ZipEncryptionKey kAes{QByteArray("SECRET"), ArchiveEncryption::Aes256};
const ZipEncryptionKey kZipCrypto{QByteArray("SECRET"), ArchiveEncryption::ZipCrypto};

// One entry of a zip laid out by hand, for central directories no writer makes: a
// local header with a one-letter name and the data, and a central header whose Zip64
// field carries the sizes and the offset, as given or as they really are.
struct CraftedEntry {
    QByteArray data{};
    // The uncompressed size as claimed. Nothing ties it to the length of data, so an entry without
    // data can claim 2^63-1 bytes.
    quint64 size = 0;
    std::optional<quint64> compressedSize{}; // none: the data's length
    std::optional<quint64> offset{};         // none: where the local header lies
    // Written as given and not worked out from data, so an entry that is to be extracted needs its
    // real CRC here.
    quint32 crc = 0;
    // Sets just the flag, the method and the extra field. Nothing is encrypted here, so data must
    // already hold salt, verifier and code.
    bool aes = false; // AE-2 with 256-bit keys over stored data
};

// Zip numbers are little-endian, so the low half goes first: 2^62 is stored as 0 at the position
// and 0x40000000 four bytes on.
void put64(QByteArray& bytes, qsizetype at, quint64 value) {
    test::put32(bytes, at, quint32(value));
    test::put32(bytes, at + 4, quint32(value >> 32));
}

// Grows the local part and the central directory side by side and joins them at the end. A false
// compressed size or offset goes into the central record alone; the local header keeps the data's
// true length and stands at its true place. No Zip64 end records are written, so the entry count
// and the directory's own size and position must fit the plain end record.
QByteArray craftZip(const QList<CraftedEntry>& entries) {
    QByteArray local, central;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const CraftedEntry& entry = entries[i];
        const QByteArray name(1, char('a' + i));
        // The AES extra field: id 0x9901, length 7, version 2, vendor AE, strength 3 and real
        // method 0. The literal is split before AE because A and E are hex digits and would be
        // taken into the escape before them. The length 11 is passed because the bytes contain
        // zeros.
        const QByteArray aesField = entry.aes ? QByteArray("\x01\x99\x07\x00\x02\x00"
                                                           "AE\x03\x00\x00",
                                                           11)
                                              : QByteArray();
        const quint16 flags = entry.aes ? 1 : 0;
        const quint16 method = entry.aes ? 99 : 0;
        // Must be taken before this entry is appended. After a first entry with the data abc,
        // local holds 30 + 1 + 3 bytes, so the second header lies at 34.
        const quint64 offset = entry.offset.value_or(quint64(local.size()));
        QByteArray header(30, '\0');
        test::put32(header, 0, 0x04034B50);
        test::put16(header, 4, 45);
        test::put16(header, 6, flags);
        test::put16(header, 8, method);
        test::put32(header, 14, entry.crc);
        test::put32(header, 18, quint32(entry.data.size()));
        // The cast keeps the low 32 bits, so a claimed 2^63-1 becomes 0xFFFFFFFF here. The full
        // value is in the central record's Zip64 field.
        test::put32(header, 22, quint32(entry.size));
        test::put16(header, 26, 1);
        test::put16(header, 28, quint16(aesField.size()));
        local += header + name + aesField + entry.data;

        // Four bytes of id and length, then three 64-bit values, which makes 28 bytes with 24
        // given as the length. The format fixes their order: uncompressed size, compressed size,
        // offset.
        QByteArray zip64(28, '\0');
        test::put16(zip64, 0, 1);
        test::put16(zip64, 2, 24);
        put64(zip64, 4, entry.size);
        put64(zip64, 12, entry.compressedSize.value_or(quint64(entry.data.size())));
        put64(zip64, 20, offset);
        QByteArray record(46, '\0');
        test::put32(record, 0, 0x02014B50);
        test::put16(record, 4, 45);
        test::put16(record, 6, 45);
        test::put16(record, 8, flags);
        test::put16(record, 10, method);
        test::put32(record, 16, entry.crc);
        // All ones in a 32-bit field tells a reader to take the value from the Zip64 field. Sizes
        // and offset need the mark, since a value without it has no place in that field.
        test::put32(record, 20, 0xFFFFFFFFu);
        test::put32(record, 24, 0xFFFFFFFFu);
        test::put16(record, 28, 1);
        // 28 bytes for a plain entry, 39 with the AES field. A wrong sum would shift the start of
        // the next record.
        test::put16(record, 30, quint16(zip64.size() + aesField.size()));
        test::put32(record, 38, 0x81A40000u);
        test::put32(record, 42, 0xFFFFFFFFu);
        central += record + name + zip64 + aesField;
    }
    QByteArray end(22, '\0');
    test::put32(end, 0, 0x06054B50);
    test::put16(end, 8, quint16(entries.size()));
    test::put16(end, 10, quint16(entries.size()));
    test::put32(end, 12, quint32(central.size()));
    // The local part comes first in the file, so its length is where the central directory starts.
    test::put32(end, 16, quint32(local.size()));
    return local + central + end;
}

class EncryptedZipReaderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // A fixed culture keeps the decoding of entry names independent of the machine's locale.
    static ZipEntryNameEncoding encoding() {
        return ZipEntryNameEncoding::forCulture(QLocale(QLocale::English));
    }

    // Returns the message of the refusal, or a marker if the file opened, so that a mismatch shows
    // what happened instead. Only InvalidDataException is caught; another exception fails the
    // test.
    QString structuralError(const QByteArray& bytes) {
        const QString file = path(QStringLiteral("bad.zip"));
        test::writeBytes(file, bytes);
        try {
            EncryptedZipReader::open(file, QStringLiteral("bad.zip"), encoding());
        } catch (const InvalidDataException& e) {
            return e.message();
        }
        return QStringLiteral("(opened)");
    }

    // Opening stands outside the try on purpose of the result: a structural error fails the test
    // and cannot pass for an extraction error. The display name test.zip is what a message about
    // the whole archive quotes, whatever the file is called.
    QString extractError(const QString& file, const std::optional<ZipEncryptionKey>& key) {
        auto reader = EncryptedZipReader::open(file, QStringLiteral("test.zip"), encoding());
        try {
            reader->extractTo(path(QStringLiteral("out")), key);
        } catch (const Exception& e) {
            return e.message();
        }
        return QStringLiteral("(extracted)");
    }
    // Goes through Loc, so the expected text follows the active language, unlike the structural
    // messages, which are compared with fixed text.
    static QString wrongPassword(const char* entry) {
        return Loc::tr(QStringLiteral("error.archive_wrong_password"),
                       {{QStringLiteral("entry"), QString::fromUtf8(entry)}});
    }
};

TEST_F(EncryptedZipReaderTest, StructuralDamageIsReportedByKind) {
    // An end record alone takes 22 bytes, so 21 is the longest file that is too short. The 100
    // bytes after it are long enough but hold no end signature.
    EXPECT_EQ(structuralError(QByteArray(21, '\0')), QStringLiteral("Plik jest za krótki na archiwum ZIP."));
    EXPECT_EQ(structuralError(QByteArray(100, 'x')),
              QStringLiteral("Nie znaleziono końca katalogu centralnego ZIP."));

    QByteArray end(22, '\0');
    test::put32(end, 0, 0x06054B50);
    // A count of 0xFFFF calls for a Zip64 locator in the 20 bytes before the end record. The 30
    // bytes of padding leave room for one, so the error is about its signature and not about
    // space.
    QByteArray zip64Count = QByteArray(30, 'p') + end;
    test::put16(zip64Count, 30 + 10, 0xFFFF);
    EXPECT_EQ(structuralError(zip64Count), QStringLiteral("Brak lokalizatora Zip64."));

    QByteArray beyond = QByteArray(30, 'p') + end;
    // Size 10 at offset 25 ends at 35, past the end record at 30 but still within the 52 bytes of
    // the file. The bound is therefore the end record, not the file's length.
    test::put32(beyond, 30 + 12, 10);
    test::put32(beyond, 30 + 16, 25);
    EXPECT_EQ(structuralError(beyond), QStringLiteral("Katalog centralny ZIP wychodzi poza plik."));

    // A Zip64 record whose directory size has its top bit set.
    QByteArray record(56, '\0');
    test::put32(record, 0, 0x06064B50);
    test::put32(record, 40 + 4, 0x80000000u);
    QByteArray locator(20, '\0');
    test::put32(locator, 0, 0x07064B50);
    // The record takes 56 bytes and the locator 20, which puts the end record at 76. The locator's
    // offset stays 0, where the record lies, and the size of all ones at 76 + 12 makes the reader
    // follow it.
    QByteArray huge = record + locator + end;
    test::put32(huge, 76 + 12, 0xFFFFFFFFu);
    EXPECT_EQ(structuralError(huge),
              QStringLiteral("Nieprawdopodobny rozmiar albo położenie w archiwum ZIP."));

    QByteArray split = QByteArray(4, 'p') + end;
    // The number of this disk; anything but 0 means that the archive has several parts.
    test::put16(split, 4 + 4, 1);
    EXPECT_EQ(structuralError(split), QStringLiteral("Archiwa ZIP podzielone na części nie są obsługiwane."));
}

// Sizes and offsets are the file's word: an entry whose data would lie outside the
// file, or whose sizes overflow when positions and totals are worked out from them, is
// refused as the central directory is read, before any of that arithmetic is done.
TEST_F(EncryptedZipReaderTest, CentralDirectoryEntriesOutsideTheFileAreRefused) {
    constexpr quint64 max = quint64(std::numeric_limits<qint64>::max());
    // Salt and verifier that fit "secret", so that decoding with it gets as far as the
    // position of the authentication code.
    const QByteArray salt(16, 's');
    const QByteArray aesHead = salt + WinZipAesCipher::verifier("secret", salt, 3) + "0123456789";
    struct Case {
        const char* what;
        QList<CraftedEntry> entries;
    };
    // Two sizes of 2^63-1 fit a signed 64-bit number one by one, but their sum does not. Offset
    // 2^62 fits and merely lies outside the file, while 2^63-1 overflows once the 30 header bytes
    // are added. The AES data starts at 30 + 1 + 11 = 42, so its code would start at 42 + 2^63-1 -
    // 10, also too far.
    const QList<Case> refused{
        {"sizes that add up past 2^63", {{.size = max}, {.size = max}}},
        {"data past the end of the file", {{.data = "abc", .size = 3, .compressedSize = 1000}}},
        {"compressed size near 2^63", {{.data = "abc", .size = 3, .compressedSize = max}}},
        {"local header past the end of the file", {{.data = "abc", .size = 3, .offset = quint64(1) << 62}}},
        {"local header near 2^63", {{.data = "abc", .size = 3, .offset = max}}},
        {"AES code position past 2^63", {{.data = aesHead, .compressedSize = max, .aes = true}}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(structuralError(craftZip(c.entries)),
                  QStringLiteral("Uszkodzony wpis katalogu centralnego ZIP."));
    }

    // The same layout with true sizes, the largest of them, opens and extracts.
    const quint32 crc = Crc32::append(0, "abc", 3);
    const QString file = path(QStringLiteral("sane.zip"));
    // The sizes add up to exactly 2^63-1, the largest total that is accepted. A limit one lower
    // would refuse this file.
    test::writeBytes(file, craftZip({{.data = "abc", .size = 3, .crc = crc}, {.size = max - 3}}));
    auto reader = EncryptedZipReader::open(file, QStringLiteral("sane.zip"), encoding());
    ASSERT_EQ(reader->entries().size(), 2);
    EXPECT_EQ(reader->entries()[1].size, qint64(max - 3));
    // The second entry had no data behind its size, so extraction runs on a file without it.
    test::writeBytes(file, craftZip({{.data = "abc", .size = 3, .crc = crc}}));
    EXPECT_EQ(extractError(file, std::nullopt), QStringLiteral("(extracted)"));
    EXPECT_EQ(test::readBytes(path(QStringLiteral("out/a"))), QByteArray("abc"));
}

TEST_F(EncryptedZipReaderTest, PasswordTestAndChecksPerCipher) {
    const QList<ZipItem> items{{QStringLiteral("a.txt"), QByteArray(3000, 'a')},
                               {QStringLiteral("d/"), {}, true},
                               {QStringLiteral("d/b.bin"), test::pseudoRandomBytes(200000, 9)}};
    for (const ZipEncryptionKey& key : {kAes, kZipCrypto}) {
        const QString file = path(QStringLiteral("k.zip"));
        test::writeZip(file, key, ArchiveCompressionLevel::Normal, items);
        auto reader = EncryptedZipReader::open(file, QStringLiteral("k.zip"), encoding());
        EXPECT_EQ(reader->method(), key.method);
        EXPECT_FALSE(reader->tryPassword(QStringLiteral("wrong")).has_value());
        const auto found = reader->tryPassword(QStringLiteral("SECRET"));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, key);

        EXPECT_EQ(extractError(file, std::nullopt),
                  Loc::tr(QStringLiteral("error.archive_password_required"),
                          {{QStringLiteral("name"), QStringLiteral("test.zip")}}));
        // Entries are extracted in order, so the first encrypted one is named.
        EXPECT_EQ(extractError(file, ZipEncryptionKey{QByteArray("wrong"), key.method}),
                  wrongPassword("a.txt"));
        EXPECT_EQ(extractError(file, key), QStringLiteral("(extracted)"));
        EXPECT_EQ(test::readBytes(path(QStringLiteral("out/d/b.bin"))), items[2].data);
        EXPECT_TRUE(QFileInfo(path(QStringLiteral("out/d"))).isDir());
    }
}

TEST_F(EncryptedZipReaderTest, ZipCryptoWrongPasswordWithMatchingCheckByteIsStillCaught) {
    const QString file = path(QStringLiteral("c.zip"));
    test::writeZip(file, kZipCrypto, ArchiveCompressionLevel::Normal,
                   {{QStringLiteral("x.bin"), test::pseudoRandomBytes(50000, 4)}});
    const QByteArray zip = test::readBytes(file);
    // The 12 encryption header bytes follow the 30-byte local header and the five letters of
    // x.bin; there is no extra field between them.
    const QByteArray header = zip.mid(30 + 5, 12);
    const quint8 crcTop = quint8(test::le32(zip, 14) >> 24);
    // About one wrong password in 256 passes the check byte; find one.
    QByteArray impostor;
    for (int i = 0; i < 100000 && impostor.isEmpty(); ++i) {
        QByteArray candidate = "wrong" + QByteArray::number(i);
        // decrypt works in place, so each candidate needs a fresh copy of the header and a fresh
        // cipher.
        QByteArray h = header;
        ZipCryptoCipher(candidate).decrypt(h);
        if (quint8(h[11]) == crcTop)
            impostor = candidate;
    }
    ASSERT_FALSE(impostor.isEmpty());
    // The check byte lets this password through, so the error has to come from the decrypted data
    // itself.
    EXPECT_EQ(extractError(file, ZipEncryptionKey{impostor, ArchiveEncryption::ZipCrypto}),
              wrongPassword("x.bin"));
}

TEST_F(EncryptedZipReaderTest, AesVersionDecidesWhetherTheCrcCounts) {
    const QString file = path(QStringLiteral("v.zip"));
    test::writeZip(file, kAes, ArchiveCompressionLevel::Normal,
                   {{QStringLiteral("x.txt"), QByteArray(1000, 'x')}});
    QByteArray zip = test::readBytes(file);
    const qsizetype central = test::centralStart(zip);
    // AE-2 ignores the CRC field (the writer leaves it 0); garbage there changes nothing.
    test::put32(zip, central + 16, 0xDEADBEEF);
    test::writeBytes(file, zip);
    EXPECT_EQ(extractError(file, kAes), QStringLiteral("(extracted)"));
    // AE-1 checks it: a CRC that does not match is reported as a wrong password.
    ASSERT_EQ(test::patchAll(zip, QByteArray("\x01\x99\x07\x00\x02\x00", 6),
                             QByteArray("\x01\x99\x07\x00\x01\x00", 6)),
              2);
    // Both copies of the AES field, local and central, now say version 1, and the CRC is still the
    // 0xDEADBEEF from above.
    test::writeBytes(file, zip);
    EXPECT_EQ(extractError(file, kAes), wrongPassword("x.txt"));
}

TEST_F(EncryptedZipReaderTest, UnsupportedMethodsAndDamagedPlainEntries) {
    const QString file = path(QStringLiteral("m.zip"));
    test::writeZip(file, std::nullopt, ArchiveCompressionLevel::None,
                   {{QStringLiteral("x.txt"), QByteArray("hello")}});
    const QByteArray original = test::readBytes(file);
    const qsizetype central = test::centralStart(original);
    auto method = [](const char* m) {
        return Loc::tr(QStringLiteral("error.archive_zip_method"),
                       {{QStringLiteral("entry"), QStringLiteral("x.txt")},
                        {QStringLiteral("method"), QString::fromLatin1(m)}});
    };

    // Each case starts again from the original and changes one field of the only central record,
    // so the damages do not add up.
    QByteArray zip = original;
    test::put16(zip, central + 10, 12);
    test::writeBytes(file, zip);
    EXPECT_EQ(extractError(file, std::nullopt), method("12"));

    zip = original;
    // Bit 0 marks the entry as encrypted and bit 6 as strongly encrypted. The key given does not
    // matter, as the scheme itself is refused.
    test::put16(zip, central + 8, 0x0041);
    test::writeBytes(file, zip);
    EXPECT_EQ(extractError(file, kAes), method("PKWARE SES"));

    zip = original;
    // Without encryption a wrong CRC means damage, so the message speaks of the checksum and not
    // of a password.
    test::put32(zip, central + 16, 0x12345678);
    test::writeBytes(file, zip);
    EXPECT_EQ(extractError(file, std::nullopt), QStringLiteral("Niezgodna suma kontrolna wpisu x.txt."));
}

TEST_F(EncryptedZipReaderTest, SymbolicLinksAreSkippedAndDirectoriesCreated) {
    const QString file = path(QStringLiteral("l.zip"));
    // The upper half of the attributes is the Unix mode: 0xA1FF is 0120777, a symbolic link. It is
    // left out without failing the run.
    test::writeZip(file, kZipCrypto, ArchiveCompressionLevel::Normal,
                   {{QStringLiteral("empty/"), {}, true},
                    {QStringLiteral("link"), QByteArray("/etc/passwd"), false, 0xA1FF0000},
                    {QStringLiteral("f.txt"), QByteArray("f")}});
    EXPECT_EQ(extractError(file, kZipCrypto), QStringLiteral("(extracted)"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("out/empty"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/link"))));
    EXPECT_EQ(test::readBytes(path(QStringLiteral("out/f.txt"))), QByteArray("f"));
}

TEST_F(EncryptedZipReaderTest, NonAsciiPasswordFitsInTheCulturesDosCodePage) {
    const QString password = QStringLiteral("zażółć");
    const auto oemBytes = LegacyCodePages::encode(852, password);
    ASSERT_TRUE(oemBytes.has_value());
    const QString file = path(QStringLiteral("o.zip"));
    test::writeZip(file, ZipEncryptionKey{*oemBytes, ArchiveEncryption::ZipCrypto},
                   ArchiveCompressionLevel::Normal, {{QStringLiteral("x.txt"), QByteArray("old tool")}});
    const QLocale saved;
    // encoding() stays English, so the code page for the password can come only from this default
    // locale.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    auto reader = EncryptedZipReader::open(file, QStringLiteral("o.zip"), encoding());
    const auto key = reader->tryPassword(password);
    // Restored before the assertions, since a failing ASSERT returns at once and would leave the
    // Polish locale to later tests.
    QLocale::setDefault(saved);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->password, *oemBytes);
    EXPECT_EQ(extractError(file, key), QStringLiteral("(extracted)"));
}

} // namespace
} // namespace qb
