/*
 * Each call makes a separate in-memory store, so share the returned pointer.
 */
#include "app/services/CredentialStores.h"

#include "app/services/InMemoryCredentialStore.h"

namespace qb {

std::shared_ptr<ICredentialStore> CredentialStores::createDefault() {
    return std::make_shared<InMemoryCredentialStore>();
}

} // namespace qb
