#pragma once

#include "core/panels/PanelColumn.h"

#include <QObject>
#include <QString>

namespace qb {

// A row as the custom-drawn table controls read it; the file panel's rows and the
// saved-items list's rows both provide it. The signals tell a control to repaint.
class IPanelTableRow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int index() const = 0;
    virtual bool isAlternate() const = 0;
    virtual bool isCursor() const = 0;
    virtual bool isSelected() const = 0;
    virtual bool isGroup() const = 0;
    virtual bool isDropTarget() const = 0;
    virtual bool isSummary() const { return false; }
    virtual QString text(PanelColumn column) const = 0;
    virtual bool isRightAligned(PanelColumn column) const = 0;

Q_SIGNALS:
    void isCursorChanged();
    void isSelectedChanged();
    void isDropTargetChanged();
    // The texts (and whatever else follows from the row's record) changed.
    void rowChanged();
};

} // namespace qb
