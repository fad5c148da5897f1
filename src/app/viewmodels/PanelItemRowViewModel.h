#pragma once

#include "app/viewmodels/IPanelTableRow.h"
#include "app/viewmodels/PanelItem.h"

namespace qb {

// One drawn row of the saved-items list. The cursor and drop-target marks change on
// the row; the record never does (the list builds new rows instead).
class PanelItemRowViewModel final : public IPanelTableRow {
    Q_OBJECT
public:
    PanelItemRowViewModel(PanelItem item, int index, QObject* parent = nullptr);

    const PanelItem& item() const { return item_; }

    int index() const override { return index_; }
    bool isAlternate() const override { return index_ % 2 != 0; }
    bool isCursor() const override { return isCursor_; }
    bool isSelected() const override { return false; }
    bool isGroup() const override { return item_.kind != PanelItemKind::Item; }
    bool isDropTarget() const override { return isDropTarget_; }
    QString text(PanelColumn column) const override;
    bool isRightAligned(PanelColumn) const override { return false; }

    void setIsCursor(bool value);
    void setIsDropTarget(bool value);

private:
    PanelItem item_;
    int index_;
    bool isCursor_ = false;
    bool isDropTarget_ = false;
};

} // namespace qb
