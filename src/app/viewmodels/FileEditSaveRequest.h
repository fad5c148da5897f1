#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/FileSystemValues.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace qb {

class FileDocumentSession;

// One save the editor asks for: either the whole new bytes of the file, or a document
// session that writes itself back (patch in place, rewrite or upload), with the progress
// and cancellation of that session save. The edit view model builds it, the preview
// controller carries it out against the file system the file came from.
struct FileEditSaveRequest {
    QString path;
    std::optional<QByteArray> data;
    std::shared_ptr<FileDocumentSession> session;
    ProgressSink<BytesProgress> progress;
    CancellationToken cancellationToken;

    // The bytes and the session compare by identity, the progress receiver by whether
    // there is one: comparing never walks a large buffer.
    bool operator==(const FileEditSaveRequest& other) const;
    QString toString() const;
};

} // namespace qb
