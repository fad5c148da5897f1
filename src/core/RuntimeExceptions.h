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

} // namespace qb
