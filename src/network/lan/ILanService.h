#pragma once

#include "core/CancellationToken.h"
#include "core/sync/SyncCategory.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanFetch.h"
#include "network/lan/LanPeerInfo.h"
#include "network/lan/LanServiceStatus.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class ILanPairingMode;
class LanFileSystem;

// What the windows use of the process's LAN service. One per process, owned by the
// application; every call may block, so windows make them on worker threads, and the
// notifications come on worker threads. Disposal may come from any thread, more than once.
class ILanService {
public:
    virtual ~ILanService() = default;
    // Starts when computers are paired (and keeps retrying while stopped); the outcome
    // is in status().
    virtual void startIfPaired(const CancellationToken& token) = 0;
    virtual LanServiceStatus status() const = 0;
    // The paired computers; empty while the service does not run.
    virtual QList<LanPeerInfo> peers() const = 0;
    virtual int connectChanged(std::function<void()> handler) = 0;
    virtual void disconnectChanged(int id) = 0;
    virtual int connectServed(std::function<void(const LanServedEventArgs&)> handler) = 0;
    virtual void disconnectServed(int id) = 0;
    // Brings the sealed cache of server passwords that paired computers may receive up
    // to date: name -> the password now stored, or nothing when it was removed.
    virtual void rememberPasswords(const QMap<QString, std::optional<QString>>& changes,
                                   const CancellationToken& token) = 0;
    // Writes share_files and switches file sharing; LanSyncException Storage when the
    // setting did not read back.
    virtual void setFileSharing(bool share, const CancellationToken& token) = 0;
    // The files of a paired computer; nothing is contacted until it is used.
    virtual std::shared_ptr<LanFileSystem> createFileSystem(const LanPeerInfo& peer) = 0;
    // Opens the pairing window, starting with a fresh identity in memory when nothing is
    // paired yet. LanSyncException PairingAlreadyOpen, NotOwner, Broken, NewerFile,
    // KeyUnavailable, PortsBusy or Unknown.
    virtual std::shared_ptr<ILanPairingMode> enterPairingMode(const CancellationToken& token) = 0;
    virtual void setSharePasswords(const QString& peerKey, bool share, const CancellationToken& token) = 0;
    virtual void setServing(bool serving, const CancellationToken& token) = 0;
    virtual void removePeer(const QString& peerKey, const CancellationToken& token) = 0;
    // Also the way out of a damaged or newer pairing file: deletes it.
    virtual void removeAll(const CancellationToken& token) = 0;
    virtual void retry(const CancellationToken& token) = 0;
    // Pulls the settings of the wanted categories from a paired computer (peerKey: its
    // lower-case hexadecimal key). One pull per process (AlreadyRunning); failures are
    // LanSyncException, or OperationCanceled when the token was cancelled. The stages
    // are reported from worker threads.
    virtual LanFetchResult fetch(const QString& peerKey, const QSet<SyncCategory>& want,
                                 const std::function<void(LanFetchStage)>& progress,
                                 const CancellationToken& token) = 0;
    virtual void dispose() = 0;
};

} // namespace qb
