#pragma once

#include <QString>
#include <optional>

namespace qb {

// The release.toml at the top of a release tree: which version and channel the tree
// is. Its presence is what tells an unpacked release from a build folder.
struct ReleaseManifest {
    QString version; // normalised
    QString channel;

    // None when the file is missing, unreadable or names no valid version.
    static std::optional<ReleaseManifest> read(const QString& treeDirectory);
    bool operator==(const ReleaseManifest&) const = default;
};

} // namespace qb
