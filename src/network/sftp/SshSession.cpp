/*
 * Owns one SSH connection: tears it down, shuts it down from another thread, turns failures into
 * exceptions and moves raw SFTP packets over its channel. writeSftpPacket and readSftpPacket hand
 * a failed channel call to fail(), which picks the exception type. The packet body that
 * readSftpPacket returns can go to throwUnlessOk when it is a status answer.
 */
#include "network/sftp/SshSession.h"

#include "network/sftp/SshExceptions.h"

#include <sys/socket.h>
#include <unistd.h>

namespace qb {

SshSession::~SshSession() {
    // The SFTP session runs on a channel of the SSH session, so it has to be freed while that
    // session still exists.
    if (sftp)
        sftp_free(sftp);
    if (session) {
        ssh_disconnect(session);
        ssh_free(session); // closes fd
    } else if (fd >= 0) {
        ::close(fd);
    }
}

// The flag is set before the shutdown, so a call woken by it already finds aborted set in fail().
// The descriptor is only shut down here; closing it is left to the destructor, so its number can't
// be reused while another thread still works on it.
void SshSession::abort() noexcept {
    aborted.store(true);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

QString SshSession::errorText(ssh_session session) {
    QString text = QString::fromUtf8(ssh_get_error(session));
    if (text.startsWith(QLatin1String("SFTP server: ")))
        text = text.mid(13);
    return text;
}

QString SshSession::statusText(int status) {
    switch (status) {
    case SSH_FX_EOF:
        return QStringLiteral("End of file");
    case SSH_FX_NO_SUCH_FILE:
        return QStringLiteral("No such file");
    case SSH_FX_PERMISSION_DENIED:
        return QStringLiteral("Permission denied");
    case SSH_FX_BAD_MESSAGE:
        return QStringLiteral("Bad message");
    case SSH_FX_NO_CONNECTION:
        return QStringLiteral("No connection");
    case SSH_FX_CONNECTION_LOST:
        return QStringLiteral("Connection lost");
    case SSH_FX_OP_UNSUPPORTED:
        return QStringLiteral("Operation unsupported");
    case SSH_FX_FILE_ALREADY_EXISTS:
        return QStringLiteral("File already exists");
    default:
        return QStringLiteral("Failure");
    }
}

void SshSession::fail() {
    // Connection state is judged first, so an aborted or dead session raises SshException whatever
    // status the SFTP session still holds.
    if (aborted.load() || ssh_is_connected(session) == 0 || ssh_get_error_code(session) == SSH_FATAL) {
        const QString text = errorText(session);
        throw SshException(text.isEmpty() ? QStringLiteral("Connection lost") : text);
    }
    const int status = sftp ? sftp_get_error(sftp) : SSH_FX_OK;
    if (status != SSH_FX_OK) {
        QString text = errorText(session);
        throw SftpStatusException(status, text.isEmpty() ? statusText(status) : text);
    }
    throw SshException(errorText(session));
}

void SshSession::writeSftpPacket(const QByteArray& packet) {
    // An error code and a short count both differ from the packet's size, so either one fails.
    if (ssh_channel_write(sftp->channel, packet.constData(), uint32_t(packet.size())) != int(packet.size()))
        fail();
}

QByteArray SshSession::readSftpPacket(quint32 minLength, quint32 maxLength) {
    const auto readExactly = [&](char* into, quint32 size) {
        quint32 done = 0;
        while (done < size) {
            const int got = ssh_channel_read(sftp->channel, into + done, size - done, 0);
            if (got <= 0) {
                if (got == 0 && !ssh_channel_is_eof(sftp->channel))
                    continue;
                fail();
            }
            done += quint32(got);
        }
    };
    char header[4];
    readExactly(header, 4);
    const quint32 length = SftpWire::getUint32(header);
    // Checked before the buffer is allocated, because the length comes from the server.
    if (length < minLength || length > maxLength)
        throw SshException(QStringLiteral("Invalid SFTP packet from the server."));
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    readExactly(body.data(), length);
    return body;
}

void SshSession::throwUnlessOk(const QByteArray& statusBody) {
    const auto length = quint32(statusBody.size());
    // One type byte, four of id and four of status make 9, so the status starts at offset 5.
    if (length < 9)
        throw SshException(QStringLiteral("Invalid SFTP packet from the server."));
    const quint32 status = SftpWire::getUint32(statusBody.constData() + 5);
    if (status == SSH_FX_OK)
        return;
    QString message = statusText(int(status));
    // The text's length is at offset 9 and the text at 13; the other 4 bytes are the length field
    // of the language tag. In a 30-byte body a text length above 17 would run past the end, so the
    // standard text is kept.
    if (length >= 13 + 4) {
        const quint32 textLength = SftpWire::getUint32(statusBody.constData() + 9);
        if (textLength <= length - 13)
            message = QString::fromUtf8(statusBody.constData() + 13, qsizetype(textLength));
    }
    throw SftpStatusException(int(status), message);
}

} // namespace qb
