#pragma once

#include "core/compare/DirectoryDifference.h"

namespace qb {

// What a synchronisation or deletion from a compare result left: the result brought up
// to date without comparing again, and whether anything was carried out (then the
// reopened result window starts without a selection).
struct CompareActionOutcome {
    DirectoryCompareResult result;
    bool performed = false;

    bool operator==(const CompareActionOutcome&) const = default;
    QString toString() const {
        return QStringLiteral("CompareActionOutcome { Result = %1, Performed = %2 }")
            .arg(result.toString(), performed ? QStringLiteral("True") : QStringLiteral("False"));
    }
};

} // namespace qb
