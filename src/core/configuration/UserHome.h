#pragma once

#include <QString>

namespace qb {

// Configured paths (the configuration and log directory overrides, key paths,
// favourites, typed panel paths) may start with "~"; this is the one place that
// decides what that means, so every reader agrees.
class UserHome {
public:
    // "~" alone is home, "~/rest" or "~\rest" is home joined with rest; "~user" and
    // everything else come back unchanged.
    static QString expand(const QString& path, const QString& home);
    static QString expand(const QString& path) { return expand(path, directory()); }
    // The user's profile folder.
    static QString directory();
};

} // namespace qb
