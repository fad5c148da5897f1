#pragma once

#include "network/sftp/ISftpConnection.h"

#include <chrono>
#include <memory>

namespace qb {

// Raises a connection's time-out to the transfer time-out for one transfer and puts
// the connection time-out back however the transfer ends.
class TimeoutScope {
public:
    TimeoutScope(std::shared_ptr<ISftpConnection> connection, std::chrono::milliseconds transfer,
                 std::chrono::milliseconds restore)
        : connection_(std::move(connection)), restore_(restore) {
        connection_->setOperationTimeout(transfer);
    }
    ~TimeoutScope() { connection_->setOperationTimeout(restore_); }
    TimeoutScope(const TimeoutScope&) = delete;
    TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
    std::shared_ptr<ISftpConnection> connection_;
    std::chrono::milliseconds restore_;
};

} // namespace qb
