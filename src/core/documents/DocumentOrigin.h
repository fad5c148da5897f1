#pragma once

namespace qb {

// Where a document's bytes came from, which decides how it is saved.
enum class DocumentOrigin {
    // A local file read in place.
    LocalFile = 0,
    // Bytes held in memory, written back whole through a file system, or not at all.
    InMemory = 1,
    // A local temporary copy of a file of another file system.
    Downloaded = 2,
};

} // namespace qb
