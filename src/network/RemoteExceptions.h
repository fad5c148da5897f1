#pragma once

#include "core/Exception.h"

#include <exception>

namespace qb {

// The failures of the network clients below the file systems, in the classes that
// RemoteErrors tells apart. Socket codes are Linux errno values.

// A failed socket call: errorCode is the errno value the call reported.
class SocketException : public Exception {
public:
    SocketException(int errorCode, QString message);
    int errorCode() const noexcept { return errorCode_; }
    QString typeName() const override { return QStringLiteral("SocketException"); }

private:
    int errorCode_;
};

// A request or a data flow that got no answer within its time limit.
class RemoteTimeoutException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("TimeoutException"); }
};

// A read or write on a stream failed; inner is the socket error behind it, if any.
class IoException : public Exception {
public:
    explicit IoException(QString message, std::exception_ptr inner = nullptr);
    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("IOException"); }

private:
    std::exception_ptr inner_;
};

// The peer closed the stream in the middle of a reply.
class EndOfStreamException : public IoException {
public:
    using IoException::IoException;
    QString typeName() const override { return QStringLiteral("EndOfStreamException"); }
};

} // namespace qb
