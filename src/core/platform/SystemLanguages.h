#pragma once

#include <QStringList>

namespace qb {

// The user's preferred interface languages, most preferred first, always ending with
// the current interface locale's name, so the list is never empty.
class SystemLanguages {
public:
    static QStringList preferred();
};

} // namespace qb
