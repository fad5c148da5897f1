#pragma once

#include "network/sftp/SshSession.h"

#include <QByteArray>
#include <deque>
#include <functional>

namespace qb {

// libssh 0.10 waits for the answer to every write, so one round trip per packet would
// bound an upload. We send write requests on the file's channel ourselves and keep
// several in flight, reading their status answers as they come. The session lock is
// held throughout, so libssh itself never reads from the channel meanwhile.
class SftpPipelinedWriter {
public:
    static constexpr int inFlightLimit = 32;

    SftpPipelinedWriter(SshSession& client, sftp_file file, std::function<void()> acknowledged)
        : client_(client), file_(file), acknowledged_(std::move(acknowledged)) {}

    void write(const char* data, qint64 size, quint64 offset);
    // Waits for the answers to every write still in flight.
    void finish();

private:
    void awaitOne();

    SshSession& client_;
    sftp_file file_;
    std::function<void()> acknowledged_;
    std::deque<quint32> pending_;
};

} // namespace qb
