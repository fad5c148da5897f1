/*
 * Checks SealedFile and SyncFiles::writeAtomically from outside. HKDF and AES-GCM are held to
 * published answers first, then seal and tryOpen are run against each other. A sealed file is 6
 * magic bytes, 2 version bytes, a nonce, the ciphertext and a tag, which adds 36 bytes to the
 * plaintext. tryOpen reports bad data through its result, while misuse by the caller throws.
 */
#include "core/Exception.h"
#include "core/sync/SealedFile.h"
#include "core/sync/SyncFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace qb {
namespace {

// Exactly 6 bytes, the one length that seal and tryOpen accept; the misuse test tries 5 and 7.
const QByteArray magic("QBTEST");
const QByteArray label("a label of this file kind");
const QByteArray key(32, '\x42');

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The 42 bytes asked for are more than one SHA-256 block of 32, so the second expansion round and
// the cut to its first 10 bytes are covered too.
TEST(SealedFileTest, HkdfMatchesRfc5869CaseA3) {
    // Test case 3: SHA-256, zero-length salt and info.
    const QByteArray okm = SealedFile::hkdfSha256(QByteArray(22, '\x0b'), {}, {}, 42);
    EXPECT_EQ(okm.toHex(), QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                                      "9d201395faa4b61a96c8"));
}

TEST(SealedFileTest, AesGcmMatchesNistVector) {
    // Test case 16 of the original GCM paper (AES-256, 96-bit IV, associated data).
    const QByteArray sealed = SealedFile::aes256GcmEncrypt(
        hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"), hex("cafebabefacedbaddecaf888"),
        hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
            "b16aedf5aa0de657ba637b39"));
    // The first two lines are the 60 bytes of ciphertext, the last line is the 16-byte tag that
    // the function appends. As 60 is no multiple of 16, the final partial block is covered.
    EXPECT_EQ(sealed.toHex(), QByteArray("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
                                         "76fc6ece0f4e1768cddf8853bb2d551b"));
}

TEST(SealedFileTest, SealsAndOpensWithFreshNonces) {
    const QByteArray plaintext("format = 1\n");
    const QByteArray first = SealedFile::seal(magic, 1, label, key, plaintext);
    const QByteArray second = SealedFile::seal(magic, 1, label, key, plaintext);
    // 11 bytes of plaintext give 47: 8 of prefix, 12 of nonce, 11 of ciphertext and 16 of tag.
    EXPECT_EQ(first.size(), plaintext.size() + 36);
    EXPECT_NE(first, second);
    // The length 2 is needed because a QByteArray built from a bare C string would stop at the
    // zero byte.
    EXPECT_EQ(first.left(8), magic + QByteArray("\x00\x01", 2));
    for (const auto& sealed : {first, second}) {
        QByteArray opened;
        EXPECT_EQ(SealedFile::tryOpen(sealed, magic, 1, label, key, opened), SealedFile::Opened);
        EXPECT_EQ(opened, plaintext);
    }

    // The old content shows that a successful open replaces the output, even with an empty
    // plaintext.
    QByteArray opened("stale");
    const QByteArray empty = SealedFile::seal(magic, 1, label, key, {});
    EXPECT_EQ(empty.size(), 36);
    EXPECT_EQ(SealedFile::tryOpen(empty, magic, 1, label, key, opened), SealedFile::Opened);
    EXPECT_TRUE(opened.isEmpty());
}

