#pragma once

#include "core/CancellationToken.h"

#include <qcoro/qcorotask.h>

namespace qb {

// The window's way to the program's updater. A build without a release channel has
// no updates: NoAppUpdates answers every check at once without doing anything.
class IAppUpdates {
public:
    virtual ~IAppUpdates() = default;
    // A silent check tells the user only about a found update, never about failures
    // or about being up to date.
    virtual QCoro::Task<void> checkAsync(CancellationToken token, bool silent) = 0;
};

class NoAppUpdates final : public IAppUpdates {
public:
    QCoro::Task<void> checkAsync(CancellationToken, bool) override { co_return; }
};

} // namespace qb
