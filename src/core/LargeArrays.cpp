#include "core/LargeArrays.h"

#include "core/scheduling/ParallelParts.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

namespace qb::LargeArrays {

namespace {

constexpr std::size_t mappedAloneFrom = std::size_t(4) << 20;

#if defined(__GLIBC__)
// Blocks of 4 MiB and more are mapped alone and given back whole when freed, set as the
// library loads. The C library would otherwise raise that bound to the size of every
// mapped block it frees, up to 32 MiB, and the parts a large listing is made in would
// then land between the names of the next one, where no trim gives their pages back:
// each refresh of a million entries left the program larger.
const bool mappedAlone = [] { return mallopt(M_MMAP_THRESHOLD, int(mappedAloneFrom)) == 1; }();
#else
const bool mappedAlone = false;
#endif

} // namespace

void prefault(void* storage, std::size_t bytes) {
    if (!storage || !mappedAlone || bytes < mappedAloneFrom)
        return;
    static const auto pageSize = qsizetype(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
    auto* bytesAt = static_cast<volatile char*>(storage);
    const qsizetype pages = qsizetype(bytes) / pageSize;
    // A part of 4,096 pages (16 MiB) is worth a thread.
    const qsizetype parts = ParallelParts::partsFor(pages, 4096);
    ParallelParts::inParts(parts, [&](qsizetype part) {
        const qsizetype last = ParallelParts::partStart(pages, part + 1, parts);
        for (qsizetype page = ParallelParts::partStart(pages, part, parts); page < last; ++page)
            bytesAt[page * pageSize] = 0;
    });
}

} // namespace qb::LargeArrays
