#pragma once

#include <cstddef>

namespace qb {

// Asks the kernel to back the whole 2 MiB pages inside a fresh block with huge pages, so
// that filling it takes a few dozen page faults instead of one per 4 KiB. On a virtual
// machine a fault costs more than the work that writes the page: a 20 MB decoded text
// or a 24-megapixel picture spent most of its first fill in them. Blocks under 16 MiB
// and systems without transparent huge pages are left as they are.
void adviseHugePages(void* data, std::size_t bytes);

} // namespace qb
