/*
 * Turns failures into short names for the log and picks out those that must reach the caller. The
 * exception helpers rethrow the stored failure and let the order of the catch clauses classify it,
 * so they need a non-null pointer, such as std::current_exception() gives inside a handler.
 */
#include "network/lan/LanServiceFailures.h"

#include "core/Exception.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace qb {

QString LanServiceFailures::typeNameOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.typeName();
    } catch (const std::exception&) {
        return QStringLiteral("Exception");
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

bool LanServiceFailures::isCancellationOrMemory(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceled&) {
        return true;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

// strerrorname_np is a GNU extension that returns null for an unknown code; 99999 then comes out
// as "99999".
QString LanServiceFailures::errnoName(int code) {
    const char* name = ::strerrorname_np(code);
    return name ? QString::fromLatin1(name) : QString::number(code);
}

// EIO, which openFile puts in when errno says nothing, takes the default branch.
QString LanServiceFailures::fileErrorTypeName(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("FileNotFoundException");
    case ENOTDIR:
        return QStringLiteral("DirectoryNotFoundException");
    case EACCES:
    case EPERM:
        return QStringLiteral("UnauthorizedAccessException");
    default:
        return QStringLiteral("IOException");
    }
}

} // namespace qb
