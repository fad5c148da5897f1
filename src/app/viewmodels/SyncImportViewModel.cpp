/*
 * Builds a two-level tree of groups and check-box rows from a flat list of changes, and flattens
 * it back into the checked changes on request. The few package fields the header line needs are
 * copied during construction, so neither package nor plan is kept. Texts are composed on each
 * call, and retranslate runs down the tree from this model through the groups to the rows.
 */
#include "app/viewmodels/SyncImportViewModel.h"

#include "app/viewmodels/LanTexts.h"
#include "app/viewmodels/SyncImportGroupViewModel.h"
#include "app/viewmodels/SyncImportItemViewModel.h"
#include "app/viewmodels/SyncTexts.h"
#include "core/loc/Loc.h"
#include "core/sync/SyncPackage.h"
#include "core/sync/SyncPlan.h"

namespace qb {

SyncImportViewModel::SyncImportViewModel(const SyncPackage& package, const SyncPlan& plan, QString notes,
                                         SyncSource source, QObject* parent)
    : SyncImportViewModel(package, plan.changes(), std::move(notes), std::move(source), parent) {}

// A null notes string is stored as an empty, non-null one.
SyncImportViewModel::SyncImportViewModel(const SyncPackage& package, const QList<SyncChange>& changes,
                                         QString notes, SyncSource source, QObject* parent)
    : QObject(parent), notes_(notes.isNull() ? QString(QLatin1String("")) : std::move(notes)),
      source_(std::move(source)), deviceName_(package.deviceName), platform_(package.platform),
      exportedAt_(package.exportedAt), appVersion_(package.appVersion) {
    // These two lists run in parallel: rows[i] holds the rows of category order[i]. Categories are
    // kept in order of first appearance, so changes of categories A, B, A give order [A, B] and
    // rows [[1st, 3rd], [2nd]].
    QList<SyncCategory> order;
    QList<QList<SyncImportItemViewModel*>> rows;
    for (const SyncChange& change : changes) {
        qsizetype index = order.indexOf(change.category);
        if (index < 0) {
            order.append(change.category);
            rows.append(QList<SyncImportItemViewModel*>());
            index = order.size() - 1;
        }
        // The row has no parent yet; the group made below adopts it, and this model in turn owns
        // the group.
        rows[index].append(new SyncImportItemViewModel(change));
    }
    for (qsizetype i = 0; i < order.size(); ++i)
        groups_.append(new SyncImportGroupViewModel(order[i], rows[i], this));
}

QString SyncImportViewModel::titleText() const {
    if (source_.kind == SyncSourceKind::Peer)
        return Loc::tr(QStringLiteral("sync.preview.title_peer"),
                       {{QStringLiteral("device"), source_.label}});
    return Loc::tr(QStringLiteral("sync.preview.title"));
}

QString SyncImportViewModel::sourceText() const {
    const QString system = LanTexts::systemName(platform_);
    const QString date = SyncTexts::localTime(exportedAt_);
    // For a pull from a paired computer the name comes from the source label; for a file it comes
    // from the package itself.
    if (source_.kind == SyncSourceKind::Peer)
        return Loc::tr(QStringLiteral("sync.preview.source_peer"),
                       {{QStringLiteral("device"), source_.label},
                        {QStringLiteral("system"), system},
                        {QStringLiteral("date"), date},
                        {QStringLiteral("version"), appVersion_}});
    // A package without a device name shows a question mark, so the sentence has no gap.
    const QString device = deviceName_.isEmpty() ? QStringLiteral("?") : deviceName_;
    return Loc::tr(QStringLiteral("sync.preview.source"), {{QStringLiteral("device"), device},
                                                           {QStringLiteral("system"), system},
                                                           {QStringLiteral("date"), date},
                                                           {QStringLiteral("version"), appVersion_}});
}

QList<SyncChange> SyncImportViewModel::chosenChanges() const {
    QList<SyncChange> chosen;
    // Reads the check marks at the time of the call and copies the changes, so the result does not
    // follow later clicks.
    for (const SyncImportGroupViewModel* group : groups_)
        for (const SyncImportItemViewModel* item : group->items())
            if (item->isChecked())
                chosen.append(item->change());
    return chosen;
}

void SyncImportViewModel::retranslate() {
    Q_EMIT propertyChanged(QStringLiteral("TitleText"));
    Q_EMIT propertyChanged(QStringLiteral("SourceText"));
    for (SyncImportGroupViewModel* group : std::as_const(groups_))
        group->retranslate();
}

} // namespace qb
