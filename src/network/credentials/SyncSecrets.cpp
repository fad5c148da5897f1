/*
 * Supplies the sync with its key and the connection passwords while asking the keychain for as few
 * secrets as possible. The key is itself a keychain item and also seals the password cache. A
 * listing gives each item's change time, and a cached password is used only when its time matches.
 * One reader falls back to the keychain for the rest and refreshes the cache; the other only
 * lists, under a time budget, and reports the rest as unreadable. After passwords were written,
 * remember brings the cache up to date.
 */
#include "network/credentials/SyncSecrets.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/filesystems/FileSystemException.h"
#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/SyncPasswordCache.h"

#include <QHash>
#include <QSet>

#include <openssl/rand.h>

#include <future>
#include <thread>

namespace qb {

namespace {

const QString syncService = QStringLiteral("QuillBarrow Sync");
const QString keyAccount = QStringLiteral("fingerprint-key");
constexpr int keySize = 32;

// Accepts only strict Base64 that yields exactly keySize bytes; 32 bytes are written as 44
// characters. A decoding error leaves decoded empty, so the one size check refuses both bad text
// and a wrong length.
std::optional<QByteArray> decodeKey(const QString& text) {
    QByteArray decoded;
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (result)
        decoded = result.decoded;
    if (decoded.size() == keySize)
        return decoded;
    decoded.fill('\0');
    return std::nullopt;
}

// Keeps the first occurrence and the order: "b", "", "a", "b" becomes "b", "a". Empty names must
// go because the stores reject them with an ArgumentException, which the read loop does not catch.
QStringList distinctNames(const QStringList& names) {
    QStringList result;
    QSet<QString> seen;
    for (const auto& name : names) {
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        result.append(name);
    }
    return result;
}

QHash<QString, qint64> listModified(const ConnectionPasswords& passwords, const CancellationToken& token) {
    // Listing is a separate interface that a store need not have. Its absence is thrown as a store
    // failure, so callers handle it like a listing that failed.
    auto* listing = dynamic_cast<ICredentialListing*>(passwords.store().get());
    if (!listing)
        throw CredentialStoreException(QStringLiteral("The keychain cannot list its items."));
    QHash<QString, qint64> modified;
    for (const auto& info : listing->list(passwords.service(), token))
        modified.insert(info.account, SyncPasswordCache::ticksOf(info.modified));
    return modified;
}

// File-system trouble only leaves the cache unsaved.
void saveQuietly(SyncPasswordCache& cache, const QString& directory, const QByteArray& key,
                 const CancellationToken& token) {
    if (!cache.isChanged())
        return;
    // Cancellation is not swallowed: it leaves this function even though file errors do not.
    token.throwIfCancelled();
    try {
        cache.save(directory, key);
    } catch (const FileSystemException&) {
        // The cache only spares keychain reads; it is rebuilt next time.
    }
}

void requireDirectory(const QString& directory) {
    if (directory.isEmpty())
        throw ArgumentException(QStringLiteral("cacheDirectory"), QStringLiteral("The cache directory must be given."));
}

void requireKey(const QByteArray& key) {
    if (key.isEmpty())
        throw ArgumentNullException(QStringLiteral("key"));
}

} // namespace

// A missing item and an undecodable one both lead to a new key that replaces the old text. A store
// failure during the read is thrown before that point, so a locked keychain never causes a good
// key to be overwritten.
QByteArray SyncSecrets::getOrCreateFingerprintKey(ICredentialStore* store, const CancellationToken& token) {
    if (!store)
        throw ArgumentNullException(QStringLiteral("store"));
    if (const auto text = store->getPassword(syncService, keyAccount, token)) {
        if (auto key = decodeKey(*text))
            return *key;
    }
    QByteArray key(keySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), keySize) != 1)
        throw CredentialStoreException(QStringLiteral("The system's random source failed."));
    // Stored before it is returned: if the write fails, the caller gets the exception and not a
    // key that nobody can read back.
    store->setPassword(syncService, keyAccount, QString::fromLatin1(key.toBase64()), token);
    return key;
}

// Writes nothing. No value means just that the item is missing; text that is not a key is an error
// here, where getOrCreateFingerprintKey would replace it.
std::optional<QByteArray> SyncSecrets::tryGetFingerprintKey(ICredentialStore* store, const CancellationToken& token) {
    if (!store)
        throw ArgumentNullException(QStringLiteral("store"));
    const auto text = store->getPassword(syncService, keyAccount, token);
    if (!text)
        return std::nullopt;
    if (auto key = decodeKey(*text))
        return key;
    throw CredentialStoreException(Loc::tr(QStringLiteral("error.keychain_sync_key_unreadable")));
}

