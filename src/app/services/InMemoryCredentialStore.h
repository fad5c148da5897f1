#pragma once

#include "app/services/ICredentialStore.h"

#include <QHash>
#include <QMutex>

namespace qb {

// Credentials that live only as long as the process: the store of tests, and the
// program's store until the keychain-backed one is built. Nothing is written to disk.
class InMemoryCredentialStore final : public ICredentialStore {
public:
    std::optional<QString> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QString& secret) override;
    bool remove(const QString& service, const QString& account) override;
    QStringList accounts(const QString& service) override;

private:
    QMutex mutex_;
    QHash<QString, QHash<QString, QString>> items_;
};

} // namespace qb
