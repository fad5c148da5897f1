/*
 * Guards the save of an edited file against changes made elsewhere. For a LocalFileSystem the
 * comparison is a callback passed into the write; for others it is a status query made before it.
 * The state a save returns is what the caller passes as expected next time, and an empty one
 * switches the check off.
 */
#include "core/documents/CheckedSave.h"

#include "core/Exception.h"
#include "core/documents/DocumentChangedOnDiskException.h"
#include "core/filesystems/LocalFileSystem.h"

namespace qb {

std::optional<FileVersion> CheckedSave::writeWhole(IFileSystem& fileSystem, const QString& path,
                                                   const QByteArray& data,
                                                   const std::optional<FileVersion>& expected,
                                                   const ProgressSink<BytesProgress>& progress,
                                                   const CancellationToken& token) {
    if (auto* local = dynamic_cast<LocalFileSystem*>(&fileSystem)) {
        const LocalFileSystem::SaveCheck check = [&](const std::optional<FileStamp>& current) {
            // No current stamp means the file is gone, which counts as a change once a state was
            // expected.
            if (expected && (!current || !expected->sameAs(FileVersion::of(*current))))
                throw DocumentChangedOnDiskException(path);
        };
        return FileVersion::of(local->saveFile(path, data, check, progress, token));
    }
    requireUnchanged(fileSystem, path, expected, token);
    fileSystem.writeFile(path, data, progress, token);
    // Asked after the write, so that it describes the new content; an earlier state would make the
    // next save look like a foreign change.
    return stateAfterSave(fileSystem, path, token);
}

void CheckedSave::requireUnchanged(IFileSystem& fileSystem, const QString& path,
                                   const std::optional<FileVersion>& expected,
                                   const CancellationToken& token) {
    if (!expected)
        return;
    const std::optional<FileVersion> now = fileSystem.version(path, token);
    if (!now || !expected->sameAs(*now))
        throw DocumentChangedOnDiskException(path);
}

std::optional<FileVersion> CheckedSave::stateBeforeEditing(IFileSystem& fileSystem, const QString& path,
                                                           const CancellationToken& token) {
    try {
        return fileSystem.version(path, token);
    } catch (const OperationCanceled&) {
        // Passed on ahead of the general handler, which would turn a cancellation into an unknown
        // state.
        throw;
    } catch (const Exception&) {
        return std::nullopt;
    }
}

std::optional<FileVersion> CheckedSave::stateAfterSave(IFileSystem& fileSystem, const QString& path,
                                                       const CancellationToken& token) {
    try {
        return fileSystem.version(path, token);
    } catch (const Exception&) {
        // Also a cancellation once the file was written: the save stands, its state is
        // unknown.
        return std::nullopt;
    }
}

} // namespace qb
