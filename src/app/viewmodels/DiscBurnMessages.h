#pragma once

#include <QString>

namespace qb {

class DiscBurnException;

// The user's text for a burn error, in the current language.
class DiscBurnMessages {
public:
    static QString describe(const DiscBurnException& error);
};

} // namespace qb
