/*
 * Keeps secrets in a two-level map, service first and account second. Each method holds the one
 * mutex for its whole run and returns copies, so no caller keeps a reference into the map.
 */
#include "app/services/InMemoryCredentialStore.h"

#include <QMutexLocker>

namespace qb {

std::optional<QString> InMemoryCredentialStore::read(const QString& service, const QString& account) {
    QMutexLocker lock(&mutex_);
    const auto serviceIt = items_.constFind(service);
    if (serviceIt == items_.constEnd())
        return std::nullopt;
    const auto it = serviceIt->constFind(account);
    if (it == serviceIt->constEnd())
        return std::nullopt;
    return *it;
}

void InMemoryCredentialStore::write(const QString& service, const QString& account, const QString& secret) {
    QMutexLocker lock(&mutex_);
    items_[service].insert(account, secret);
}

bool InMemoryCredentialStore::remove(const QString& service, const QString& account) {
    QMutexLocker lock(&mutex_);
    // Looked up with find, as operator[] would add an empty entry for an unknown service.
    auto serviceIt = items_.find(service);
    return serviceIt != items_.end() && serviceIt->remove(account) > 0;
}

QStringList InMemoryCredentialStore::accounts(const QString& service) {
    QMutexLocker lock(&mutex_);
    // An unknown service yields an empty map and so an empty list.
    QStringList names = items_.value(service).keys();
    names.sort();
    return names;
}

} // namespace qb
