#pragma once

#include "core/Exception.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace qb {

// A failure of the updater: a feed or package that does not verify, a refused
// address, an install that could not finish. The message is what the user sees.
class UpdateException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("UpdateException"); }
};

// One release a channel's feed lists.
struct ReleaseFeedEntry {
    QString version; // normalised
    QString file;    // a plain file name beside the feed
    qint64 size = 0;
    QByteArray sha256; // 32 bytes
    bool operator==(const ReleaseFeedEntry&) const = default;
};

// The channel's releases.json and its detached Ed25519 signature. The digests in the
// feed are only worth what the signature is: nothing of the feed is read before the
// signature verified against the public key built into the program, so a replaced
// feed address or a changed feed cannot make the program run other code.
//
//   {"channel": "linux-x64",
//    "releases": [{"version": "1.2.0", "file": "quillbarrow-1.2.0-linux-x64.tar.xz",
//                  "size": 1234, "sha256": "<64 hex digits>"}]}
class ReleaseFeed {
public:
    // Throws UpdateException unless signature is a valid Ed25519 signature of data
    // under the PEM public key.
    static void verifySignature(const QByteArray& data, const QByteArray& signature,
                                const QByteArray& publicKeyPem);
    // The releases of a verified feed. A feed for another channel, a malformed feed,
    // or a release with a file name that is not a plain name, a bad size or digest
    // throws UpdateException.
    static QList<ReleaseFeedEntry> parse(const QByteArray& json, const QString& channel);
    // The newest release strictly newer than current; none when there is none.
    static std::optional<ReleaseFeedEntry> newest(const QList<ReleaseFeedEntry>& releases,
                                                  const QString& current);
    // A name without separators, NUL, or a "." / ".." of its own.
    static bool isPlainFileName(const QString& name);
};

} // namespace qb
