#pragma once

#include "core/CancellationToken.h"
#include "core/archives/ArchiveExtractionTarget.h"
#include "core/archives/ArchiveTypes.h"
#include "core/archives/ZipEntryNameEncoding.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace qb {

// Opens a zip with encrypted entries (ZipCrypto, WinZip AES AE-1/AE-2 of 128 to
// 256 bits; stored or deflated; Zip64), finds which text encoding a password fits
// in, and extracts while decrypting, inflating and checking every entry (CRC, size,
// AES code). The central directory is read once, in one piece; entry data streams
// through one 128 KiB buffer. Unencrypted entries read the same way without a key.
// Entries whose bytes overlap in the file are refused at open, which costs one read of
// each local header. Used from one task at a time.
class EncryptedZipReader {
public:
    struct Entry {
        QString name;
        // The writer's system in the upper byte (3 Unix, 19 macOS) and zip version.
        quint16 versionMadeBy = 0;
        quint16 flags = 0;
        quint16 method = 0;
        quint16 actualMethod = 0;
        quint16 aesVersion = 0;
        int aesStrength = 0;
        quint16 time = 0;
        quint16 date = 0;
        quint32 crc = 0;
        qint64 compressedSize = 0;
        qint64 size = 0;
        quint32 externalAttributes = 0;
        qint64 offset = 0;

        bool isEncrypted() const { return flags & 1; }
        bool isAes() const { return method == 99; }
        bool isDirectory() const { return name.endsWith(QLatin1Char('/')); }
        std::optional<QDateTime> modified() const;
        // The permission bits a Unix writer stored, when its type bits fit the entry.
        std::optional<quint32> unixMode() const;
        bool operator==(const Entry&) const = default;
    };

    ~EncryptedZipReader();
    EncryptedZipReader(const EncryptedZipReader&) = delete;
    EncryptedZipReader& operator=(const EncryptedZipReader&) = delete;

    static std::unique_ptr<EncryptedZipReader> open(const QString& path, const QString& archiveName,
                                                    const ZipEntryNameEncoding& nameEncoding);

    const QList<Entry>& entries() const { return entries_; }
    // Aes256 when any entry uses AES, else ZipCrypto.
    ArchiveEncryption method() const;
    // The key in the first encoding (UTF-8, then the current culture's ANSI and OEM
    // code pages for non-ASCII passwords) that opens up to eight sampled entries.
    std::optional<ZipEncryptionKey> tryPassword(const QString& password) const;
    // Extracts every entry below the target, with the times and Unix permission bits
    // the entries carry; symbolic links, FIFOs, devices and sockets are left out and
    // their names returned, with the names several entries share. Entries whose names
    // would leave the target are skipped and, once the rest are out, reported together
    // in one InvalidArchiveException, one line per refused entry. Before anything is
    // written, what the entries declare must fit the free space and be a size that
    // deflate can reach from the archive's length; each entry stops at its declared size.
    QStringList extractTo(const QString& targetDirectory, const std::optional<ZipEncryptionKey>& key,
                          const CancellationToken& token = {}, const ArchiveExtractionOptions& options = {});
    // Decodes one entry into the output, checked as extraction checks it.
    void readContent(const Entry& entry, const QByteArray* password, QIODevice& output,
                     const CancellationToken& token = {});

private:
    EncryptedZipReader(int fd, qint64 length, QString archiveName, const ZipEntryNameEncoding& nameEncoding);
    void readCentralDirectory();
    void refuseOverlaps() const;
    QByteArray readAt(qint64 position, qint64 count) const;
    qint64 dataStart(const Entry& entry) const;
    bool matches(const Entry& entry, const QByteArray& password) const;
    void decode(const Entry& entry, const QByteArray* password,
                const std::function<void(const char*, qint64)>& sink, const CancellationToken& token);
    void decodeChecked(const Entry& entry, const QByteArray* password,
                       const std::function<void(const char*, qint64)>& sink, const CancellationToken& token);

    int fd_;
    qint64 length_;
    QString archiveName_;
    ZipEntryNameEncoding nameEncoding_;
    QByteArray buffer_;
    QList<Entry> entries_;
};

} // namespace qb
