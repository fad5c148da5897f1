/*
 * Narrows a block to the 2 MiB pages lying wholly inside it and advises the kernel on those alone.
 */
#include "core/platform/HugePages.h"

#include <QtGlobal>

#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace qb {

void adviseHugePages(void* data, std::size_t bytes) {
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
    if (!data || bytes < 8 * hugePage)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down: 16 MiB starting 4 KiB past a boundary leaves 14 MiB.
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(hugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

} // namespace qb
