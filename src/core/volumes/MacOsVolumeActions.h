#pragma once

#include "core/volumes/IVolumeActions.h"
#include "core/volumes/VolumeActions.h"

namespace qb {

// Volumes of macOS: only direct children of "/Volumes" that are themselves mount
// points. Network shares are known from the mount table alone; every other volume asks
// "diskutil info -plist" once (20 s at most) whether it is an optical disc.
class MacOsVolumeActions final : public IVolumeActions {
public:
    MacOsVolumeActions(std::shared_ptr<IProcessRunner> runner, VolumeActions::MountLookup lookup);

    std::optional<VolumeTarget> describe(const QString& path, const CancellationToken& token) override;
    QList<VolumeAction> actionsFor(const VolumeTarget& target) const override;
    QList<ProcessRequest> commands(const VolumeTarget& target, VolumeAction action) const override;
    std::shared_ptr<IProcessRunner> runner() const override { return runner_; }

    static bool isOptical(const QString& plist);

private:
    std::shared_ptr<IProcessRunner> runner_;
    VolumeActions::MountLookup lookup_;
};

} // namespace qb
