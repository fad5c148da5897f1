/*
 * Checks for cancellation, then reports that no service was started.
 */
#include "app/services/NoPairedComputersLanService.h"

namespace qb {

bool NoPairedComputersLanService::startIfPaired(const CancellationToken& token) {
    token.throwIfCancelled();
    return false;
}

} // namespace qb
