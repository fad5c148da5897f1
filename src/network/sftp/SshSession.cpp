#include "network/sftp/SshSession.h"

#include "network/sftp/SshExceptions.h"

#include <sys/socket.h>
#include <unistd.h>

namespace qb {

SshSession::~SshSession() {
    if (sftp)
        sftp_free(sftp);
    if (session) {
        ssh_disconnect(session);
        ssh_free(session); // closes fd
    } else if (fd >= 0) {
        ::close(fd);
    }
}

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
    default:
        return QStringLiteral("Failure");
    }
}

void SshSession::fail() {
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

} // namespace qb
