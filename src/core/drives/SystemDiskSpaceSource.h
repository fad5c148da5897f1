#pragma once

#include "core/drives/IDiskSpaceSource.h"

#include <memory>

namespace qb {

// The panels' disk-space source on the real machine: DiskSpaceProbe::query.
class SystemDiskSpaceSource final : public IDiskSpaceSource {
public:
    std::optional<DiskSpaceInfo> query(const QString& path) override;

    // The one instance every panel shares.
    static const std::shared_ptr<SystemDiskSpaceSource>& shared();
};

} // namespace qb
