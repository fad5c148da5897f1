#pragma once

#include <QString>
#include <memory>

namespace qb {

class ICredentialStore;

class CredentialStores {
public:
    // The system's keychain: the Secret Service (through libsecret) on Linux.
    static std::shared_ptr<ICredentialStore> createDefault();

    // Empty service or account are argument errors naming "service" or "account".
    static void validateKey(const QString& service, const QString& account);
    static void validateService(const QString& service);
};

} // namespace qb
