#pragma once

#include <QString>

namespace qb {

enum class SyncSourceKind {
    File = 0,
    Peer = 1,
};

// Where an imported settings package came from: the path of a settings file, or the
// name of the paired computer it was pulled from.
struct SyncSource {
    SyncSourceKind kind = SyncSourceKind::File;
    QString label;

    QString toString() const {
        return QStringLiteral("SyncSource { Kind = %1, Label = %2 }")
            .arg(kind == SyncSourceKind::Peer ? QStringLiteral("Peer") : QStringLiteral("File"), label);
    }
    bool operator==(const SyncSource&) const = default;
};

} // namespace qb
