#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace qb {

// What an updater keeps about an update it found; only that updater reads it.
class AppUpdatePayload {
public:
    virtual ~AppUpdatePayload() = default;
    virtual bool equals(const AppUpdatePayload& other) const = 0;
};

// An update a check found: its version in normalised form (none when the updater
// cannot tell) and the updater's own description of it.
struct AppUpdateInfo {
    std::optional<QString> version;
    std::shared_ptr<const AppUpdatePayload> payload;

    bool operator==(const AppUpdateInfo& other) const {
        if (version != other.version || bool(payload) != bool(other.payload))
            return false;
        return !payload || payload->equals(*other.payload);
    }
};

} // namespace qb
