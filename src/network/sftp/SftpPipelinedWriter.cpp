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
    SftpWire::putUint32(packet, quint32(1 + 4 + 4 + handleLength + 8 + 4 + size));
    packet.append(char(SSH_FXP_WRITE));
    SftpWire::putUint32(packet, id);
    SftpWire::putUint32(packet, handleLength);
    packet.append(static_cast<const char*>(ssh_string_data(handle)), qsizetype(handleLength));
    SftpWire::putUint64(packet, offset);
    SftpWire::putUint32(packet, quint32(size));
    packet.append(data, qsizetype(size));
    if (ssh_channel_write(file_->sftp->channel, packet.constData(), uint32_t(packet.size())) !=
        int(packet.size()))
        client_.fail();
    pending_.push_back(id);
}

void SftpPipelinedWriter::finish() {
    while (!pending_.empty())
        awaitOne();
}

void SftpPipelinedWriter::readExactly(char* into, quint32 size) {
    quint32 done = 0;
    while (done < size) {
        const int got = ssh_channel_read(file_->sftp->channel, into + done, size - done, 0);
        if (got <= 0) {
            if (got == 0 && !ssh_channel_is_eof(file_->sftp->channel))
                continue;
            client_.fail();
        }
        done += quint32(got);
    }
}

void SftpPipelinedWriter::awaitOne() {
    char header[4];
    readExactly(header, 4);
    const quint32 length = SftpWire::getUint32(header);
    if (length < 9 || length > 1024 * 1024)
        throw SshException(QStringLiteral("Invalid SFTP packet from the server."));
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    readExactly(body.data(), length);
    const quint8 type = quint8(body[0]);
    const quint32 id = SftpWire::getUint32(body.constData() + 1);
    const auto found = std::find(pending_.begin(), pending_.end(), id);
    if (type != SSH_FXP_STATUS || found == pending_.end() || length < 9 + 4)
        throw SshException(QStringLiteral("Unexpected SFTP answer to a write request."));
    pending_.erase(found);
    acknowledged_();
    const quint32 status = SftpWire::getUint32(body.constData() + 5);
    if (status == SSH_FX_OK)
        return;
    QString message = SshSession::statusText(int(status));
    if (length >= 13 + 4) {
        const quint32 textLength = SftpWire::getUint32(body.constData() + 9);
        if (textLength <= length - 13)
            message = QString::fromUtf8(body.constData() + 13, qsizetype(textLength));
    }
    throw SftpStatusException(int(status), message);
}

} // namespace qb
