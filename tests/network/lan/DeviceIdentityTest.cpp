/*
 * Checks the identity a device shows its peers: a P-256 certificate, its private key and a
 * fingerprint of the public key. Identities are created, stored and restored, and the openssl tool
 * serves as outside judge: it reads the certificates made here and makes foreign ones to be
 * accepted or refused. Restoring takes certificate and key together, and the two have to belong to
 * each other. After dispose the private parts are gone, while certificate and fingerprint stay
 * readable.
 */
#include "network/lan/DeviceIdentity.h"
#include "core/RuntimeExceptions.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanTestSupport.h"
#include "support/ManualTimeProvider.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb {
namespace {

using test::lan::openssl;

// Returns the message of a CryptographicException, or a marker text that equals no expected
// message when the action succeeds. Other exceptions pass through and fail the test.
QString cryptoError(const std::function<void()>& action) {
    try {
        action();
    } catch (const CryptographicException& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

class DeviceIdentityTest : public ::testing::Test {
protected:
    // A certificate made by openssl req with extra arguments, as DER.
    QByteArray foreignCertificate(const QString& name, const QStringList& keyArguments,
                                  const QStringList& extra = {}) {
        // The file is called after name, so two certificates in one test need different names or
        // the later one overwrites the earlier.
        const QString out = folder.filePath(name + QStringLiteral(".der"));
        QStringList arguments{QStringLiteral("req"), QStringLiteral("-x509")};
        arguments << keyArguments << QStringList{QStringLiteral("-out"),     out,
                                                 QStringLiteral("-outform"), QStringLiteral("DER"),
                                                 QStringLiteral("-subj"),    QStringLiteral("/CN=other"),
                                                 QStringLiteral("-days"),    QStringLiteral("1")}
                  << extra;
        const auto result = openssl(arguments);
        // An ASSERT would not compile in a function that returns a value, so a failure is recorded
        // here and the reading goes on.
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        return test::peer::readFile(out);
    }
    // Arguments that make req create a fresh key along with the certificate. -nodes leaves the key
    // file unencrypted, so openssl does not ask for a passphrase.
    QStringList newKey(const QString& algorithm, const QString& option, const QString& name) {
        return {QStringLiteral("-newkey"),
                algorithm,
                QStringLiteral("-pkeyopt"),
                option,
                QStringLiteral("-nodes"),
                QStringLiteral("-keyout"),
                folder.filePath(name + QStringLiteral(".key"))};
    }

    QTemporaryDir folder;
    test::ManualTimeProvider clock;
};

TEST_F(DeviceIdentityTest, CreatedIdentityRestoresFromItsOwnKeyOnly) {
    const auto identity = DeviceIdentity::create(&clock);
    ASSERT_EQ(identity->fingerprint().size(), 32);
    // A peer has just the certificate, so the fingerprint worked out from it has to equal the one
    // the identity reports.
    EXPECT_EQ(DeviceIdentity::tryGetPeerFingerprint(identity->certificate()), identity->fingerprint());

    QByteArray key = identity->exportPrivateKey();
    const auto restored = DeviceIdentity::fromStored(identity->certificate(), key);
    EXPECT_EQ(restored->fingerprint(), identity->fingerprint());
    EXPECT_EQ(restored->certificate(), identity->certificate());

    // Made with the same clock, so the difference comes from the new key and not from the time.
    const auto other = DeviceIdentity::create(&clock);
    EXPECT_NE(other->fingerprint(), identity->fingerprint());
    const QString mismatch = QStringLiteral("Klucz prywatny nie pasuje do certyfikatu tożsamości.");
    EXPECT_EQ(
        cryptoError([&] { DeviceIdentity::fromStored(identity->certificate(), other->exportPrivateKey()); }),
        mismatch);
    // A single extra byte after a valid key is refused like a wrong key or junk; the three cases
    // share one message.
    EXPECT_EQ(cryptoError([&] { DeviceIdentity::fromStored(identity->certificate(), key + '\0'); }),
              mismatch);
    EXPECT_EQ(cryptoError([&] { DeviceIdentity::fromStored(identity->certificate(), QByteArray("junk")); }),
              mismatch);
    // A null clock and an empty certificate count as missing arguments, which is a different error
    // from a bad key.
    EXPECT_THROW(DeviceIdentity::create(nullptr), ArgumentNullException);
    EXPECT_THROW(DeviceIdentity::fromStored(QByteArray(), key), ArgumentNullException);
}

TEST_F(DeviceIdentityTest, OpensslReadsTheCertificateAsMade) {
    const auto identity = DeviceIdentity::create(&clock);
    const QString der = folder.filePath(QStringLiteral("identity.der"));
    ASSERT_TRUE(test::peer::writeFile(der, identity->certificate()));

    const auto text =
        openssl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                 QStringLiteral("-in"), der, QStringLiteral("-noout"), QStringLiteral("-text")});
    ASSERT_EQ(text.exitCode, 0) << text.err.constData();
    // simplified() turns every run of white space, line breaks included, into one space. That is
    // why critical CA:FALSE can be looked for as one text although openssl prints it on two lines.
    const QString out = QString::fromUtf8(text.out).simplified();
    for (const char* expected :
         {"ASN1 OID: prime256v1", "Issuer: CN = QuillBarrow", "Subject: CN = QuillBarrow",
          "Signature Algorithm: ecdsa-with-SHA256", "X509v3 Basic Constraints: critical CA:FALSE",
          "X509v3 Key Usage: critical Digital Signature",
          "X509v3 Extended Key Usage: TLS Web Server Authentication, TLS Web Client Authentication",
          "X509v3 Subject Key Identifier:", "Not Before: Dec 31 12:00:00 2025 GMT",
          "Not After : Dec 31 12:00:00 2125 GMT"}) {
        EXPECT_TRUE(out.contains(QLatin1String(expected))) << expected << "\n" << qPrintable(out);
    }
    // The extensions in their order, and nothing else.
    EXPECT_LT(out.indexOf(QStringLiteral("Basic Constraints")), out.indexOf(QStringLiteral("Key Usage")));
    // indexOf gives -1 for a missing text, which on the left side would pass this check; the loop
    // above has already reported a missing one.
    EXPECT_LT(out.indexOf(QStringLiteral("Extended Key Usage")),
              out.indexOf(QStringLiteral("Subject Key Identifier")));
    EXPECT_EQ(out.count(QStringLiteral("X509v3 ")), 5); // the section title and four extensions

    const auto serial =
        openssl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                 QStringLiteral("-in"), der, QStringLiteral("-noout"), QStringLiteral("-serial")});
    // Without the serial= label, 32 hex digits remain, which is a serial of 16 bytes.
    const QByteArray serialHex = serial.out.trimmed().mid(int(qstrlen("serial=")));
    EXPECT_EQ(serialHex.size(), 32) << serial.out.constData();

    // The fingerprint is SHA-256 of the public key info, as openssl computes it.
    const QString pub = folder.filePath(QStringLiteral("pub.pem"));
    const QString pubDer = folder.filePath(QStringLiteral("pub.der"));
    // Three steps lead to the digest: x509 writes the public key as PEM, pkey turns it into DER,
    // and dgst hashes those bytes.
    ASSERT_EQ(openssl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                       QStringLiteral("-in"), der, QStringLiteral("-pubkey"), QStringLiteral("-noout"),
                       QStringLiteral("-out"), pub})
                  .exitCode,
              0);
    ASSERT_EQ(openssl({QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-in"), pub,
                       QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), pubDer})
                  .exitCode,
              0);
    const auto digest =
        openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), pubDer});
    // The -r form puts the digest before the file name, so the first 64 characters are the hex
    // form of the 32 bytes.
    EXPECT_EQ(digest.out.left(64), identity->fingerprint().toHex());
}

