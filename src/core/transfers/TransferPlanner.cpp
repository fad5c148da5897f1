/*
 * Works out where a transfer's entries go, which of them the ignore rules keep and what stands in
 * the way. survey and plan each start afresh from placed, so plan takes nothing over from a
 * survey. scan continues a plan that plan has filled: it uses the kept entries, the ignore
 * predicates and the target check found there. A refused target or a missing folder comes back in
 * the plan's fields, while a null file system throws.
 */
#include "core/transfers/TransferPlanner.h"

#include "core/Exception.h"
#include "core/transfers/TransferScanner.h"

namespace qb {

namespace {

// Runs before the raw pointers are taken from the request, so the helpers below get non-null ones.
void requireSides(const TransferPlanRequest& request) {
    if (!request.sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (!request.targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFileSystem"));
}

// Destinations and ignore roots: what both the survey and the plan start from.
TransferPlan placed(const TransferPlanRequest& request, const CancellationToken& token) {
    requireSides(request);
    TransferPlan plan;
    // The destinations come first because the destination ignore roots are worked out from them.
    plan.destinations = TransferDestinations::resolveDestinations(
        request.entries, request.targetFileSystem.get(), request.destinationText, token);
    plan.sourceIgnoreRoots =
        TransferDestinations::sourceIgnoreRoots(request.entries, request.sourceFileSystem.get());
    plan.destinationIgnoreRoots = TransferDestinations::destinationIgnoreRoots(
        request.entries, plan.destinations, request.targetFileSystem.get());
    return plan;
}

} // namespace

QList<TransferItem> TransferPlan::items() const {
    QList<TransferItem> items;
    // Pairs the two lists by index, so kept must hold one destination path per entry; the loop is
    // bounded by the entries alone.
    for (qsizetype i = 0; i < kept.entries.size(); ++i)
        items.append({kept.entries[i], kept.destinationPaths[i]});
    return items;
}

TransferPlan TransferPlanner::survey(const TransferPlanRequest& request, const CancellationToken& token) {
    // Collects the state of the rules but builds no predicates, so kept stays empty until plan
    // runs.
    TransferPlan plan = placed(request, token);
    plan.sourceRules = TransferDestinations::collectCopyRulesState(request.sourceFileSystem.get(),
                                                                   plan.sourceIgnoreRoots, token);
    plan.destinationRules = TransferDestinations::collectCopyRulesState(request.targetFileSystem.get(),
                                                                        plan.destinationIgnoreRoots, token);
    return plan;
}

TransferPlan TransferPlanner::plan(const TransferPlanRequest& request, MountTable& mountTable,
                                   const QString& titleKey, const CancellationToken& token) {
    TransferPlan plan = placed(request, token);
    // Both predicates have to exist before filterIgnored, and the checks further down work on what
    // it keeps.
    plan.sourceIgnore = TransferDestinations::buildScopedIgnore(
        request.sourceFileSystem.get(), plan.sourceIgnoreRoots, request.applySourceIgnore, token);
    plan.destinationIgnore = TransferDestinations::buildScopedIgnore(
        request.targetFileSystem.get(), plan.destinationIgnoreRoots, request.applyDestinationIgnore, token);
    plan.kept = TransferDestinations::filterIgnored(request.entries, plan.destinations, plan.sourceIgnore,
                                                    plan.destinationIgnore);
    // With every entry ignored there is nothing to check: needsPreparation stays false and
    // targetCheck keeps its default.
    if (plan.kept.entries.isEmpty())
        return plan;
    // A fast transfer skips the mount look-up only; the target check below still runs for it.
    if (!request.fast) {
        QStringList sourcePaths;
        for (const FileEntry& entry : std::as_const(plan.kept.entries))
            sourcePaths.append(entry.path);
        plan.needsPreparation =
            TransferDestinations::needsPreparation(request.sourceFileSystem, request.targetFileSystem,
                                                   sourcePaths, plan.kept.destinationPaths, mountTable);
    }
    // Judges the kept entries rather than the requested ones, so an ignored entry cannot cause a
    // refusal.
    plan.targetCheck = TransferDestinations::transferTargetError(plan.kept.entries, request.sourceFileSystem,
                                                                 request.targetFileSystem,
                                                                 plan.kept.destinationPaths, titleKey);
    return plan;
}

TransferPlan TransferPlanner::scan(TransferPlan plan, const TransferPlanRequest& request,
                                   const ProgressSink<TransferScanProgress>& progress,
                                   const CancellationToken& token) {
    // The request comes in separately from the plan and has to be the one it was planned from: its
    // file systems are used with the plan's paths.
    requireSides(request);
    // A transfer never makes the folder it was asked to put things into: the file
    // systems create missing parents, and a volume unmounted under the panel would get
    // its folder re-made on the disk beneath, the files hidden there once the volume is
    // back. The executor checks the folder again as it runs.
    const TargetFolderCheck folder = TransferDestinations::checkTargetFolder(
        request.targetFileSystem.get(), request.targetDirectory, request.targetDirectoryIdentity,
        request.destinationText, token);
    // An empty path means there is no folder to check, and neither targetFolder nor missingFolder
    // is set.
    if (!folder.path.isEmpty()) {
        if (folder.present) {
            plan.targetFolder = TransferTargetFolder{folder.path, folder.identity};
        } else {
            // targetFolder is not set here, so a caller has to look at missingFolder before
            // starting a run.
            plan.missingFolder = folder.path;
            plan.missingFolderListed = folder.listed;
        }
    }
    // Tested after the folder check, so a fast or refused transfer still reports a missing folder
    // and a fast one still carries targetFolder to the executor.
    if (plan.missingFolder || plan.targetCheck.isError || request.fast)
        return plan;
    // An empty kept list is fine here: the scanner then has no items to walk and returns an empty
    // scan.
    plan.scan = TransferScanner::scan(request.sourceFileSystem, plan.items(), request.targetFileSystem,
                                      progress, plan.sourceIgnore, plan.destinationIgnore, token);
    return plan;
}

} // namespace qb
