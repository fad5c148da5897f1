#pragma once

#include "network/lan/ILanFilesServer.h"
#include "network/lan/LanFileRoot.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace qb {

class LanPeerStore;
class LocalFileSystem;
class TransferLog;

// The file server behind "file_request": a paired computer lists, reads and changes the
// files under this computer's shared roots while file sharing is on. Every request is
// authorized on its own (peer still paired, sharing still on) when it starts, before
// every listed entry and every data frame, and once more when a write completes; the
// sharing token stops requests in flight when sharing is switched off. A shared path is
// "/" + root id + names, each name checked on its own, so no path leaves its root by
// text. Failures reach the peer as "file_error" with a kind and the sharing switch
// only; nothing of the local message travels. Holds no state between requests.
class LanFilesServer final : public ILanFilesServer {
public:
    struct Options {
        // Asked once per request, so drives that come and go are seen at the next one.
        std::function<QList<LanFileRoot>()> roots = &LanFileRoot::localDrives;
        std::function<bool()> sharing;
        // Cancelled (and replaced) when sharing is switched off.
        std::function<CancellationToken()> sharingToken;
        std::shared_ptr<LanPeerStore> peers;
        std::shared_ptr<LocalFileSystem> files;
        // None: nothing is logged.
        TransferLog* log = nullptr;
    };

    // A missing sharing switch, store or file system is an argument error naming it.
    explicit LanFilesServer(Options options);

    void serve(const std::shared_ptr<LanConnection>& connection, const LanMessage& request,
               const CancellationToken& token) override;

    // The local path of a shared path, or FileSystemException AccessDenied with path:
    // "Nieprawidłowa ścieżka." for anything but "/" and names that are neither empty, "."
    // nor "..", without NUL or "\"; "Nieznany albo chroniony korzeń." for an unknown
    // root and for a root itself when mutating.
    static QString resolve(const QString& path, const QList<LanFileRoot>& roots, bool mutating);
    static void done(LanConnection& connection, const CancellationToken& token);

private:
    class Request;

    const Options options_;
};

} // namespace qb
