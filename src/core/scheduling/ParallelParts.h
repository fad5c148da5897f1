#pragma once

#include <QtGlobal>

#include <exception>
#include <future>
#include <vector>

namespace qb::ParallelParts {

// The processors this process may run on: its affinity, not the machine's count, so that
// a program held to two cores does not split a pass eight ways.
int availableCores();

// How many threads a pass over count items is split across: one per smallestPart items,
// at most eight and at most the available cores; a small pass stays on the calling thread.
inline qsizetype partsFor(qsizetype count, qsizetype smallestPart = 16384) {
    const qsizetype cores = qBound(1, availableCores(), 8);
    return qBound<qsizetype>(1, count / smallestPart, cores);
}

// The first index of part `part` of `parts` over count items; part == parts gives count.
inline qsizetype partStart(qsizetype count, qsizetype part, qsizetype parts) {
    return count * part / parts;
}

// Runs work(part) for every part of parts, the first on the calling thread, and waits for
// all of them before it passes on the first failure: they share the caller's data.
template <typename Work> void inParts(qsizetype parts, const Work& work) {
    std::vector<std::future<void>> running;
    for (qsizetype part = 1; part < parts; ++part)
        running.push_back(std::async(std::launch::async, [&work, part] { work(part); }));
    std::exception_ptr failure;
    try {
        work(0);
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::future<void>& part : running) {
        try {
            part.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace qb::ParallelParts
