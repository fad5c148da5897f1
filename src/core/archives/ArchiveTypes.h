#pragma once

#include <QByteArray>
#include <QString>

namespace qb {

// The compression around a tar, or the codec of a single-file format.
enum class ArchiveCompression { None = 0, GZip = 1, BZip2 = 2, Xz = 3 };

enum class ArchiveCompressionLevel { None = 0, Fastest = 1, Normal = 2, Maximum = 3 };

enum class ArchiveEncryption { None = 0, Aes256 = 1, ZipCrypto = 2 };

QString archiveCompressionLevelKey(ArchiveCompressionLevel level);
QString archiveEncryptionKey(ArchiveEncryption encryption);
QString toString(ArchiveEncryption encryption);

// The key an encrypted zip is written or was opened with. It lives in memory only;
// its text form never shows the password.
struct ZipEncryptionKey {
    QByteArray password;
    ArchiveEncryption method = ArchiveEncryption::None;

    bool operator==(const ZipEncryptionKey&) const = default;
    QString toString() const;
};

// What the archive file system hands the password prompt.
struct ArchivePasswordRequest {
    QString archiveName;
    bool wrongPassword = false;

    bool operator==(const ArchivePasswordRequest&) const = default;
    QString toString() const;
};

// Reported while an archive is being created.
struct ArchiveProgress {
    QString path;
    qint32 count = 0;
    qint64 bytes = 0;

    bool operator==(const ArchiveProgress&) const = default;
    QString toString() const;
};

// Reported by the scan before an archive is created.
struct ArchiveScanProgress {
    qint32 count = 0;
    qint64 bytes = 0;

    bool operator==(const ArchiveScanProgress&) const = default;
    QString toString() const;
};

} // namespace qb
