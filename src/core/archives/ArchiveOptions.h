#pragma once

#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveTypes.h"

#include <optional>

namespace qb {

// What the compress dialog chose for a new archive. The method and password are set
// only when encryption is on and the format is zip.
class ArchiveOptions {
public:
    std::optional<QString> password;
    ArchiveCompressionLevel compressionLevel = ArchiveCompressionLevel::Normal;
    ArchiveEncryption encryption = ArchiveEncryption::None;

    // Throws when these options cannot be used with the format.
    void validate(const ArchiveFormat& format) const;
    // Every character in 0x20..0x7E; the empty password passes.
    static bool isAsciiPassword(const QString& password);
    // The key these options write with; none without a method or a password.
    std::optional<ZipEncryptionKey> zipKey() const;

    // zlib levels: 0, 1, -1 (zlib's default, 6) and 9.
    static int deflateLevel(ArchiveCompressionLevel level);
    static quint32 xzPreset(ArchiveCompressionLevel level);
};

} // namespace qb
