#pragma once

#include "core/CancellationToken.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qb {

// One item of a service as a listing shows it, without reading its secret.
struct CredentialInfo {
    QString account;
    // The item's last change, in UTC; invalid when the store keeps no time.
    QDateTime modified;

    bool operator==(const CredentialInfo&) const = default;
};

// Secrets addressed by service and account, kept by the system's keychain. Every
// call blocks (the keychain may ask the user), so callers run them off the UI
// thread; the token only keeps a call from starting. A missing item is never an
// error. Store failures are CredentialStoreException.
class ICredentialStore {
public:
    virtual ~ICredentialStore() = default;

    virtual std::optional<QString> getPassword(const QString& service, const QString& account,
                                               const CancellationToken& token) = 0;
    // Creates or replaces the item's secret; an empty password is stored as empty.
    virtual void setPassword(const QString& service, const QString& account, const QString& password,
                             const CancellationToken& token) = 0;
    virtual void deletePassword(const QString& service, const QString& account, const CancellationToken& token) = 0;
};

class ICredentialListing {
public:
    virtual ~ICredentialListing() = default;

    virtual QList<CredentialInfo> list(const QString& service, const CancellationToken& token) = 0;
};

} // namespace qb
