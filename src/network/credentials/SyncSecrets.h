#pragma once

#include "network/credentials/ConnectionPasswords.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <chrono>

namespace qb {

struct SyncKeychainPasswords {
    QMap<QString, QString> passwords; // name -> non-empty password
    QByteArray key;                   // the 32-byte sync key used
    QStringList unreadable;           // in the order met

    bool operator==(const SyncKeychainPasswords&) const = default;
};

// The sync key (service "QuillBarrow Sync", account "fingerprint-key", 32 random
// bytes as Base64) and the connection passwords that settings packages and paired
// computers carry. The key never falls back to a file: without a working keychain
// these calls fail with CredentialStoreException. All calls block.
class SyncSecrets {
public:
    static constexpr std::chrono::milliseconds infiniteBudget = std::chrono::milliseconds::max();

    static QByteArray getOrCreateFingerprintKey(ICredentialStore* store, const CancellationToken& token);
    static std::optional<QByteArray> tryGetFingerprintKey(ICredentialStore* store, const CancellationToken& token);

    // May make the keychain ask the user; refreshes the cache in cacheDirectory (none when empty).
    static SyncKeychainPasswords readPasswords(const ConnectionPasswords& passwords, const QStringList& connectionNames,
                                               const QString& cacheDirectory, const CancellationToken& token);
    // Never reads a secret from the keychain: only a listing and the sealed cache,
    // within the time budget (infiniteBudget for none).
    static SyncKeychainPasswords readPasswordsWithoutPrompts(const ConnectionPasswords& passwords,
                                                             const QStringList& connectionNames,
                                                             const QString& cacheDirectory, const QByteArray& key,
                                                             std::chrono::milliseconds budget,
                                                             const CancellationToken& token);
    // Records passwords just written to the keychain (nothing = the item was removed).
    static void remember(const ConnectionPasswords& passwords, const ConnectionPasswords::Changes& written,
                         const QString& cacheDirectory, const QByteArray& key, const CancellationToken& token);
};

} // namespace qb
