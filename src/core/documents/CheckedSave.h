#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/FileVersion.h"
#include "core/filesystems/IFileSystem.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// A save of a file the user edits, which must not write over what another program changed
// since the editor read the file or last saved it. The editor keeps the file's state of
// that moment (FileVersion) and hands it here with each save:
// - on the local disk the check runs inside the write, once the new content is whole and
//   just before it takes the file's place, against device, inode, length and both times
//   to the nanosecond; the file keeps its identity (LocalFileSystem::saveFile);
// - elsewhere the file system's own status is asked just before the write, and only a
//   status with a time can tell (FileVersion::sameAs).
// A file no longer in that state, or gone, raises DocumentChangedOnDiskException with
// nothing written. A save that went through gives the saved file's state, which the next
// save is checked against.
class CheckedSave {
public:
    // No expected state: nothing to check against (a file the editor never read).
    static std::optional<FileVersion> writeWhole(IFileSystem& fileSystem, const QString& path,
                                                 const QByteArray& data,
                                                 const std::optional<FileVersion>& expected,
                                                 const ProgressSink<BytesProgress>& progress,
                                                 const CancellationToken& token);
    // Raises DocumentChangedOnDiskException when the file is gone or no longer in expected.
    static void requireUnchanged(IFileSystem& fileSystem, const QString& path,
                                 const std::optional<FileVersion>& expected, const CancellationToken& token);
    // The state of a file about to be read for editing; none when the file system cannot
    // say (a server that refuses the listing a status needs), and its saves are then not
    // checked. Cancellation passes through.
    static std::optional<FileVersion> stateBeforeEditing(IFileSystem& fileSystem, const QString& path,
                                                         const CancellationToken& token);
    // The state of a file just written; none when the file system cannot say now (a
    // connection that dropped after the write), and the next save is then not checked:
    // a save is never refused for the program's own write.
    static std::optional<FileVersion> stateAfterSave(IFileSystem& fileSystem, const QString& path,
                                                     const CancellationToken& token);
};

} // namespace qb
