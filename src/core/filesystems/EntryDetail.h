#pragma once

namespace qb {

// How much of a FileEntry a caller needs, for listings that can save status calls and
// name lookups when less is asked. Every level fills name, path, type, hidden flag,
// link text and the link target's kind (dangling links are left out, as in a full
// listing); SizeAndTime adds size and modification time (as an instant in UTC);
// Full is what IFileSystem::list gives, permissions and owner names included.
enum class EntryDetail { Kind = 0, SizeAndTime = 1, Full = 2 };

} // namespace qb
