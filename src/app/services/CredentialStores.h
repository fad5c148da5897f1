#pragma once

#include "app/services/ICredentialStore.h"

#include <memory>

namespace qb {

class CredentialStores {
public:
    // The program's credential store. For now an in-memory one: passwords asked for
    // in a session are kept until the process ends and never stored in clear text.
    static std::shared_ptr<ICredentialStore> createDefault();
};

} // namespace qb
