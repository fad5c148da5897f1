#pragma once

#include "core/configuration/TomlValue.h"

#include <QList>

namespace qb {

// The "dialogs" section: column widths of the two search-for-changes tables. Each list
// is kept whole or not at all, so a damaged list never yields a half-sized table.
class DialogsSettings {
public:
    static const QList<int>& defaultSearchChangesColumnWidths();
    static const QList<int>& defaultSearchChangesReviewColumnWidths();
    static constexpr int minimumWidth = 24;

    QList<int> searchChangesColumnWidths = defaultSearchChangesColumnWidths();
    QList<int> searchChangesReviewColumnWidths = defaultSearchChangesReviewColumnWidths();

    static DialogsSettings fromTable(const TomlTablePtr& table);
    void writeTo(const TomlTablePtr& table) const;
};

} // namespace qb
