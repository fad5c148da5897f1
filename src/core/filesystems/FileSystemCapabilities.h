#pragma once

#include <QString>

namespace qb {

// What a file system can do, asked by code that must choose a path or a rule without
// knowing the concrete file system. Every file system answers; code asks these
// instead of casting to a concrete class, and casts only to an interface whose
// operations it calls (ILocalFileTransferFileSystem, ILanFileSystem and the like).
struct FileSystemCapabilities {
    // Paths are the computer's own: the C library, the mount table and the device and
    // inode of a file apply to them, and every instance sees the same files.
    bool local = false;
    // Names that differ only in letter case are two entries.
    bool caseSensitiveNames = true;
    // Entries may be symbolic links, listed as links; deleting one removes the link.
    bool symbolicLinks = false;
    // Entries carry permission bits, an owner and a group.
    bool permissions = false;
    // Two instances that both say so share one namespace, so an entry of one is moved
    // to a path of the other by a single rename.
    bool sharedRenameNamespace = false;
    // Entries can be created, changed and removed (false for an archive format that
    // opens read-only).
    bool writable = true;

    bool operator==(const FileSystemCapabilities&) const = default;
    QString toString() const {
        const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
        return QStringLiteral(
                   "FileSystemCapabilities { Local = %1, CaseSensitiveNames = %2, SymbolicLinks = %3, "
                   "Permissions = %4, SharedRenameNamespace = %5, Writable = %6 }")
            .arg(flag(local), flag(caseSensitiveNames), flag(symbolicLinks), flag(permissions),
                 flag(sharedRenameNamespace), flag(writable));
    }
};

} // namespace qb
