/*
 * Presents one saved record as a table row and can spell the record out as text. Cells are looked
 * up by column number, and the two marks signal only when they really change, so repeated calls
 * cost the view nothing.
 */
#include "app/viewmodels/PanelItemRowViewModel.h"

namespace qb {

QString PanelItem::toString() const {
    static const char* const kinds[] = {"Item", "Category", "Parent"};
    // The number is checked before it indexes the names; a kind outside 0 to 2 prints as "?".
    const int k = int(kind);
    return QStringLiteral("PanelItem { Name = %1, Protocol = %2, Address = %3, User = %4, Kind = %5, "
                          "Source = %6, Category = %7 }")
        .arg(name, protocol, address, user, QString::fromLatin1(k >= 0 && k < 3 ? kinds[k] : "?"),
             QString::number(source), category);
}

PanelItemRowViewModel::PanelItemRowViewModel(PanelItem item, int index, QObject* parent)
    : IPanelTableRow(parent), item_(std::move(item)), index_(index) {}

QString PanelItemRowViewModel::text(PanelColumn column) const {
    // 0 is the name, 1 the protocol, 2 the address, 3 the user; other columns stay blank.
    switch (int(column)) {
    case 0:
        return item_.name;
    case 1:
        return item_.protocol;
    case 2:
        return item_.address;
    case 3:
        return item_.user;
    default:
        return QString();
    }
}

void PanelItemRowViewModel::setIsCursor(bool value) {
    if (isCursor_ == value)
        return;
    isCursor_ = value;
    Q_EMIT isCursorChanged();
}

void PanelItemRowViewModel::setIsDropTarget(bool value) {
    if (isDropTarget_ == value)
        return;
    isDropTarget_ = value;
    Q_EMIT isDropTargetChanged();
}

} // namespace qb
