#pragma once

#include "core/CancellationToken.h"
#include "core/sync/SyncCategory.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/lan/ILanService.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanFileRoot.h"
#include "network/lan/LanPeerInfo.h"
#include "network/lan/LanServiceStatus.h"
#include "network/lan/LanTimeouts.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class ICredentialStore;
class ILanNetwork;
class ILanPairingMode;
class ITimeProvider;
class LanFileSystem;
class LanServiceCore;
class SettingsStore;
class TransferLog;

// How the LAN service is set up. The application fills the first five members; the rest
// keep their defaults outside tests.
struct LanServiceOptions {
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<ICredentialStore> credentials;
    QString appVersion;
    // Holds the pairing file and the service's lock file.
    QString dataDirectory;
    // Shown to other computers; cleaned again by the service.
    QString deviceName = defaultDeviceName();
    QString platform = defaultPlatform();
    QString homeDirectory = defaultHomeDirectory();
    std::optional<LanAddress> bindAddress = LanAddress::ipv4(0);
    QList<int> tcpPorts = defaultTcpPorts();
    int discoveryPort = 28217;
    std::shared_ptr<ILanNetwork> network = defaultNetwork();
    ITimeProvider* time = defaultTime();
    LanTimeouts timeouts;
    // None: the process-wide transfer log.
    TransferLog* log = nullptr;
    std::function<QList<LanFileRoot>()> fileRoots = &LanFileRoot::localDrives;

    static QString defaultDeviceName();
    static QString defaultPlatform();
    static QString defaultHomeDirectory();
    static QList<int> defaultTcpPorts();
    static std::shared_ptr<ILanNetwork> defaultNetwork();
    static ITimeProvider* defaultTime();

    // Argument errors in a fixed order, the first one found: a missing member names it
    // ("options.Store", ...), bad ports, platform or bind address name "options".
    void validate() const;
};

// The one facade of the LAN features in a process: pairing, serving settings and files
// to paired computers, pulling settings from them. It runs only while computers are
// paired or the pairing window is open, and only in one process of the user (a lock
// file). Operations that change it pass one at a time through a one-slot gate; they
// block their caller, so call them off the UI thread. Status and peers may be read from
// any thread at any time. Notifications come on worker threads.
class LanService final : public ILanService {
public:
    // Checks the options; starts nothing.
    explicit LanService(LanServiceOptions options);
    // Stops, waiting at most twice StopWait.
    ~LanService() override;
    LanService(const LanService&) = delete;
    LanService& operator=(const LanService&) = delete;

    // The letters, digits, "+", "-" and "." of the version, at most 32; "0" when none.
    static QString wireVersion(const QString& appVersion);

    LanServiceStatus status() const override;
    // The paired computers in the store's order; empty while stopped.
    QList<LanPeerInfo> peers() const override;

    // Something a view shows may have changed (status, peers, pairing window).
    int connectChanged(std::function<void()> handler) override;
    void disconnectChanged(int id) override;
    // Settings were served to a paired computer.
    int connectServed(std::function<void(const LanServedEventArgs&)> handler) override;
    void disconnectServed(int id) override;

    // Called once when the first window opens: starts when computers are paired and
    // keeps retrying every 30 s while the service is stopped.
    void startIfPaired(const CancellationToken& token = {}) override;
    // Opens the pairing window, starting the service with a fresh identity in memory
    // when nothing is paired yet. LanSyncException PairingAlreadyOpen, NotOwner, Broken,
    // NewerFile, KeyUnavailable, PortsBusy or Unknown.
    std::shared_ptr<ILanPairingMode> enterPairingMode(const CancellationToken& token = {}) override;
    void setSharePasswords(const QString& peerKey, bool share, const CancellationToken& token = {}) override;
    void setServing(bool serving, const CancellationToken& token = {}) override;
    void removePeer(const QString& peerKey, const CancellationToken& token = {}) override;
    // Also the way out of a damaged or newer pairing file: deletes it.
    void removeAll(const CancellationToken& token = {}) override;
    void retry(const CancellationToken& token = {}) override;
    // Records passwords an import wrote to the keychain in the sealed cache the export
    // reads. Failures are logged, never raised.
    void rememberPasswords(const ConnectionPasswords::Changes& written,
                           const CancellationToken& token = {}) override;
    // Writes share_files and switches file sharing; switching it off ends running file
    // requests of paired computers. Storage when the setting did not read back.
    void setFileSharing(bool share, const CancellationToken& token = {}) override;
    // The files of a paired computer; nothing is contacted until it is used.
    std::shared_ptr<LanFileSystem> createFileSystem(const LanPeerInfo& peer) override;
    LanFetchResult fetch(const QString& peerKey, const QSet<SyncCategory>& want,
                         const std::function<void(LanFetchStage)>& progress,
                         const CancellationToken& token = {}) override;

    // The pairing window's closing; runs also while disposal proceeds.
    void leavePairing(const ILanPairingMode* window);

    // Stops the service; blocks at most twice StopWait. Only the first call does anything.
    void dispose() override;

private:
    // What the service keeps and the parts that act on it (LanServiceCore.h).
    std::shared_ptr<LanServiceCore> core_;
};

} // namespace qb
