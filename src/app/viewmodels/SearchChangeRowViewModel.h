#pragma once

#include "app/viewmodels/RowListModel.h"
#include "core/search/SearchChangeItem.h"

#include <QMetaType>

namespace qb {

// One changed file of the list: the change, its arrival number (the last tie-break of
// every order) and its selection. A record; the list model announces its changes.
struct SearchChangeRowViewModel {
    SearchChangeItem change;
    int index = 0;
    bool isSelected = false;

    const QString& name() const { return change.entry.name; }
    const QString& relativePath() const { return change.relativePath; }
    QString sizeText() const;
    QString modifiedText() const;
    const QString& displayText() const { return change.entry.name; }
    bool operator==(const SearchChangeRowViewModel&) const = default;
};

using SearchChangesListModel = RowListModel<SearchChangeRowViewModel>;

// What the changes window hands to the controller for copying: every listed file in
// list order and whether the plan is reviewed first.
struct SearchChangesCopyRequest {
    QList<SearchChangeItem> changes;
    bool displayChanges = true;

    bool operator==(const SearchChangesCopyRequest&) const = default;
    QString toString() const;
};

} // namespace qb

Q_DECLARE_METATYPE(qb::SearchChangeRowViewModel)
