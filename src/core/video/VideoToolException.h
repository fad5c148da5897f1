#pragma once

#include "core/Exception.h"

#include <exception>

namespace qb {

// ffmpeg could not be run, or its encoder list could not be read.
class VideoToolException : public Exception {
public:
    explicit VideoToolException(QString message, std::exception_ptr inner = nullptr);
    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("VideoToolException"); }

private:
    std::exception_ptr inner_;
};

} // namespace qb
