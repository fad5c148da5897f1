#pragma once

#include <QString>
#include <optional>

namespace qb {

// Texts of the local-network side of settings sync for the user, in the catalog's
// current language. Pure functions, so a call after a language change answers in it.
class LanTexts {
public:
    // The display name of one of the protocol's platform tokens ("macos", "windows",
    // "linux", compared exactly); any other token, or none, is "another system".
    static QString systemName(const std::optional<QString>& platform);
};

} // namespace qb
