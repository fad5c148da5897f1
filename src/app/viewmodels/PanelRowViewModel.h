#pragma once

#include "app/viewmodels/IPanelTableRow.h"
#include "core/panels/PanelRow.h"

namespace qb {

// One row of a file panel: the row's texts from the listing plus the marks the panel
// keeps on it. Objects live until the panel rebuilds its rows.
class PanelRowViewModel final : public IPanelTableRow {
    Q_OBJECT
public:
    PanelRowViewModel(int index, PanelRow row, QObject* parent = nullptr);

    const PanelRow& row() const { return row_; }
    // Announces rowChanged only when the record really differs.
    void setRow(const PanelRow& row);

    int index() const override { return index_; }
    bool isAlternate() const override { return index_ % 2 != 0; }
    bool isCursor() const override { return isCursor_; }
    bool isSelected() const override { return isSelected_; }
    bool isGroup() const override { return false; }
    bool isDropTarget() const override { return isDropTarget_; }
    bool isSummary() const override { return !row_.entry.has_value(); }
    QString text(PanelColumn column) const override { return row_.text(column); }
    bool isRightAligned(PanelColumn column) const override { return column == PanelColumn::Size; }

    void setIsCursor(bool value);
    void setIsSelected(bool value);
    void setIsDropTarget(bool value);

private:
    int index_;
    PanelRow row_;
    bool isCursor_ = false;
    bool isSelected_ = false;
    bool isDropTarget_ = false;
};

} // namespace qb
