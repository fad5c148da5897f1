#pragma once

#include <QList>

#include <cstddef>

namespace qb::LargeArrays {

// Makes the pages of a large fresh block present, side by side. On a virtual machine the
// first touch of a fresh array of 200 MB (the entries of a million-entry folder) costs a
// fifth of a second on one thread, a fault per 4 KiB page; eight threads share that.
// (Huge pages would fault less, but the kernel may stop to compact memory for them for
// as long again.) Only blocks of 4 MiB and more, which the C library is told to map
// alone and so come fresh from the system: the bytes must hold no object yet.
void prefault(void* storage, std::size_t bytes);

// Room for count items; where that is a large block, its new pages are made present side
// by side. The list keeps its items.
template <typename T> void reserve(QList<T>& list, qsizetype count) {
    if (list.capacity() >= count)
        return;
    list.reserve(count);
    T* end = list.data() + list.size();
    prefault(end, std::size_t(list.capacity() - list.size()) * sizeof(T));
}

// A list of count default-made items, its pages made present side by side first.
template <typename T> QList<T> ofSize(qsizetype count) {
    QList<T> list;
    reserve(list, count);
    list.resize(count);
    return list;
}

} // namespace qb::LargeArrays
