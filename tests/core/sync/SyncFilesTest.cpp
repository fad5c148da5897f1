/*
 * Checks the encrypted container of SyncFiles in both directions against a peer process, so that
 * an error shared by encrypt and decrypt cannot hide. The 41 bytes before the ciphertext are the
 * magic, a zero, the version, the kdf, four bytes of iterations, 16 of salt and 12 of nonce; a
 * 16-byte tag ends the file. Refusals are tested in the order they arise: the header, then the
 * tag, then the text, then the package inside it. Most tests use 1000 iterations, the lowest
 * number allowed, to stay fast.
 */
#include "core/sync/SyncFiles.h"
#include "core/Exception.h"
#include "core/sync/SyncFileException.h"
#include "core/sync/SyncPackage.h"
#include "support/SyncPeer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace qb {
namespace {

using test::runSyncPeer;

// "zażółć" composed (U+017C, U+00F3, ...) and decomposed (z + U+0307, o + U+0301, ...).
const QString composed = QStringLiteral("za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144");
// Must stay below the composed form in this file, as globals are initialised in the order of their
// definition.
const QString decomposed = composed.normalized(QString::NormalizationForm_D);

// Builds the 41 bytes before the ciphertext, with filler for salt and nonce. The parameters can be
// set to values that encrypt would refuse.
QByteArray header(quint8 version, quint32 iterations = 1000, quint8 kdf = 1) {
    QByteArray data("QBSYNC");
    data.append('\0').append(char(version)).append(char(kdf));
    // Highest byte first: 1000 becomes 00 00 03 e8.
    for (int shift = 24; shift >= 0; shift -= 8)
        data.append(char((iterations >> shift) & 0xff));
    data.append(QByteArray(28, '\x5a'));
    return data;
}

// No value means that no SyncFileException came. Any other exception passes through and fails the
// test.
std::optional<SyncFileError> kindOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const SyncFileException& error) {
        return error.kind();
    }
    return std::nullopt;
}

class SyncFileContainerTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    void write(const QString& file, const QByteArray& bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    QByteArray read(const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    QTemporaryDir dir_;
};

TEST_F(SyncFileContainerTest, PeerOpensOurFileWrittenWithTheDecomposedPassphraseUsingTheComposedOne) {
    // If the two forms were equal, the test would say nothing about normalising the passphrase.
    ASSERT_NE(composed, decomposed);
    const QString text = QStringLiteral("format = 1\napp_version = \"1.0\" # \u00e9\u4e2d\n");
    write(path("ours.qbsync"), SyncFiles::encrypt(text, decomposed, 1000));
    const test::SyncPeerResult opened = runSyncPeer({QStringLiteral("open"), path("ours.qbsync"), composed});
    ASSERT_TRUE(opened.ok) << opened.error.toStdString();
    EXPECT_EQ(QString::fromUtf8(opened.output), text);
    EXPECT_EQ(SyncFiles::decrypt(read(path("ours.qbsync")), composed), text);
}

TEST_F(SyncFileContainerTest, WeOpenThePeersFileOfAThousandIterations) {
    const QString text = QStringLiteral("format = 1\ndevice_name = \"\u0141\u00f3d\u017a\"\n");
    // The text is passed as hex, so its quotes, line breaks and non-ASCII letters reach the peer
    // unchanged.
    const test::SyncPeerResult sealed =
        runSyncPeer({QStringLiteral("seal"), path("peer.qbsync"), decomposed, QStringLiteral("1000"),
                     QString::fromLatin1(text.toUtf8().toHex())});
    ASSERT_TRUE(sealed.ok) << sealed.error.toStdString();
    const QByteArray data = read(path("peer.qbsync"));
    // checkHeader needs no passphrase and returns the number of iterations it read.
    EXPECT_EQ(SyncFiles::checkHeader(data), 1000);
    EXPECT_EQ(SyncFiles::decrypt(data, composed), text);
    EXPECT_EQ(kindOf([&] { SyncFiles::decrypt(data, QStringLiteral("another passphrase")); }),
              SyncFileError::WrongPassphrase);
}

TEST_F(SyncFileContainerTest, EmptyTextIsFiftySevenBytesAndEveryFileHasFreshSaltNonceAndCiphertext) {
    const QByteArray empty = SyncFiles::encrypt(QString(), QStringLiteral("passphrase"), 1000);
    // 41 bytes of header and 16 of tag, with no ciphertext between them.
    EXPECT_EQ(empty.size(), 57);
    EXPECT_EQ(SyncFiles::decrypt(empty, QStringLiteral("passphrase")), QString());

    const QString text = QStringLiteral("format = 1\n");
    write(path("a.qbsync"), SyncFiles::encrypt(text, QStringLiteral("passphrase"), 1000));
    write(path("b.qbsync"), SyncFiles::encrypt(text, QStringLiteral("passphrase"), 1000));
    const test::SyncPeerResult a = runSyncPeer({QStringLiteral("header"), path("a.qbsync")});
    const test::SyncPeerResult b = runSyncPeer({QStringLiteral("header"), path("b.qbsync")});
    ASSERT_TRUE(a.ok && b.ok) << a.error.toStdString() << b.error.toStdString();
    const QList<QByteArray> first = a.output.trimmed().split(' ');
    const QList<QByteArray> second = b.output.trimmed().split(' ');
    // Checked before indexing: the peer prints iterations, salt, nonce and ciphertext, parted by
    // spaces.
    ASSERT_EQ(first.size(), 4);
    ASSERT_EQ(second.size(), 4);
    EXPECT_EQ(first[0], "1000");
    EXPECT_NE(first[1], second[1]) << "salt";
    EXPECT_NE(first[2], second[2]) << "nonce";
    EXPECT_NE(first[3], second[3]) << "ciphertext";
}

TEST_F(SyncFileContainerTest, RefusalsOfTheContainerAndThePackage) {
    struct Case {
        QString name;
        QByteArray data;
        std::optional<SyncFileError> expected;
    };
    QList<Case> cases;
    // All lengths from the first that holds a version up to one below the minimum of 57. Version 2
    // is recognised even in 8 bytes, so the version has to be judged before the length.
    for (int length = 8; length <= 56; ++length) {
        cases.append({QStringLiteral("v1 %1 bytes").arg(length),
                      header(1).left(length).leftJustified(length, 'x'), SyncFileError::NotSyncFile});
        cases.append({QStringLiteral("v2 %1 bytes").arg(length),
                      header(2).left(length).leftJustified(length, 'x'), SyncFileError::NewerFormat});
    }
    // Brings the header to exactly 57 bytes, so the cases using it are refused for their fields
    // and not for their length.
    const QByteArray tail(16, 't');
    cases.append({QStringLiteral("7 bytes"), header(1).left(7), SyncFileError::NotSyncFile});
    cases.append({QStringLiteral("version 0"), header(0) + tail, SyncFileError::NotSyncFile});
    cases.append({QStringLiteral("kdf 2"), header(1, 1000, 2) + tail, SyncFileError::NotSyncFile});
    cases.append({QStringLiteral("999"), header(1, 999) + tail, SyncFileError::NotSyncFile});
    cases.append({QStringLiteral("10,000,001"), header(1, 10000001) + tail, SyncFileError::NotSyncFile});
    // This would turn negative if the count were read as a signed 32-bit number, and must not slip
    // past the limits that way.
    cases.append({QStringLiteral("2^31"), header(1, 0x80000000u) + tail, SyncFileError::NotSyncFile});
    // Both limits are themselves allowed. The made-up tag does not matter, as checkHeader looks at
    // the header only.
    cases.append({QStringLiteral("1,000"), header(1, 1000) + tail, std::nullopt});
    cases.append({QStringLiteral("10,000,000"), header(1, 10000000) + tail, std::nullopt});
    for (const Case& c : cases) {
        EXPECT_EQ(kindOf([&] { SyncFiles::checkHeader(c.data); }), c.expected) << c.name.toStdString();
        // decrypt must refuse with the same kind. Accepted headers are left out, as they would
        // start the key derivation, with up to ten million iterations.
        if (c.expected)
            EXPECT_EQ(kindOf([&] { SyncFiles::decrypt(c.data, QStringLiteral("x")); }), c.expected)
                << c.name.toStdString();
    }

    const QByteArray good = SyncFiles::encrypt(QStringLiteral("format = 1\n"), QStringLiteral("pass"), 1000);
    // Offset 12 is the lowest byte of the iterations: 1000 becomes 1001, which is still allowed,
    // so the change is only noticed when the tag does not match. The 11 bytes of text make the
    // file 68 bytes long, with ciphertext at 41 to 51 and the tag at 52 to 67.
    const struct {
        const char* name;
        int offset;
    } changed[] = {{"iterations", 12},
                   {"salt", 13},
                   {"salt end", 28},
                   {"nonce", 29},
                   {"nonce end", 40},
                   {"ciphertext", 41},
                   {"tag", int(good.size()) - 16},
                   {"tag end", int(good.size()) - 1}};
    for (const auto& c : changed) {
        QByteArray copy = good;
        copy[c.offset] = char(copy[c.offset] ^ 0x01);
        EXPECT_EQ(kindOf([&] { SyncFiles::decrypt(copy, QStringLiteral("pass")); }),
                  SyncFileError::WrongPassphrase)
            << c.name;
    }

    // The peer seals raw bytes that encrypt could not be given as a QString. Passphrase and tag
    // are right, so the refusal has to come from the content.
    const test::SyncPeerResult sealed =
        runSyncPeer({QStringLiteral("seal"), path("bad.qbsync"), QStringLiteral("pass"),
                     QStringLiteral("1000"), QStringLiteral("666f726d6174203d2031c3280a")});
    ASSERT_TRUE(sealed.ok) << sealed.error.toStdString();
    EXPECT_EQ(kindOf([&] { SyncFiles::decrypt(read(path("bad.qbsync")), QStringLiteral("pass")); }),
              SyncFileError::Damaged);

    // A number in quotes is accepted as a format, a word is not. With format 2 the wrong type of
    // entries does not matter, because a newer format is reported before the rest is looked at.
    const struct {
        const char* text;
        std::optional<SyncFileError> expected;
    } packages[] = {{"format = \"1\"\n", std::nullopt},
                    {"format = 1\n", std::nullopt},
                    {"format = 0\n", SyncFileError::Damaged},
                    {"format = -1\n", SyncFileError::Damaged},
                    {"app_version = \"1\"\n", SyncFileError::Damaged},
                    {"format = \"one\"\n", SyncFileError::Damaged},
                    {"format = 2\nentries = 5\n", SyncFileError::NewerFormat},
                    {"format = [1\n", SyncFileError::Damaged}};
    for (const auto& c : packages)
        EXPECT_EQ(kindOf([&] { SyncPackage::parse(QString::fromUtf8(c.text)); }), c.expected) << c.text;
}

TEST_F(SyncFileContainerTest, MisuseIsAnArgumentError) {
    // The same limits as in the header, but here the caller is at fault, so it is an argument
    // error and not a SyncFileException.
    EXPECT_THROW(SyncFiles::encrypt(QString(), QStringLiteral("p"), 999), ArgumentOutOfRangeException);
    EXPECT_THROW(SyncFiles::encrypt(QString(), QStringLiteral("p"), 10000001), ArgumentOutOfRangeException);
    EXPECT_EQ(SyncFileException(SyncFileError::Damaged).message(),
              QStringLiteral("Plik synchronizacji: Damaged"));
    EXPECT_EQ(SyncFileException(SyncFileError::NotSyncFile).message(),
              QStringLiteral("Plik synchronizacji: NotSyncFile"));
}

} // namespace
} // namespace qb
