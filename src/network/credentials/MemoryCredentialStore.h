#pragma once

#include "network/credentials/ICredentialStore.h"

#include <QMutex>
#include <QVector>

namespace qb {

// A credential store that lives only as long as the process: for tests, and for a
// session where no keychain should be touched. It can be made to fail like a
// missing keychain.
class MemoryCredentialStore : public ICredentialStore, public ICredentialListing {
public:
    std::optional<QString> getPassword(const QString& service, const QString& account,
                                       const CancellationToken& token) override;
    void setPassword(const QString& service, const QString& account, const QString& password,
                     const CancellationToken& token) override;
    void deletePassword(const QString& service, const QString& account, const CancellationToken& token) override;
    QList<CredentialInfo> list(const QString& service, const CancellationToken& token) override;

    // From now on every operation fails with CredentialStoreException.
    void setUnavailable(bool unavailable);
    // Counts the reads of secrets (not listings), to show which paths read none.
    int passwordReads() const;

private:
    struct Item {
        QString service;
        QString account;
        QString password;
        QDateTime modified;
    };
    void checkAvailable() const;
    qsizetype find(const QString& service, const QString& account) const;

    mutable QMutex mutex_;
    QVector<Item> items_;
    bool unavailable_ = false;
    int reads_ = 0;
    qint64 clock_ = 0;
};

} // namespace qb
