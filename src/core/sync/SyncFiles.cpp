/*
 * Seals text under a passphrase, opens it again, and replaces files on disk. Encryption allocates
 * the whole container, fills in the header, derives the key from the fresh salt, and authenticates
 * the finished header together with the ciphertext. Decryption checks the header before the costly
 * key derivation and returns text only after the tag has verified and the bytes have decoded. The
 * file replacement is independent of both and writes the bytes it is given.
 */
#include "core/sync/SyncFiles.h"

#include "core/Exception.h"
#include "core/configuration/SettingsFiles.h"
#include "core/sync/SecretBytes.h"
#include "core/sync/SyncFileException.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace qb {

namespace {

// The offsets chain from the magic: separator 6, version 7, kdf 8, iterations 9, salt 13, nonce
// 29. The nonce ends at 41, and the assertion below ties that to headerSize, so changing one
// field's size without the header's stops the build.
constexpr int separatorAt = SyncFiles::magicSize;
constexpr int versionAt = separatorAt + 1;
constexpr int kdfAt = versionAt + 1;
constexpr int iterationsAt = kdfAt + 1;
constexpr int saltAt = iterationsAt + 4;
constexpr int nonceAt = saltAt + SyncFiles::saltSize;
constexpr int keySize = 32;
constexpr quint8 formatVersion = 1;
constexpr quint8 pbkdf2Sha256 = 1;
static_assert(nonceAt + SyncFiles::nonceSize == SyncFiles::headerSize);

// Frees the cipher context on the throwing paths as well; OpenSSL clears its key material when it
// does so.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes(const QByteArray& data, qsizetype offset = 0) {
    return reinterpret_cast<const unsigned char*>(data.constData()) + offset;
}

unsigned char* bytes(QByteArray& data, qsizetype offset = 0) {
    return reinterpret_cast<unsigned char*>(data.data()) + offset;
}

QString openSslError() {
    const unsigned long code = ERR_get_error();
    // The oldest queued error is the one reported. The rest are dropped so that a later failure on
    // this thread does not pick them up.
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("The authentication tag does not match.");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// key must hold 32 bytes.
void deriveKey(const QString& passphrase, const unsigned char* salt, int iterations, SecretBytes& key) {
    QString normalized = passphrase.normalized(QString::NormalizationForm_C);
    SecretBytes password(normalized.toUtf8());
    // A passphrase already in NFC may share its buffer with the caller's string. wipe() then lets
    // go of it without overwriting, so the caller's text stays intact.
    SecretBytes::wipe(normalized);
    if (PKCS5_PBKDF2_HMAC(password.bytes().constData(), int(password.size()), salt, SyncFiles::saltSize,
                          iterations, EVP_sha256(), keySize, key.data()) != 1)
        throw InvalidOperationException(QStringLiteral("PBKDF2-HMAC-SHA-256 failed: ") + openSslError());
}

[[noreturn]] void refuse(SyncFileError kind, const QString& inner = QString()) {
    throw SyncFileException(kind, inner);
}

} // namespace

QByteArray SyncFiles::encrypt(const QString& content, const QString& passphrase, int iterations) {
    if (iterations < minIterations)
        throw ArgumentOutOfRangeException(QStringLiteral("iterations"), QString::number(iterations),
                                          QStringLiteral("The iteration count is less than 1,000."));
    if (iterations > maxIterations)
        throw ArgumentOutOfRangeException(QStringLiteral("iterations"), QString::number(iterations),
                                          QStringLiteral("The iteration count is greater than 10,000,000."));
    SecretBytes plaintext(content.toUtf8());
    const qsizetype length = plaintext.size();
    // Left uninitialized because each part is written below: header, ciphertext, then tag. Empty
    // content gives 41 + 16 = 57 bytes.
    QByteArray result(headerSize + length + tagSize, Qt::Uninitialized);
    std::copy_n(magic().constData(), magicSize, result.data());
    result[separatorAt] = '\0';
    result[versionAt] = char(formatVersion);
    result[kdfAt] = char(pbkdf2Sha256);
    const auto count = quint32(iterations);
    // Highest byte first: 600,000 is 0x000927C0 and is stored as 00 09 27 C0.
    for (int i = 0; i < 4; ++i)
        result[iterationsAt + i] = char((count >> (24 - 8 * i)) & 0xff);
    // Salt and nonce are drawn anew for each call. GCM must not see the same nonce twice under one
    // key, and a new salt also gives a new key for the same passphrase.
    if (RAND_bytes(bytes(result, saltAt), saltSize) != 1 ||
        RAND_bytes(bytes(result, nonceAt), nonceSize) != 1)
        throw InvalidOperationException(QStringLiteral("The system's random source failed."));

    SecretBytes key{qsizetype(keySize)};
    deriveKey(passphrase, bytes(result, saltAt), iterations, key);
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    // The order matters: choose the cipher, set the nonce length, then supply key and nonce. The
    // update with a null output feeds the header in as associated data, so the header must be
    // complete by now. The final step writes no bytes in GCM, and the tag can be fetched only
    // after it.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.constData(), bytes(result, nonceAt)) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &written, bytes(result), headerSize) != 1 ||
        (length > 0 && EVP_EncryptUpdate(context.get(), bytes(result, headerSize), &written,
                                         plaintext.constData(), int(length)) != 1) ||
        EVP_EncryptFinal_ex(context.get(), bytes(result, headerSize + length), &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                            bytes(result, headerSize + length)) != 1)
        throw InvalidOperationException(QStringLiteral("AES-256-GCM encryption failed: ") + openSslError());
    return result;
}

