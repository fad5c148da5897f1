#pragma once

#include <QString>

namespace qb {

// The versions of the network layer's libraries: libssh as the loaded library reports
// it; libsecret, which has no version call, as its headers were at build time.
class NetworkLibraries {
public:
    static QString libssh();
    static QString libsecret();
};

} // namespace qb
