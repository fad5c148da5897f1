#pragma once

#include <QString>

#include <exception>

namespace qb {

// The text of a failure that crossed a thread or a coroutine as an exception_ptr: our
// own exceptions' message, another exception's what(), else the caller's fallback.
QString exceptionText(const std::exception_ptr& error, const QString& fallback = {});

// Whether the failure is a cancellation, which callers report as no failure at all.
bool isCancellation(const std::exception_ptr& error);

} // namespace qb
