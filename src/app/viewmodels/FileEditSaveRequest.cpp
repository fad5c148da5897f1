/*
 * Compares save requests and renders them as text without walking the file's bytes, so both stay
 * cheap for a large file.
 */
#include "app/viewmodels/FileEditSaveRequest.h"

namespace qb {

bool FileEditSaveRequest::operator==(const FileEditSaveRequest& other) const {
    // The has_value check comes first: once data is known to be set here, other.data is set too
    // and both can be dereferenced.
    const bool sameData =
        data.has_value() == other.data.has_value() &&
        (!data || (data->constData() == other.data->constData() && data->size() == other.data->size()));
    return path == other.path && sameData && session == other.session &&
           bool(progress) == bool(other.progress) &&
           cancellationToken.stopToken() == other.cancellationToken.stopToken();
}

QString FileEditSaveRequest::toString() const {
    return QStringLiteral("FileEditSaveRequest { Path = %1, Data = %2, Session = %3, Progress = %4 }")
        .arg(path, data ? QStringLiteral("%1 bytes").arg(data->size()) : QStringLiteral("none"),
             session ? QStringLiteral("yes") : QStringLiteral("none"),
             progress ? QStringLiteral("yes") : QStringLiteral("none"));
}

} // namespace qb
