#pragma once

#include "core/filesystems/FileStamp.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace qb {

// The last step of a save whose file must stay the file it is and cannot be replaced by
// a renamed sibling: it has other hard links, or an owner, group or attribute the process
// may not give a new file (LocalFileIdentity). The new content, already whole in the
// temporary sibling, is copied into the file through the file's own descriptor, so its
// inode, links, owner, mode, ACLs and attributes stay; the kernel's own rules still apply
// (a write by someone other than the owner clears set-ID bits, any write drops file
// capabilities).
//
// Steps: open the file for reading and writing; check its state; copy its old content to
// a hidden sibling ".name.<16 hex>.bak", flushed with its folder; overwrite the file from
// the start, cut it to the new length and flush it; remove the backup. A failure while the
// file is overwritten puts the old content and modification time back from the backup
// and removes it; when even that fails the backup stays and the error names it. A crash
// part way leaves the backup for the user, and nothing removes it on a guess. Costs the
// old content written once more and the new content copied once more, and free space
// for the backup.
class LocalInPlaceWrite {
public:
    using Check = std::function<void(const std::optional<FileStamp>& current)>;

    // content: a descriptor of the filled sibling, read from where it stands. check, when
    // given, sees the state of the opened file before anything is written and may throw to
    // stop. Returns the file's state once it holds the new content on the disk. Platform
    // failures are raised as PlatformError for the caller to wrap.
    static FileStamp run(const QString& target, int content, const QByteArray& directory,
                         const QByteArray& stem, qint64 bufferSize, const Check* check);
};

} // namespace qb