SyncKeychainPasswords SyncSecrets::readPasswords(const ConnectionPasswords& passwords,
                                                 const QStringList& connectionNames, const QString& cacheDirectory,
                                                 const CancellationToken& token) {
    const QStringList names = distinctNames(connectionNames);
    SyncKeychainPasswords result;
    // A failure here ends the whole call, since the cache cannot be opened without the key; later
    // failures concern single names and are collected in unreadable.
    result.key = getOrCreateFingerprintKey(passwords.store().get(), token);

    std::optional<QHash<QString, qint64>> listed;
    std::optional<SyncPasswordCache> cache;
    if (!cacheDirectory.isEmpty()) {
        try {
            listed = listModified(passwords, token);
        } catch (const CredentialStoreException&) {
            // Without the list every password is read from the keychain, which is slower only.
        }
        // Without change times no cached entry can be checked, so the cache is not even loaded.
        if (listed)
            cache = SyncPasswordCache::load(cacheDirectory, result.key);
    }

    for (const auto& name : names) {
        token.throwIfCancelled();
        if (cache) {
            const auto item = listed->constFind(name);
            // No item means no password, which is an ordinary result: the name goes into neither
            // passwords nor unreadable, and its old entry is dropped.
            if (item == listed->cend()) {
                cache->remove(name);
                continue;
            }
            if (const auto known = cache->tryGet(name, *item)) {
                // A cached empty password is a hit as well; the name is left out of the result
                // without asking the keychain again.
                if (!known->isEmpty())
                    result.passwords.insert(name, *known);
                continue;
            }
        }
        try {
            const QString password =
                passwords.store()->getPassword(passwords.service(), name, token).value_or(QString());
            if (!password.isEmpty())
                result.passwords.insert(name, password);
            // The time comes from the listing made before the read. If the item changes in
            // between, the entry carries the older time, misses at the next listing and is read
            // again.
            if (cache)
                cache->set(name, password, listed->value(name));
        } catch (const CredentialStoreException&) {
            result.unreadable.append(name);
        }
    }
    if (cache) {
        // Drops the entries of every name not passed in, so callers should give all connections; a
        // partial list costs the others their cached passwords.
        cache->retainOnly(names);
        saveQuietly(*cache, cacheDirectory, result.key, token);
    }
    return result;
}

// The worker lists and consults the cache but never calls getPassword. A name whose item exists
// without a matching entry is reported as unreadable; a name without an item is left out.
SyncKeychainPasswords SyncSecrets::readPasswordsWithoutPrompts(const ConnectionPasswords& passwords,
                                                               const QStringList& connectionNames,
                                                               const QString& cacheDirectory, const QByteArray& key,
                                                               std::chrono::milliseconds budget,
                                                               const CancellationToken& token) {
    requireDirectory(cacheDirectory);
    requireKey(key);
    if (budget <= std::chrono::milliseconds::zero()) {
        throw ArgumentOutOfRangeException(QStringLiteral("budget"), QString::number(budget.count()),
                                          QStringLiteral("Czas na odczyt musi być dodatni."));
    }
    const QStringList names = distinctNames(connectionNames);
    token.throwIfCancelled();

    // The worker's token is cancelled by the caller's token or by the budget, whichever comes
    // first.
    CancellationSource limit = CancellationSource::createLinked({token});
    if (budget != infiniteBudget)
        limit.cancelAfter(budget);

    // The worker owns copies of everything it touches: when the budget ends first it
    // goes on in the background after this call has returned.
    auto work = std::make_shared<std::packaged_task<SyncKeychainPasswords()>>(
        [passwords, names, cacheDirectory, key, workToken = limit.token()] {
            SyncKeychainPasswords result;
            result.key = key;
            // An exception from here is kept by the packaged task and rethrown by future.get() on
            // the calling thread.
            const auto listed = listModified(passwords, workToken);
            const auto cache = SyncPasswordCache::load(cacheDirectory, key);
            for (const auto& name : names) {
                const auto item = listed.constFind(name);
                if (item == listed.cend())
                    continue;
                if (const auto known = cache.tryGet(name, *item)) {
                    if (!known->isEmpty())
                        result.passwords.insert(name, *known);
                } else {
                    result.unreadable.append(name);
                }
            }
            return result;
        });
    std::future<SyncKeychainPasswords> future = work->get_future();
    // Detached because a join would wait for a blocked keychain call, whatever the budget. The
    // thread holds its own share of the task and its own copy of limit.
    std::thread([work, limit] { (*work)(); }).detach();

    // The infinite budget gets the latest time point directly, as adding a huge duration to the
    // clock could overflow.
    const auto deadline = budget == infiniteBudget ? std::chrono::steady_clock::time_point::max()
                                                   : std::chrono::steady_clock::now() + budget;
    // Waits in steps of 20 ms to notice cancellation and the deadline. With a budget of 50 ms the
    // checks fall near 20, 40 and 60 ms, so the timeout is thrown at about 60; a result ready by
    // then still wins.
    while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        token.throwIfCancelled();
        if (std::chrono::steady_clock::now() >= deadline)
            throw CredentialStoreException(Loc::tr(QStringLiteral("error.keychain_timeout")));
    }
    try {
        return future.get();
    } catch (const OperationCanceled&) {
        // The worker may have been stopped by either cause. If the caller cancelled, this throws
        // the cancellation; otherwise the budget ran out and a timeout is reported.
        token.throwIfCancelled();
        throw CredentialStoreException(Loc::tr(QStringLiteral("error.keychain_timeout")));
    }
}

void SyncSecrets::remember(const ConnectionPasswords& passwords, const ConnectionPasswords::Changes& written,
                           const QString& cacheDirectory, const QByteArray& key, const CancellationToken& token) {
    requireDirectory(cacheDirectory);
    requireKey(key);
    if (written.isEmpty())
        return;
    QHash<QString, qint64> listed;
    try {
        // Listed after the passwords were written, so the times are those of the new secrets.
        listed = listModified(passwords, token);
    } catch (const CredentialStoreException&) {
        // The cache file stays as it was; entries of rewritten items then miss by their time.
        return;
    }
    auto cache = SyncPasswordCache::load(cacheDirectory, key);
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const auto item = listed.constFind(it.key());
        // Needs both a written password and a listed item. With "a" written and "b" removed, "a"
        // is stored with its new time and "b" is dropped; names outside written keep their
        // entries.
        if (it.value() && item != listed.cend())
            cache.set(it.key(), *it.value(), *item);
        else
            cache.remove(it.key());
    }
    saveQuietly(cache, cacheDirectory, key, token);
}

} // namespace qb
