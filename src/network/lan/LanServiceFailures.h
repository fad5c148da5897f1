#pragma once

#include <QString>
#include <exception>

namespace qb {

// How the LAN service names the failures it logs instead of raising: by type, never by
// message, since a message may carry a path or a peer's text.
struct LanServiceFailures {
    // The failure's exception type name; "Exception" for one of another kind.
    static QString typeNameOf(const std::exception_ptr& failure);
    // Cancellation and exhausted memory pass to the caller; everything else is logged.
    static bool isCancellationOrMemory(const std::exception_ptr& failure);
    // The symbolic name of an errno value ("EADDRINUSE"), or its number.
    static QString errnoName(int code);
    // The type name a file error of the pairing file is logged with.
    static QString fileErrorTypeName(int error);
};

} // namespace qb
