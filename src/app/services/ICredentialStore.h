#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// Secrets (saved-connection passwords, the sync key) kept by the system's keychain,
// one item per service and account. Implementations are safe to call from any thread.
class ICredentialStore {
public:
    virtual ~ICredentialStore() = default;
    virtual std::optional<QString> read(const QString& service, const QString& account) = 0;
    virtual void write(const QString& service, const QString& account, const QString& secret) = 0;
    // True when an item was removed.
    virtual bool remove(const QString& service, const QString& account) = 0;
    virtual QStringList accounts(const QString& service) = 0;
};

} // namespace qb
