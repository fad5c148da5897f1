#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qb::test {

// Runs tests/support/qbsync_peer.py, a reader and writer of settings package files and
// TOML written from their layouts alone, with python3. Fails the calling test (through
// ok) when the script fails; gives its standard output.
struct SyncPeerResult {
    bool ok = false;
    QByteArray output;
    QString error;
};
SyncPeerResult runSyncPeer(const QStringList& arguments);

} // namespace qb::test
