#pragma once

#include <QString>
#include <optional>

namespace qb {

// Attributes of one remote entry as the adapter reports them, independent of the SSH
// library. mode holds the POSIX file-type and permission bits.
struct SftpEntryAttributes {
    qint32 mode = 0;
    qint64 size = 0;
    std::optional<qint64> modifiedUnixSeconds;
    std::optional<qint64> userId;
    std::optional<qint64> groupId;
    QString name;

    bool operator==(const SftpEntryAttributes&) const = default;

    static constexpr qint32 typeMask = 0xF000;
    static constexpr qint32 directoryType = 0x4000;
    static constexpr qint32 regularType = 0x8000;
    static constexpr qint32 symlinkType = 0xA000;
    bool isDirectory() const { return (mode & typeMask) == directoryType; }
    bool isSymlink() const { return (mode & typeMask) == symlinkType; }
};

// The host key a server presented, as shown to the user for confirmation.
struct SftpHostKey {
    QString host;
    qint32 port = 0;
    QString algorithm;
    // Base64 of the SHA-256 digest of the key blob, without "=" padding, as
    // "ssh-keygen -l -E sha256" prints it after "SHA256:".
    QString fingerprintSha256;
    qint32 keyLength = 0;

    bool operator==(const SftpHostKey&) const = default;
};

} // namespace qb
