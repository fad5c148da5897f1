#pragma once

#include <QString>

namespace qb {

// Removes the temporary sibling of an atomic write that did not reach its rename.
// A file still held open elsewhere may refuse removal for a moment, so it tries
// three times (pausing 50 ms, then 150 ms); a file that stays is noted in the
// transfer log and never changes the outcome of the write.
class LocalTemporaryCleanup {
public:
    static void remove(const QString& temporaryPath);
};

} // namespace qb
