#pragma once

#include <functional>

namespace qb {

// A progress sink receives reports on the thread that does the work; an empty sink
// means nobody listens. UI code wraps a sink so that values reach the UI thread.
template <typename T>
using ProgressSink = std::function<void(const T&)>;

template <typename T>
inline void report(const ProgressSink<T>& sink, const T& value) {
    if (sink)
        sink(value);
}

} // namespace qb
