#pragma once

#include "core/Exception.h"

#include <exception>

namespace qb {

// A negative reply of an FTP server. The file system decides on the code: 4xx
// replies are transient (worth a reconnect), 5xx permanent, and 530, 550 and 553
// map to their own file-system error kinds.
class FtpReplyException : public Exception {
public:
    FtpReplyException(int code, QString message, std::exception_ptr inner = nullptr)
        : Exception(std::move(message)), code_(code), inner_(std::move(inner)) {}

    // code "550" and "No such file  " give 550 and "550 No such file"; a code text
    // that is not plain digits gives 0 but still leads the message.
    static FtpReplyException fromReply(const QString& codeText, const QString& message,
                                       std::exception_ptr inner = nullptr);

    int code() const noexcept { return code_; }
    bool isPermanent() const noexcept { return code_ >= 500 && code_ <= 599; }
    bool isTransient() const noexcept { return code_ >= 400 && code_ <= 499; }
    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("FtpReplyException"); }

private:
    int code_;
    std::exception_ptr inner_;
};

} // namespace qb
