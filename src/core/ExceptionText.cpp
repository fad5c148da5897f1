/*
 * Sorts a stored exception by rethrowing it and letting the catch order choose the answer.
 */
#include "core/ExceptionText.h"

#include "core/Exception.h"

namespace qb {

QString exceptionText(const std::exception_ptr& error, const QString& fallback) {
    try {
        // The pointer must not be null, as rethrowing a null one is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return fallback;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceled&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace qb
