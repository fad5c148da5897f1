/*
 * Picks a run's log: its own where set, otherwise the shared one.
 */
#include "core/transfers/TransferOptions.h"

#include "core/logging/TransferLog.h"

namespace qb {

TransferLog& TransferOptions::logOrDefault() const {
    return log ? *log : TransferLog::shared();
}

} // namespace qb
