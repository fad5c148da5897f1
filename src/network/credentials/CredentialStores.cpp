/*
 * Chooses the keychain used behind the store interface and holds the argument checks both stores
 * run first, so that an empty service or account shows up as an argument error and not as a store
 * failure.
 */
#include "network/credentials/CredentialStores.h"

#include "core/Exception.h"
#include "network/credentials/SecretServiceCredentialStore.h"

namespace qb {

std::shared_ptr<ICredentialStore> CredentialStores::createDefault() {
    return std::make_shared<SecretServiceCredentialStore>();
}

void CredentialStores::validateService(const QString& service) {
    if (service.isEmpty())
        throw ArgumentException(QStringLiteral("service"), QStringLiteral("The service must not be empty."));
}

void CredentialStores::validateKey(const QString& service, const QString& account) {
    validateService(service);
    if (account.isEmpty())
        throw ArgumentException(QStringLiteral("account"), QStringLiteral("The account must not be empty."));
}

} // namespace qb
