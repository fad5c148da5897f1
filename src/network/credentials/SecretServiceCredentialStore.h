#pragma once

#include "network/credentials/ICredentialStore.h"

namespace qb {

// The freedesktop Secret Service (gnome-keyring, KWallet) through libsecret: one
// item per {service, account}, so `secret-tool lookup service S account A` finds
// what the program stored. Listing reads attributes and times only, never a secret,
// so it never makes the keyring ask the user to unlock an item's data.
class SecretServiceCredentialStore : public ICredentialStore, public ICredentialListing {
public:
    std::optional<QString> getPassword(const QString& service, const QString& account,
                                       const CancellationToken& token) override;
    void setPassword(const QString& service, const QString& account, const QString& password,
                     const CancellationToken& token) override;
    void deletePassword(const QString& service, const QString& account, const CancellationToken& token) override;
    QList<CredentialInfo> list(const QString& service, const CancellationToken& token) override;

    // Forgets the process's connection to the Secret Service, so that the next call
    // connects anew (to whatever session bus the environment names then).
    static void disconnectService();
};

} // namespace qb
