/*
 * Keeps credentials in a plain list behind one mutex. Each store operation takes the same path:
 * check the arguments, honour the token, lock, check the availability switch, then search or
 * change the list. Bad arguments and cancellation are therefore reported even while the store is
 * unavailable, and without waiting for the lock.
 */
#include "network/credentials/MemoryCredentialStore.h"

#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/CredentialStores.h"

namespace qb {

// Reads unavailable_ without locking, so the caller must hold mutex_; locking here again would
// deadlock, as QMutex is not recursive.
void MemoryCredentialStore::checkAvailable() const {
    if (unavailable_)
        throw CredentialStoreException(QStringLiteral("The keychain is not available."));
}

// Needs mutex_ held, and the index is good only until it is released. setPassword replaces a match
// in place, so a pair occurs at most once and the first hit is the only one.
qsizetype MemoryCredentialStore::find(const QString& service, const QString& account) const {
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (items_[i].service == service && items_[i].account == account)
            return i;
    }
    return -1;
}

std::optional<QString> MemoryCredentialStore::getPassword(const QString& service, const QString& account,
                                                          const CancellationToken& token) {
    CredentialStores::validateKey(service, account);
    token.throwIfCancelled();
    QMutexLocker lock(&mutex_);
    checkAvailable();
    // Counted before the search: a read that finds no item counts, one refused as unavailable does
    // not.
    ++reads_;
    const auto index = find(service, account);
    if (index < 0)
        return std::nullopt;
    return items_[index].password;
}

void MemoryCredentialStore::setPassword(const QString& service, const QString& account, const QString& password,
                                        const CancellationToken& token) {
    CredentialStores::validateKey(service, account);
    token.throwIfCancelled();
    QMutexLocker lock(&mutex_);
    checkAvailable();
    // A strictly increasing clock, so that every write changes the item's time as a
    // keychain does, even within one millisecond.
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + ++clock_, Qt::UTC);
    const auto index = find(service, account);
    if (index < 0)
        items_.append({service, account, password, modified});
    else
        items_[index] = {service, account, password, modified};
}

void MemoryCredentialStore::deletePassword(const QString& service, const QString& account,
                                           const CancellationToken& token) {
    CredentialStores::validateKey(service, account);
    token.throwIfCancelled();
    QMutexLocker lock(&mutex_);
    checkAvailable();
    const auto index = find(service, account);
    if (index >= 0)
        items_.removeAt(index);
}

QList<CredentialInfo> MemoryCredentialStore::list(const QString& service, const CancellationToken& token) {
    CredentialStores::validateService(service);
    token.throwIfCancelled();
    QMutexLocker lock(&mutex_);
    checkAvailable();
    QList<CredentialInfo> result;
    for (const auto& item : items_) {
        if (item.service == service)
            result.append({item.account, item.modified});
    }
    return result;
}

// The items are kept, so passing false makes them readable again.
void MemoryCredentialStore::setUnavailable(bool unavailable) {
    QMutexLocker lock(&mutex_);
    unavailable_ = unavailable;
}

int MemoryCredentialStore::passwordReads() const {
    QMutexLocker lock(&mutex_);
    return reads_;
}

} // namespace qb
