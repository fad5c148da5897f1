/*
 * Builds SFTP write packets by hand and keeps a bounded number of them unanswered, so an upload
 * need not pause after each block. write() sends a packet and notes its id in pending_, awaitOne()
 * matches a status answer to its id, and finish() empties the list.
 */
#include "network/sftp/SftpPipelinedWriter.h"

#include "network/sftp/SshExceptions.h"

#include <algorithm>

namespace qb {

void SftpPipelinedWriter::write(const char* data, qint64 size, quint64 offset) {
    while (int(pending_.size()) >= inFlightLimit)
        awaitOne();
    const ssh_string handle = file_->handle;
    const quint32 handleLength = quint32(ssh_string_len(handle));
    const quint32 id = ++file_->sftp->id_counter;
    QByteArray packet;
    packet.reserve(qsizetype(4 + 1 + 4 + 4 + handleLength + 8 + 4 + size));
    // The length leaves out its own four bytes: a 4-byte handle with 1000 data bytes gives 21 + 4
    // + 1000 = 1025.
    SftpWire::putUint32(packet, quint32(1 + 4 + 4 + handleLength + 8 + 4 + size));
    packet.append(char(SSH_FXP_WRITE));
    SftpWire::putUint32(packet, id);
    SftpWire::putUint32(packet, handleLength);
    packet.append(static_cast<const char*>(ssh_string_data(handle)), qsizetype(handleLength));
    SftpWire::putUint64(packet, offset);
    SftpWire::putUint32(packet, quint32(size));
    packet.append(data, qsizetype(size));
    client_.writeSftpPacket(packet);
    pending_.push_back(id);
}

void SftpPipelinedWriter::finish() {
    while (!pending_.empty())
        awaitOne();
}

void SftpPipelinedWriter::awaitOne() {
    const QByteArray body = client_.readSftpPacket(9, 1024 * 1024);
    const auto length = quint32(body.size());
    const quint8 type = quint8(body[0]);
    const quint32 id = SftpWire::getUint32(body.constData() + 1);
    const auto found = std::find(pending_.begin(), pending_.end(), id);
    if (type != SSH_FXP_STATUS || found == pending_.end() || length < 9 + 4)
        throw SshException(QStringLiteral("Unexpected SFTP answer to a write request."));
    // Removed before the status is checked, so a refused write is not waited for again.
    pending_.erase(found);
    acknowledged_();
    SshSession::throwUnlessOk(body);
}

} // namespace qb