TEST_F(DeviceIdentityTest, OnlyNamedP256KeysHaveAFingerprint) {
    const QByteArray p256 = foreignCertificate(
        QStringLiteral("p256"),
        newKey(QStringLiteral("ec"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("p256")));
    const QByteArray rsa = foreignCertificate(
        QStringLiteral("rsa"),
        newKey(QStringLiteral("rsa"), QStringLiteral("rsa_keygen_bits:2048"), QStringLiteral("rsa")));
    const QByteArray p384 = foreignCertificate(
        QStringLiteral("p384"),
        newKey(QStringLiteral("ec"), QStringLiteral("ec_paramgen_curve:P-384"), QStringLiteral("p384")));
    // The same curve as P-256, but with its parameters written out in the key instead of its name.
    // It has to be refused all the same, because the curve must be named.
    const QString explicitKey = folder.filePath(QStringLiteral("explicit.key"));
    ASSERT_EQ(openssl({QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
                       QStringLiteral("-param_enc"), QStringLiteral("explicit"), QStringLiteral("-genkey"),
                       QStringLiteral("-noout"), QStringLiteral("-out"), explicitKey})
                  .exitCode,
              0);
    const QByteArray explicitCurve =
        foreignCertificate(QStringLiteral("explicit"), {QStringLiteral("-key"), explicitKey});

    EXPECT_TRUE(DeviceIdentity::tryGetPeerFingerprint(p256).has_value());
    EXPECT_FALSE(DeviceIdentity::tryGetPeerFingerprint(rsa).has_value());
    EXPECT_FALSE(DeviceIdentity::tryGetPeerFingerprint(p384).has_value());
    EXPECT_FALSE(DeviceIdentity::tryGetPeerFingerprint(explicitCurve).has_value());
    // Bytes that are no certificate, and no bytes at all, give an empty result and not an
    // exception.
    EXPECT_FALSE(DeviceIdentity::tryGetPeerFingerprint(QByteArray("\x30\x03\x02\x01\x01", 5)).has_value());
    EXPECT_FALSE(DeviceIdentity::tryGetPeerFingerprint(QByteArray()).has_value());
    const QString notP256 =
        QStringLiteral("Certyfikat tożsamości nie ma klucza ECDSA na nazwanej krzywej P-256.");
    // This key belongs to none of the three certificates, yet the message is about the curve, so
    // the kind of key is judged before the match.
    const QByteArray key = DeviceIdentity::create(&clock)->exportPrivateKey();
    EXPECT_EQ(cryptoError([&] { DeviceIdentity::fromStored(rsa, key); }), notP256);
    EXPECT_EQ(cryptoError([&] { DeviceIdentity::fromStored(p384, key); }), notP256);
    EXPECT_EQ(cryptoError([&] { DeviceIdentity::fromStored(explicitCurve, key); }), notP256);
}

TEST_F(DeviceIdentityTest, PeerCertificatesAbove2048BytesAreRefused) {
    // A comment extension pads a P-256 certificate; the signature's length varies by a
    // byte or two, so the padding is tuned until the size is exact.
    std::map<int, QByteArray> found;
    for (int target : {2048, 2049}) {
        // A starting guess that each miss corrects by the difference: 2040 bytes for target 2048
        // adds 8, and 2051 takes away 3. The next signature may be a byte off again, hence up to
        // 40 tries.
        int padding = 1600;
        for (int attempt = 0; attempt < 40 && !found.contains(target); ++attempt) {
            const QString name = QStringLiteral("pad%1_%2").arg(target).arg(attempt);
            const QByteArray der = foreignCertificate(
                name, newKey(QStringLiteral("ec"), QStringLiteral("ec_paramgen_curve:P-256"), name),
                {QStringLiteral("-addext"),
                 QStringLiteral("nsComment=") + QString(padding, QLatin1Char('a'))});
            ASSERT_FALSE(der.isEmpty());
            if (der.size() == target)
                found[target] = der;
            else
                padding += int(target - der.size());
        }
        ASSERT_TRUE(found.contains(target)) << target;
    }
    // Both have the same kind of key, so the length decides: 2048 is still accepted and 2049 is
    // not.
    EXPECT_TRUE(DeviceIdentity::tryGetPeerFingerprint(found[2048]).has_value());
    EXPECT_FALSE(DeviceIdentity::tryGetPeerFingerprint(found[2049]).has_value());
}

TEST_F(DeviceIdentityTest, DisposedIdentityKeepsOnlyItsPublicParts) {
    const auto identity = DeviceIdentity::create(&clock);
    const QByteArray fingerprint = identity->fingerprint();
    EXPECT_TRUE(identity->tlsCertificate());
    EXPECT_TRUE(identity->serverContext());
    identity->dispose();
    EXPECT_THROW(identity->tlsCertificate(), ObjectDisposedException);
    EXPECT_THROW(identity->serverContext(), ObjectDisposedException);
    EXPECT_THROW(identity->exportPrivateKey(), ObjectDisposedException);
    EXPECT_EQ(identity->fingerprint(), fingerprint);
    EXPECT_FALSE(identity->certificate().isEmpty());
    // Disposing twice has to be allowed.
    identity->dispose();
}

} // namespace
} // namespace qb
