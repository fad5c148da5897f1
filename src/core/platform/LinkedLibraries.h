#pragma once

#include <QString>

namespace qb {

// The versions the engine's libraries report at run time, which can be newer than the
// headers the program was built with (a security update of the system's package).
class LinkedLibraries {
public:
    static QString zlib();
    static QString openssl();
    static QString libarchive();
    static QString pcre2();
};

} // namespace qb
