#pragma once

#include "core/Exception.h"

namespace qb {

// A value does not fit the type or the size that has to hold it (a document too large
// for one array).
class OverflowException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("OverflowException"); }
};

// An object was used after it was disposed (a closed file source). Background work that
// meets it ends quietly: its owner has let go of it.
class ObjectDisposedException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("ObjectDisposedException"); }
};

// A JSON text is malformed (a syntax definition file that does not parse).
class JsonSyntaxException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("JsonSyntaxException"); }
};

// A regular expression ran past its limits of work, which stand for a time-out: a
// user's pattern that backtracks without end is stopped instead of hanging a thread.
class RegexMatchTimeoutException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("RegexMatchTimeoutException"); }
};

} // namespace qb
