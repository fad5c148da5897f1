#pragma once

#include "core/Exception.h"

#include <exception>

namespace qb {

// Errors of the SSH client as the adapter raises them. SftpErrors decides on the
// class: a plain SshException (connection lost or refused, handshake or key trouble)
// invites a reconnect, an SFTP status is the server's answer to one request.
class SshException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("SshConnectionException"); }
};

// The server refused every offered login method.
class SshAuthenticationException : public SshException {
public:
    using SshException::SshException;
    QString typeName() const override { return QStringLiteral("SshAuthenticationException"); }
};

// A request or the data flow of a transfer got no answer in time.
class SshOperationTimeoutException : public SshException {
public:
    using SshException::SshException;
    QString typeName() const override { return QStringLiteral("SshOperationTimeoutException"); }
};

// An encrypted private key was configured without a passphrase.
class SshPassphraseRequiredException : public SshException {
public:
    using SshException::SshException;
    QString typeName() const override { return QStringLiteral("SshPassPhraseNullOrEmptyException"); }
};

// The server answered one SFTP request with a status other than success.
class SftpStatusException : public SshException {
public:
    // SSH_FX_* status codes of the SFTP protocol, version 3.
    static constexpr int noSuchFile = 2;
    static constexpr int permissionDenied = 3;
    static constexpr int failure = 4;
    static constexpr int opUnsupported = 8;
    // Of later protocol versions; the adapter gives it when an exclusive create finds the
    // name taken (a version 3 server only says failure).
    static constexpr int fileAlreadyExists = 11;

    SftpStatusException(int status, QString message) : SshException(std::move(message)), status_(status) {}
    int status() const noexcept { return status_; }
    QString typeName() const override { return QStringLiteral("SftpStatusException"); }

private:
    int status_;
};

// A private key that cannot be used (missing file, passphrase needed). Never a
// connection error: reconnecting would fail the same way.
class SftpPrivateKeyException : public Exception {
public:
    explicit SftpPrivateKeyException(QString message, std::exception_ptr inner = nullptr)
        : Exception(std::move(message)), inner_(std::move(inner)) {}
    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("SftpPrivateKeyException"); }

private:
    std::exception_ptr inner_;
};

} // namespace qb
