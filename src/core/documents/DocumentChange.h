#pragma once

#include <QString>
#include <QtGlobal>

namespace qb {

// Which consecutive edits may merge into one undo step; None never merges.
enum class EditGroup { None = 0, Typing = 1, Deleting = 2 };

// removedLength bytes at offset of the previous content were replaced by insertedLength
// bytes, which now stand at offset.
struct DocumentChange {
    qint64 offset = 0;
    qint64 removedLength = 0;
    qint64 insertedLength = 0;

    bool operator==(const DocumentChange&) const = default;
    QString toString() const {
        return QStringLiteral("DocumentChange { offset = %1, removedLength = %2, insertedLength = %3 }")
            .arg(offset)
            .arg(removedLength)
            .arg(insertedLength);
    }
};

} // namespace qb