int SyncFiles::checkHeader(const QByteArray& data) {
    // Eight bytes cover the magic, the separator and the version, so the version can be read below
    // even from a cut-off file.
    if (data.size() < magicSize + 2 || !data.startsWith(magic()) || data[separatorAt] != '\0')
        refuse(SyncFileError::NotSyncFile);
    const auto version = quint8(data[versionAt]);
    // Before any length test, so that a cut-off file of a newer version still reads as newer.
    if (version > formatVersion)
        refuse(SyncFileError::NewerFormat);
    // Version 0 ends up here as well. From this point the data holds at least 57 bytes, which the
    // fixed offsets here and in decrypt rely on.
    if (data.size() < headerSize + tagSize || version != formatVersion || quint8(data[kdfAt]) != pbkdf2Sha256)
        refuse(SyncFileError::NotSyncFile);
    quint32 count = 0;
    for (int i = 0; i < 4; ++i)
        count = (count << 8) | quint8(data[iterationsAt + i]);
    // Counts from 0x80000000 up do not fit an int; they become 2,147,483,647, which the range
    // check then refuses.
    const qint64 iterations = count >= 0x80000000u ? qint64(0x7fffffff) : qint64(count);
    // The count has to be used before the tag can be verified, so this limit is what bounds the
    // work a damaged header can cause.
    if (iterations < minIterations || iterations > maxIterations)
        refuse(SyncFileError::NotSyncFile);
    return int(iterations);
}

QString SyncFiles::decrypt(const QByteArray& data, const QString& passphrase) {
    const int iterations = checkHeader(data);
    // Not negative, because checkHeader refused shorter data. Zero is valid and means empty
    // content.
    const qsizetype length = data.size() - headerSize - tagSize;
    SecretBytes plaintext(qMax<qsizetype>(length, 0));
    SecretBytes key{qsizetype(keySize)};
    deriveKey(passphrase, bytes(data, saltAt), iterations, key);

    QByteArray tag = data.right(tagSize);
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    // The update step writes plaintext before it has been authenticated, so it stays in the guard
    // until the final step confirms the tag. The tag must be set before that final call.
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.constData(), bytes(data, nonceAt)) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &written, bytes(data), headerSize) == 1 &&
        (length == 0 || EVP_DecryptUpdate(context.get(), plaintext.data(), &written, bytes(data, headerSize),
                                          int(length)) == 1) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &written) == 1;
    // A wrong passphrase and altered data both fail the tag check and cannot be told apart, so
    // they share one kind; the inner message holds the detail.
    if (!opened)
        refuse(SyncFileError::WrongPassphrase, openSslError());

    // A byte-order mark is kept as U+FEFF: the package text has none, so one there is damage.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(plaintext.bytes());
    if (decoder.hasError()) {
        // The decoded text lies outside the guards, so it is wiped by hand before the throw.
        SecretBytes::wipe(text);
        refuse(SyncFileError::Damaged, QStringLiteral("The package text is not valid UTF-8."));
    }
    return text;
}

void SyncFiles::writeAtomically(const QString& path, const QByteArray& bytes, bool flush) {
    if (path.isEmpty())
        throw ArgumentException(QStringLiteral("path"), QStringLiteral("The path must not be empty."));
    const QFileInfo info(path);
    QString directory = info.absolutePath();
    if (directory.isEmpty())
        directory = QStringLiteral(".");
    // The temporary file sits in the target's directory because a rename replaces in one step only
    // within a file system. The random id keeps concurrent writers of the same target from sharing
    // a temporary file.
    const QString temporary = directory + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp");
    try {
        SettingsFiles::writeOwnerOnly(temporary, bytes, flush);
        SettingsFiles::rename(temporary, info.absoluteFilePath());
    } catch (...) {
        SettingsFiles::removeQuietly(temporary);
        throw;
    }
    // Flushing the file does not make its new name durable, so the directory is synced after the
    // rename. A failure here comes too late for the cleanup above: the target is already replaced.
    if (flush)
        SettingsFiles::syncDirectory(directory);
}

} // namespace qb
