#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/burning/DiscBurnRequest.h"
#include "core/burning/DiscMedia.h"

#include <QList>
#include <atomic>

namespace qb {

// A disc burner as its callers see it. The calls block; callers run them on worker
// tasks. Expected failures are DiscBurnException, cancellation OperationCanceled.
class IDiscBurner {
public:
    virtual ~IDiscBurner() = default;

    virtual QList<DiscDrive> listDrives(const CancellationToken& token) = 0;
    virtual DiscMedia inspectMedia(const DiscDrive& drive, const CancellationToken& token) = 0;
    // Reports arrive on the burner's own threads; the sink decides where they go.
    virtual void burn(const DiscBurnRequest& request, const ProgressSink<DiscBurnProgress>& progress,
                      const CancellationToken& token) = 0;

    // Set by the caller from the settings before a burn and copied into the request;
    // the burners here do not act on it.
    bool spareAreas() const { return spareAreas_.load(); }
    void setSpareAreas(bool value) { spareAreas_.store(value); }

private:
    std::atomic<bool> spareAreas_{false};
};

} // namespace qb