TEST(SealedFileTest, EveryDefectHasItsResult) {
    const QByteArray sealed = SealedFile::seal(magic, 1, label, key, QByteArray("secret payload"));
    auto changed = [&](qsizetype index, char value) {
        QByteArray copy = sealed;
        copy[index] = value;
        return copy;
    };
    // XOR with 1 is sure to change the byte, whatever the random nonce or ciphertext holds there.
    auto flipped = [&](qsizetype index) { return changed(index, static_cast<char>(sealed[index] ^ 0x01)); };
    const QByteArray header = magic + QByteArray("\x00\x01", 2);
    struct Case {
        const char* name;
        QByteArray data;
        QByteArray key;
        QByteArray label;
        SealedFile::Result expected;
    };
    // The version is judged before length and tag: 8 bytes with version 2 are enough for
    // NewerVersion, while the same 8 bytes with version 1 are NotThisKind. Byte 6 must be zero, so
    // a 1 there is not taken for a high version. 8 + 27 = 35 bytes is one short of the smallest
    // file. The 14-byte payload puts ciphertext at 20 to 33, so index 25 hits it. A wrong label
    // cannot be told from a wrong key.
    const Case cases[] = {
        {"short", header.left(7), key, label, SealedFile::NotThisKind},
        {"header only", header, key, label, SealedFile::NotThisKind},
        {"35 bytes", header + QByteArray(27, 'x'), key, label, SealedFile::NotThisKind},
        {"newer prefix", magic + QByteArray("\x00\x02", 2), key, label, SealedFile::NewerVersion},
        {"version raised", changed(7, 2), key, label, SealedFile::NewerVersion},
        {"version lowered", changed(7, 0), key, label, SealedFile::NotThisKind},
        {"magic byte", flipped(0), key, label, SealedFile::NotThisKind},
        {"zero byte", changed(6, 1), key, label, SealedFile::NotThisKind},
        {"nonce", flipped(8), key, label, SealedFile::WrongKey},
        {"ciphertext", flipped(25), key, label, SealedFile::WrongKey},
        {"tag", flipped(sealed.size() - 1), key, label, SealedFile::WrongKey},
        {"other key", sealed, QByteArray(32, '\x43'), label, SealedFile::WrongKey},
        {"other label", sealed, key, QByteArray("another kind"), SealedFile::WrongKey},
    };
    for (const auto& c : cases) {
        // Refilled for each case, so that every failure has to clear the output itself.
        QByteArray opened("stale");
        EXPECT_EQ(SealedFile::tryOpen(c.data, magic, 1, c.label, c.key, opened), c.expected) << c.name;
        EXPECT_TRUE(opened.isEmpty()) << c.name;
    }
}

TEST(SealedFileTest, MisuseThrowsBeforeAnyWork) {
    const QByteArray sealed = SealedFile::seal(magic, 1, label, key, QByteArray("x"));
    QByteArray opened;
    for (const QByteArray& badMagic : {QByteArray("QBTES"), QByteArray("QBTESTX")}) {
        // Caught by hand because EXPECT_THROW could not look at the parameter name and message.
        try {
            SealedFile::tryOpen(sealed, badMagic, 1, label, key, opened);
            FAIL() << "accepted a magic of " << badMagic.size() << " bytes";
        } catch (const ArgumentException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("magic"));
            EXPECT_EQ(error.message(), QStringLiteral("Znacznik pliku musi mieć 6 bajtów."));
        }
        EXPECT_THROW(SealedFile::seal(badMagic, 1, label, key, {}), ArgumentException);
    }
    // An empty key is an error of the caller, not a WrongKey result.
    EXPECT_THROW(SealedFile::seal(magic, 1, label, {}, {}), ArgumentException);
    EXPECT_THROW(SealedFile::tryOpen(sealed, magic, 1, label, {}, opened), ArgumentException);
}

TEST(SyncFilesTest, WritesAtomicallyOwnerOnlyAndLeavesNoTemporaryFile) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("target.bin"));
    SyncFiles::writeAtomically(path, QByteArray("first"), false);
    SyncFiles::writeAtomically(path, QByteArray("second"), true);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("target.bin")});

    // A target that cannot be replaced (a directory) fails, keeps what was there and
    // leaves no temporary file behind.
    const QString blocked = directory.filePath(QStringLiteral("blocked"));
    // The inner folder makes the target a non-empty directory, which a rename cannot replace with
    // a file.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    EXPECT_ANY_THROW(SyncFiles::writeAtomically(blocked, QByteArray("x"), false));
    EXPECT_TRUE(QFileInfo(blocked + QStringLiteral("/inside")).isDir());
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("target.bin")});
}

} // namespace
} // namespace qb
