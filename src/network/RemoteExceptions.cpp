/*
 * Both constructors hand the message to Exception and keep the extra detail that RemoteErrors
 * reads.
 */
#include "network/RemoteExceptions.h"

namespace qb {

SocketException::SocketException(int errorCode, QString message)
    : Exception(std::move(message)), errorCode_(errorCode) {}

IoException::IoException(QString message, std::exception_ptr inner)
    : Exception(std::move(message)), inner_(std::move(inner)) {}

} // namespace qb
