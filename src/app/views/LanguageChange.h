#pragma once

#include <functional>

class QObject;

namespace qb {

// Windows read their texts from the catalog and read them again when the user picks
// another language; the catalog tells of it with propertyChanged("Item[]"). This is the
// one listener for it, so that a window gives only what re-texts it. The connection has
// the owner as its context: it ends with the owner, or when the owner's connections to
// the catalog are cut.
class LanguageChange {
public:
    // Runs retext after every change of the catalog's language while owner lives. A
    // missing owner is an argument error naming "owner".
    static void follow(QObject* owner, std::function<void()> retext);
};

} // namespace qb
