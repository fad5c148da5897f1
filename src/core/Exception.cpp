/*
 * Builds the program's basic errors: each passes its message up to Exception, and the argument
 * errors also keep the parameter's name.
 */
#include "core/Exception.h"

namespace qb {

// what() returns a pointer into utf8_, so the bytes live with the exception. message_ must stay
// declared before utf8_, which is converted from it.
Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

OperationCanceled::OperationCanceled() : Exception(QStringLiteral("The operation was canceled.")) {}

ArgumentException::ArgumentException(QString paramName, QString message)
    : Exception(std::move(message)), paramName_(std::move(paramName)) {}

ArgumentNullException::ArgumentNullException(const QString& paramName)
    : ArgumentException(paramName,
                        QStringLiteral("Value cannot be null. (Parameter '%1')").arg(paramName)) {}

ArgumentOutOfRangeException::ArgumentOutOfRangeException(const QString& paramName, const QString& actualValue,
                                                         const QString& message)
    : ArgumentException(paramName, message), actualValue_(actualValue) {}

} // namespace qb
