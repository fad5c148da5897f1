#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferDestinations.h"
#include "core/transfers/TransferOptions.h"
#include "core/transfers/TransferScan.h"

#include <QStringList>
#include <optional>

namespace qb {

class MountTable;

// What a transfer is planned from: the entries, both sides, the destination as typed
// (or as the request carries it) and the ignore rules that apply to each side.
struct TransferPlanRequest {
    FileSystemPtr sourceFileSystem;
    QList<FileEntry> entries;
    FileSystemPtr targetFileSystem;
    // The target panel's folder; empty when the request names no panel folder.
    QString targetDirectory;
    // Its device and inode as the target panel listed it, where the panel knows them.
    std::optional<FileIdentity> targetDirectoryIdentity;
    QString destinationText;
    bool applySourceIgnore = false;
    bool applyDestinationIgnore = false;
    // A fast remote transfer: no mount look-up and no conflict scan, the executor asks
    // per conflict instead.
    bool fast = false;
    bool operator==(const TransferPlanRequest&) const = default;
};

// A transfer as the planner sees it, filled in the order the flow learns it: where
// each entry goes and which ignore rules govern it, what the rules leave, whether the
// checks deserve a preparation window at once, the same-place refusal, the target
// folder that has gone and the conflicts already known.
struct TransferPlan {
    // One destination per entry, in entry order.
    QStringList destinations;
    QStringList sourceIgnoreRoots;
    QStringList destinationIgnoreRoots;
    // The ignore rules found over the roots (what the copy dialog offers).
    CopyRulesState sourceRules;
    CopyRulesState destinationRules;
    // Null where no rule applies.
    PathPredicate sourceIgnore;
    PathPredicate destinationIgnore;
    FilteredTransfer kept;
    bool needsPreparation = false;
    TransferTargetCheck targetCheck;
    std::optional<QString> missingFolder;
    // The missing folder is the target panel's, which the panel listed; otherwise the
    // folder of a typed destination.
    bool missingFolderListed = false;
    // The folder the transfer writes into, for the executor to check again as it runs.
    std::optional<TransferTargetFolder> targetFolder;
    TransferScan scan;

    bool rulesAvailable() const { return sourceRules.available || destinationRules.available; }
    bool rulesByDefault() const { return sourceRules.defaultEnabled || destinationRules.defaultEnabled; }
    // Each kept entry with its destination.
    QList<TransferItem> items() const;
    bool operator==(const TransferPlan&) const = default;
};

// Computes a transfer's plan on a worker thread, one blocking call per stretch of the
// flow between two questions to the user: survey before the copy dialog, plan once
// the dialog has fixed the destination and the rules, scan once nothing but the
// conflict question is left. Each call touches the file systems (and the mount table)
// only as the flow always has; a refusal or a missing folder is part of the result,
// errors of the file systems and cancellation propagate.
class TransferPlanner {
public:
    // The destinations for the request's text, their ignore roots and the rules found
    // there; nothing is filtered yet.
    static TransferPlan survey(const TransferPlanRequest& request, const CancellationToken& token);
    // The destinations again (the dialog may have changed the text), the ignore
    // predicates and what they keep; when something is kept, whether the mount table
    // asks for a preparation window at once and the same-place or into-itself refusal
    // (titled by titleKey).
    static TransferPlan plan(const TransferPlanRequest& request, MountTable& mountTable,
                             const QString& titleKey, const CancellationToken& token);
    // The planned transfer's last checks on the target: the folder that must already
    // exist (still the one the panel listed), then, unless it is missing, the plan was
    // refused or the transfer is fast, the conflict scan reporting to progress.
    static TransferPlan scan(TransferPlan plan, const TransferPlanRequest& request,
                             const ProgressSink<TransferScanProgress>& progress,
                             const CancellationToken& token);
};

} // namespace qb
