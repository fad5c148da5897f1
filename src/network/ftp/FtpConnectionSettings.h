#pragma once

#include <QString>
#include <chrono>

namespace qb {

// Where and how an FtpFileSystem connects. The password lives only here, in memory:
// neither the text form nor any log line shows it.
struct FtpConnectionSettings {
    QString host;
    int port = 21;
    // Empty means an anonymous login.
    QString username;
    QString password;
    // Explicit TLS on the control connection and on every data connection.
    bool useTls = false;
    bool passiveMode = true;
    double connectTimeoutSeconds = 10.0;

    // 10 s for a value that is not a number, otherwise at least 0.1 s.
    std::chrono::milliseconds connectTimeout() const;
    double connectTimeoutInSeconds() const;

    // Seconds compare equal when both are the same number or both not a number.
    bool operator==(const FtpConnectionSettings& other) const;
    // "ftps://user@host:21", with "anonymous" for an empty user name.
    QString toString() const;
};

} // namespace qb
