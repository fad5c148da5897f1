/*
 * Setters store a changed value before they emit its signal, so listeners read the new state; an
 * equal value emits nothing, which lets the panel set the same mark repeatedly without causing
 * updates in the view.
 */
#include "app/viewmodels/PanelRowViewModel.h"

namespace qb {

PanelRowViewModel::PanelRowViewModel(int index, PanelRow row, QObject* parent)
    : IPanelTableRow(parent), index_(index), row_(std::move(row)) {}

void PanelRowViewModel::setRow(const PanelRow& row) {
    if (row_ == row)
        return;
    row_ = row;
    Q_EMIT rowChanged();
}

void PanelRowViewModel::setIsCursor(bool value) {
    if (isCursor_ == value)
        return;
    isCursor_ = value;
    Q_EMIT isCursorChanged();
}

void PanelRowViewModel::setIsSelected(bool value) {
    if (isSelected_ == value)
        return;
    isSelected_ = value;
    Q_EMIT isSelectedChanged();
}

void PanelRowViewModel::setIsDropTarget(bool value) {
    if (isDropTarget_ == value)
        return;
    isDropTarget_ = value;
    Q_EMIT isDropTargetChanged();
}

} // namespace qb
