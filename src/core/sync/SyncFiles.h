#pragma once

#include <QByteArray>
#include <QString>

namespace qb {

class SyncFiles {
public:
    // Replaces the file in one step: a new owner-only temporary file beside it, then a
    // rename over the target. On failure the old target is untouched and the
    // temporary file is gone.
    static void writeAtomically(const QString& path, const QByteArray& bytes, bool flush);
};

} // namespace qb
