/*
 * Passes the message to Exception and keeps the causing exception, if any.
 */
#include "core/video/VideoToolException.h"

namespace qb {

VideoToolException::VideoToolException(QString message, std::exception_ptr inner)
    : Exception(std::move(message)), inner_(std::move(inner)) {}

} // namespace qb
