#pragma once

#include "core/CancellationToken.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace qb {

// What the user is asked when a server's certificate does not pass verification.
struct FtpCertificateProblem {
    QString host;
    // SHA-256 of the certificate in DER form, as colon-separated upper-case pairs.
    QString fingerprint;
    QString reason;

    bool operator==(const FtpCertificateProblem&) const = default;
};

// Answers whether a certificate that failed verification is accepted all the same.
// Absent means nobody can be asked, and the certificate is refused.
using FtpCertificateCheck = std::function<bool(const FtpCertificateProblem&)>;

// The lines of a listing and whether the server said it left entries out (pure-ftpd
// ends a listing past its -L limit with "226 Output truncated to 2000 matches").
struct FtpListing {
    QStringList lines;
    bool truncated = false;
    // The reply line that said so.
    QString truncationReply;
};

// Receives each block of a download; the bytes are valid only during the call.
using FtpBlockSink = std::function<void(const char* data, qint64 size)>;
// Fills buffer with up to size bytes of an upload; 0 ends the upload.
using FtpBlockSource = std::function<qint64(char* buffer, qint64 size)>;

// The seam between FtpFileSystem and the FTP client: one control connection, its
// data connections, and the conversation log. Every operation but connect and login
// fails with IoException "socket is closed" once the control connection is gone,
// so that reconnecting stays the file system's decision; negative replies are
// FtpReplyException. Nothing is retried here. One operation at a time.
class IFtpConnection {
public:
    virtual ~IFtpConnection() = default;

    virtual std::chrono::milliseconds dataTimeout() const = 0;
    // Data-connection connect and read limit.
    virtual void setDataTimeout(std::chrono::milliseconds timeout) = 0;
    // Read limit of the control connection (the replies).
    virtual void setControlTimeout(std::chrono::milliseconds timeout) = 0;
    virtual void setLogCallback(std::function<void(const QString&)> callback) = 0;
    virtual void setPassiveMode(bool passive) = 0;
    virtual void setCertificateCheck(FtpCertificateCheck check) = 0;

    // Stores where and how to connect; sends nothing.
    virtual void connect(const QString& host, int port, bool useTls, std::chrono::milliseconds timeout,
                         const CancellationToken& token) = 0;
    // Connects, upgrades to TLS when asked and logs in. An empty user name logs in
    // anonymously.
    virtual void login(const QString& username, const QString& password, const CancellationToken& token) = 0;
    virtual void protectDataChannel(const CancellationToken& token) = 0;
    virtual QString pwd(const CancellationToken& token) = 0;
    virtual void rename(const QString& oldPath, const QString& newPath, const CancellationToken& token) = 0;
    // The two halves of rename, for callers that must tell which one the server refused:
    // RNFR (which must be answered 3xx) and RNTO.
    virtual void renameFrom(const QString& path, const CancellationToken& token) = 0;
    virtual void renameTo(const QString& path, const CancellationToken& token) = 0;
    virtual std::optional<qint64> size(const QString& path, const CancellationToken& token) = 0;
    virtual std::optional<QString> mdtm(const QString& path, const CancellationToken& token) = 0;
    // The fact line of an MLST reply ("type=file;size=6;UNIX.mode=0644; /a.txt", without
    // its leading blank), or nothing when the reply holds none.
    virtual std::optional<QString> mlst(const QString& path, const CancellationToken& token) = 0;
    // Whether the server named the command (MDTM, SIZE, ...) among its features in the
    // FEAT reply of the last login; false before a login and when FEAT was refused.
    virtual bool offersFeature(const QString& name) const = 0;
    // Runs a listing command line over a data connection and returns its non-empty lines.
    // A listing past FtpClientConnection's limits fails (and ends the connection).
    virtual FtpListing listLines(const QString& commandLine, const CancellationToken& token) = 0;
    // Downloads from offset; with a length, stops after that many bytes.
    virtual void retr(const QString& path, qint64 offset, std::optional<qint64> length,
                      const FtpBlockSink& sink, const CancellationToken& token) = 0;
    // sent runs once the STOR line has gone out whole; a failure or cancellation before
    // that left the server's file as it was.
    virtual void stor(const QString& path, const FtpBlockSource& source,
                      const std::function<void(qint32)>& progress, const std::function<void()>& sent,
                      const CancellationToken& token) = 0;
    virtual void quit() = 0;
    // Sends one command line and checks its reply.
    virtual void executeVoid(const QString& commandLine, const CancellationToken& token) = 0;
    // Ends the connection (saying QUIT first when it is still open); final.
    virtual void close() = 0;
};

} // namespace qb
