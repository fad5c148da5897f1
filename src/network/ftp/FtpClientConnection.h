#pragma once

#include "network/GuardedCallback.h"
#include "network/ftp/FtpReplyReader.h"
#include "network/ftp/IFtpConnection.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <memory>

struct ssl_ctx_st;
struct ssl_session_st;
struct ssl_st;

namespace qb {

class FtpSocket;

// Our own FTP and FTPS client: libcurl cannot send paths exactly as given nor hand
// back raw replies. Explicit TLS only ("AUTH TLS", then "PBSZ 0" and "PROT P"); the
// server's certificate must chain to the system's trust store and carry the host's
// name, unless the certificate check accepts it by its fingerprint. Data connections
// resume the control connection's TLS session (vsftpd insists on it) and must show
// the same certificate. Passive mode uses EPSV, then PASV, and always connects to the
// control connection's peer; active mode uses EPRT, then PORT, and accepts the data
// connection only from that peer. No argument may carry CR, LF or NUL.
class FtpClientConnection : public IFtpConnection {
public:
    FtpClientConnection();
    ~FtpClientConnection() override;

    std::chrono::milliseconds dataTimeout() const override { return dataTimeout_; }
    void setDataTimeout(std::chrono::milliseconds timeout) override { dataTimeout_ = timeout; }
    void setControlTimeout(std::chrono::milliseconds timeout) override { controlTimeout_ = timeout; }
    void setLogCallback(std::function<void(const QString&)> callback) override;
    void setPassiveMode(bool passive) override { passive_ = passive; }
    void setCertificateCheck(FtpCertificateCheck check) override { certificateCheck_ = std::move(check); }

    void connect(const QString& host, int port, bool useTls, std::chrono::milliseconds timeout,
                 const CancellationToken& token) override;
    void login(const QString& username, const QString& password, const CancellationToken& token) override;
    void protectDataChannel(const CancellationToken& token) override;
    QString pwd(const CancellationToken& token) override;
    void rename(const QString& oldPath, const QString& newPath, const CancellationToken& token) override;
    void renameFrom(const QString& path, const CancellationToken& token) override;
    void renameTo(const QString& path, const CancellationToken& token) override;
    std::optional<qint64> size(const QString& path, const CancellationToken& token) override;
    std::optional<QString> mdtm(const QString& path, const CancellationToken& token) override;
    std::optional<QString> mlst(const QString& path, const CancellationToken& token) override;
    bool offersFeature(const QString& name) const override;
    FtpListing listLines(const QString& commandLine, const CancellationToken& token) override;
    void retr(const QString& path, qint64 offset, std::optional<qint64> length, const FtpBlockSink& sink,
              const CancellationToken& token) override;
    void stor(const QString& path, const FtpBlockSource& source, const std::function<void(qint32)>& progress,
              const std::function<void()>& sent, const CancellationToken& token) override;
    void quit() override;
    void executeVoid(const QString& commandLine, const CancellationToken& token) override;
    void close() override;

    // Time-outs as the client uses them: whole milliseconds rounded up, within
    // 1..2147483647.
    static int toMilliseconds(std::chrono::milliseconds timeout);
    // The conversation-log text of a command: a password never appears.
    static QString sanitizeCommand(const QString& command);
    // "<1ms", "12ms", "1.5s", "2m" ... as the final reply line shows it.
    static QString elapsedText(qint64 nanoseconds);
    // The working directory in a PWD reply text.
    static QString parsePwdReply(const QString& text);
    // The feature names, upper-cased and without their parameters, of the lines of a
    // FEAT reply before its last one.
    static QStringList parseFeatures(const QStringList& replyLines);

    static constexpr qint64 bufferSize = 262144;
    // A listing is the one thing read whole into memory, and a server may send without
    // end. 256 MiB is some three million lines of the long format, and two million
    // entries are far beyond any directory a panel can show; past either the listing
    // fails instead of taking the machine's memory.
    static constexpr qint64 maxListingBytes = qint64(256) * 1024 * 1024;
    static constexpr qint64 maxListingLines = 2000000;

private:
    using Reply = FtpReply;
    struct DataChannel;

    void ensureOpen() const;
    void log(const QString& line);
    void send(const QString& commandLine, const CancellationToken& token);
    // Every line of the reply but its last is added to innerLines when given. The whole
    // reply must arrive before the deadline (the control time-out from now when none is
    // given); a reply that fails half-read ends the control connection, whose next
    // bytes could no longer be told apart from the next reply.
    Reply readReply(const CancellationToken& token, QStringList* innerLines = nullptr,
                    std::optional<QDeadlineTimer> deadline = std::nullopt);
    // Closes the control connection without a word: every later operation fails with
    // "socket is closed", and the file system connects anew.
    void dropControl();
    Reply command(const QString& commandLine, const CancellationToken& token,
                  QStringList* innerLines = nullptr);
    Reply checked(const QString& commandLine, const CancellationToken& token);
    static void check(const Reply& reply);
    void upgradeControl(const CancellationToken& token);
    void ensureBinary(const CancellationToken& token);
    // sent, when given, runs once the command line has gone out whole.
    std::unique_ptr<DataChannel> openData(const QString& commandLine, qint64 restOffset,
                                          const CancellationToken& token,
                                          const std::function<void()>& sent = {});
    std::unique_ptr<FtpSocket> openPassive(const CancellationToken& token);
    void secureData(FtpSocket& socket, const CancellationToken& token);
    void finishData(DataChannel& channel, const CancellationToken& token);
    // Reads a reply to the data command of channel and keeps its lines there.
    Reply readDataReply(DataChannel& channel, const CancellationToken& token);
    void sayGoodbye();
    static int onNewSession(ssl_st* ssl, ssl_session_st* session);

    QString host_;
    int port_ = 21;
    bool useTls_ = false;
    bool passive_ = true;
    std::chrono::milliseconds connectTimeout_{10000};
    std::chrono::milliseconds dataTimeout_{10000};
    std::chrono::milliseconds controlTimeout_{10000};
    FtpCertificateCheck certificateCheck_;

    std::unique_ptr<FtpSocket> control_;
    ssl_ctx_st* context_ = nullptr;
    // Sessions the server issued and no data connection has resumed yet; servers with
    // single-use TLS 1.3 tickets (vsftpd) refuse a ticket that was already used.
    QList<ssl_session_st*> freshSessions_;
    ssl_session_st* lastSession_ = nullptr;
    QString controlFingerprint_;
    FtpReplyReader replies_;
    QElapsedTimer sentAt_;
    std::optional<QString> workingDirectory_;
    QStringList features_;
    bool binary_ = false;
    bool epsvRefused_ = false;
    bool eprtRefused_ = false;
    bool closed_ = false;

    GuardedCallback<const QString&> logCallback_;
};

} // namespace qb
