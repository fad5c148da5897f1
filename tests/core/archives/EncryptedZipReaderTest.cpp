#include "core/archives/EncryptedZipReader.h"
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/LegacyCodePages.h"
#include "core/archives/ZipCryptoCipher.h"
#include "core/loc/Loc.h"

#include "ArchiveTestSupport.h"

#include <QFileInfo>

namespace qb {
namespace {

using test::ZipItem;

const ZipEncryptionKey kAes{QByteArray("SECRET"), ArchiveEncryption::Aes256};
const ZipEncryptionKey kZipCrypto{QByteArray("SECRET"), ArchiveEncryption::ZipCrypto};

class EncryptedZipReaderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    static ZipEntryNameEncoding encoding() {
        return ZipEntryNameEncoding::forCulture(QLocale(QLocale::English));
    }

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

    QString extractError(const QString& file, const std::optional<ZipEncryptionKey>& key) {
        auto reader = EncryptedZipReader::open(file, QStringLiteral("test.zip"), encoding());
        try {
            reader->extractTo(path(QStringLiteral("out")), key);
        } catch (const Exception& e) {
            return e.message();
        }
        return QStringLiteral("(extracted)");
    }
    static QString wrongPassword(const char* entry) {
        return Loc::tr(QStringLiteral("error.archive_wrong_password"),
                       {{QStringLiteral("entry"), QString::fromUtf8(entry)}});
    }
};

TEST_F(EncryptedZipReaderTest, StructuralDamageIsReportedByKind) {
    EXPECT_EQ(structuralError(QByteArray(21, '\0')), QStringLiteral("Plik jest za krótki na archiwum ZIP."));
    EXPECT_EQ(structuralError(QByteArray(100, 'x')),
              QStringLiteral("Nie znaleziono końca katalogu centralnego ZIP."));

    QByteArray end(22, '\0');
    test::put32(end, 0, 0x06054B50);
    QByteArray zip64Count = QByteArray(30, 'p') + end;
    test::put16(zip64Count, 30 + 10, 0xFFFF);
    EXPECT_EQ(structuralError(zip64Count), QStringLiteral("Brak lokalizatora Zip64."));

    QByteArray beyond = QByteArray(30, 'p') + end;
    test::put32(beyond, 30 + 12, 10);
    test::put32(beyond, 30 + 16, 25);
    EXPECT_EQ(structuralError(beyond), QStringLiteral("Katalog centralny ZIP wychodzi poza plik."));

    // A Zip64 record whose directory size has its top bit set.
    QByteArray record(56, '\0');
    test::put32(record, 0, 0x06064B50);
    test::put32(record, 40 + 4, 0x80000000u);
    QByteArray locator(20, '\0');
    test::put32(locator, 0, 0x07064B50);
    QByteArray huge = record + locator + end;
    test::put32(huge, 76 + 12, 0xFFFFFFFFu);
    EXPECT_EQ(structuralError(huge),
              QStringLiteral("Nieprawdopodobny rozmiar albo położenie w archiwum ZIP."));

    QByteArray split = QByteArray(4, 'p') + end;
    test::put16(split, 4 + 4, 1);
    EXPECT_EQ(structuralError(split), QStringLiteral("Archiwa ZIP podzielone na części nie są obsługiwane."));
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
    const QByteArray header = zip.mid(30 + 5, 12);
    const quint8 crcTop = quint8(test::le32(zip, 14) >> 24);
    // About one wrong password in 256 passes the check byte; find one.
    QByteArray impostor;
    for (int i = 0; i < 100000 && impostor.isEmpty(); ++i) {
        QByteArray candidate = "wrong" + QByteArray::number(i);
        QByteArray h = header;
        ZipCryptoCipher(candidate).decrypt(h);
        if (quint8(h[11]) == crcTop)
            impostor = candidate;
    }
    ASSERT_FALSE(impostor.isEmpty());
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

    QByteArray zip = original;
    test::put16(zip, central + 10, 12);
    test::writeBytes(file, zip);
    EXPECT_EQ(extractError(file, std::nullopt), method("12"));

    zip = original;
    test::put16(zip, central + 8, 0x0041);
    test::writeBytes(file, zip);
    EXPECT_EQ(extractError(file, kAes), method("PKWARE SES"));

    zip = original;
    test::put32(zip, central + 16, 0x12345678);
    test::writeBytes(file, zip);
    EXPECT_EQ(extractError(file, std::nullopt), QStringLiteral("Niezgodna suma kontrolna wpisu x.txt."));
}

TEST_F(EncryptedZipReaderTest, SymbolicLinksAreSkippedAndDirectoriesCreated) {
    const QString file = path(QStringLiteral("l.zip"));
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
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    auto reader = EncryptedZipReader::open(file, QStringLiteral("o.zip"), encoding());
    const auto key = reader->tryPassword(password);
    QLocale::setDefault(saved);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->password, *oemBytes);
    EXPECT_EQ(extractError(file, key), QStringLiteral("(extracted)"));
}

} // namespace
} // namespace qb
