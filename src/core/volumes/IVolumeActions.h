#pragma once

#include "core/CancellationToken.h"
#include "core/platform/ProcessRequest.h"
#include "core/volumes/VolumeTarget.h"

#include <QList>
#include <memory>
#include <optional>

namespace qb {

class IProcessRunner;

// What the volume menu needs of the system: the volume a path is the mount point of,
// the actions it allows and the command lines of each, tried in order by
// VolumeActions::runFirst with runner().
class IVolumeActions {
public:
    virtual ~IVolumeActions() = default;

    // Blocks: may ask the mount table and run a short system query.
    virtual std::optional<VolumeTarget> describe(const QString& path, const CancellationToken& token) = 0;
    virtual QList<VolumeAction> actionsFor(const VolumeTarget& target) const = 0;
    virtual QList<ProcessRequest> commands(const VolumeTarget& target, VolumeAction action) const = 0;
    virtual std::shared_ptr<IProcessRunner> runner() const = 0;
};

} // namespace qb
