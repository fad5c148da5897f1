#pragma once

#include <QString>
#include <chrono>

namespace qb {

// Where and how an SFTP file system logs in. The password is also the passphrase of
// an encrypted private key; it never appears in toString.
struct SftpConnectionSettings {
    QString host;
    qint32 port = 22;
    // Empty means the login name of the local user.
    QString username;
    QString password;
    double connectTimeoutSeconds = 10.0;
    // As configured, "~" allowed; empty for none.
    QString privateKeyPath;

    bool operator==(const SftpConnectionSettings& other) const;

    // Not-a-number gives 10 s, anything below 0.1 s gives 0.1 s.
    std::chrono::milliseconds connectTimeout() const;
    double connectTimeoutSecondsNormalized() const;
    // "sftp://user@host:port", "anonymous" for an empty user.
    QString toString() const;
};

} // namespace qb
