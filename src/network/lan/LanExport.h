#pragma once

#include "core/CancellationToken.h"
#include "core/sync/SyncCategory.h"
#include "network/lan/IntervalLimiter.h"
#include "network/lan/LanError.h"
#include "network/lan/LanPeerInfo.h"
#include "network/lan/LanTimeouts.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class ICredentialStore;
class ITimeProvider;
class LanConnection;
class LanMessage;
class LanPeerStore;
class SettingsStore;
class TransferLog;
struct LanPeer;

// What the serving computer says about passwords in its "sync_response"; the values are
// kept, since they cross the wire as tokens and are stored.
enum class LanPasswordsStatus { None = 0, Included = 1, Partial = 2, NotShared = 3, Unavailable = 4 };

// The data of the service's Served event: the computer served, as the store knows it
// after the transfer, and whether passwords were in the package.
struct LanServedEventArgs {
    LanPeerInfo peer;
    bool passwordsSent = false;

    bool operator==(const LanServedEventArgs&) const = default;
};

struct LanExportOptions {
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<ICredentialStore> credentials;
    // A fresh copy of the 32-byte sync key, or nothing when it is not available; every
    // copy handed out is wiped by the export.
    std::function<std::optional<QByteArray>()> syncKey;
    QString platform;
    QString homeDirectory;
    QString appVersion;
    QString deviceName;
    std::shared_ptr<LanPeerStore> peers;
    LanTimeouts timeouts;
    ITimeProvider* time = nullptr;
    TransferLog* log = nullptr;
    // Called once after every completed serving, on the serving's thread.
    std::function<void(const LanServedEventArgs&)> served;
};

// Answers a "sync_request" of a paired computer with this computer's settings package for
// the categories both sides want, with the saved connection passwords only when the
// pairing shares them. One serving at a time for the whole server, and each computer at
// most once per PullInterval, so a peer cannot keep the settings lock or the keychain
// busy. The package is built in memory on a worker thread the serving can stop waiting
// for; the sync key copies and the package bytes are wiped on every way out, also when
// the worker finishes after the serving has given up on it.
class LanExport {
public:
    // Holding a slot is holding the one serving the export allows.
    class Slot {
    public:
        ~Slot() { dispose(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        void dispose();

    private:
        friend class LanExport;
        explicit Slot(LanExport* owner) : owner_(owner) {}
        LanExport* owner_;
        std::atomic<bool> released_{false};
    };

    struct Request {
        // The categories asked for that this program knows.
        QSet<SyncCategory> want;
        // The requester's cleaned device name, when sent.
        std::optional<QString> deviceName;
        // The requester's own server port; 0 when not sent.
        int port = 0;

        bool operator==(const Request&) const = default;
    };

    // A missing time source or log is an argument error naming "options".
    explicit LanExport(LanExportOptions options);
    ~LanExport();
    LanExport(const LanExport&) = delete;
    LanExport& operator=(const LanExport&) = delete;

    const LanExportOptions& options() const { return options_; }

    // A slot, or nothing while another serving runs or when this computer was let in
    // less than PullInterval ago. A refusal because of another serving does not count
    // as a pull. peerKey is the lower-case hexadecimal key.
    std::unique_ptr<Slot> tryBegin(const QString& peerKey);
    // Serves one "sync_request"; always disposes the connection before it returns. Timeouts
    // and broken connections while answering end the serving quietly (logged);
    // cancellation and other failures reach the caller.
    void serve(const std::shared_ptr<LanConnection>& connection, const LanPeer& peer,
               const LanMessage& request, const CancellationToken& token);

    // LanProtocolException for a malformed "want", "name" or "port".
    static Request parse(const LanMessage& message);
    static QString passwordsWireValue(LanPasswordsStatus status);
    static std::optional<LanPasswordsStatus> passwordsStatusOf(const QString& token);

    static constexpr qsizetype packageLimit = 0x1000000;

private:
    struct Result {
        QByteArray package;
        LanPasswordsStatus passwords = LanPasswordsStatus::None;
        int skipped = 0;
        std::optional<LanError> error;
    };

    Result exportPackage(const QSet<SyncCategory>& want, const LanPeer& peer, const QByteArray& key,
                         const QString& shortKey, const CancellationToken& token);
    void remember(const LanPeer& peer, const LanConnection& connection, const Request& request,
                  const QString& shortKey);
    void log(const QString& line) const;

    LanExportOptions options_;
    // Peer keys that differ only in letter case are one computer.
    IntervalLimiter<QString, CaseInsensitiveKeyHash, CaseInsensitiveKeyEqual> pulls_;
    std::atomic<int> busy_{0};
};

} // namespace qb
