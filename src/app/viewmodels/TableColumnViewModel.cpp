/*
 * Column state changes are announced twice: by the property's own signal, which bindings use, and
 * by propertyChanged with the name, for listeners that watch one signal. The new value is stored
 * before either goes out, so handlers read it.
 */
#include "app/viewmodels/TableColumnViewModel.h"

#include "core/loc/Loc.h"

#include <cmath>

namespace qb {

TableColumnViewModel::TableColumnViewModel(QString titleKey, int index, bool isRightAligned, double width,
                                           QObject* parent)
    : QObject(parent), titleKey_(std::move(titleKey)), index_(index), isRightAligned_(isRightAligned),
      width_(width) {}

QString TableColumnViewModel::title() const {
    return Loc::tr(titleKey_);
}

void TableColumnViewModel::setWidth(double value) {
    // The NaN test is needed because NaN differs from itself and would signal at every call.
    if (value == width_ || (std::isnan(value) && std::isnan(width_)))
        return;
    width_ = value;
    Q_EMIT widthChanged();
    Q_EMIT propertyChanged(QStringLiteral("Width"));
}

void TableColumnViewModel::setIsSorted(bool value) {
    if (value == isSorted_)
        return;
    isSorted_ = value;
    Q_EMIT isSortedChanged();
    Q_EMIT propertyChanged(QStringLiteral("IsSorted"));
}

void TableColumnViewModel::setDescending(bool value) {
    if (value == descending_)
        return;
    descending_ = value;
    Q_EMIT descendingChanged();
    Q_EMIT propertyChanged(QStringLiteral("Descending"));
}

void TableColumnViewModel::announceTitle() {
    // No value is stored here; listeners read title() again, which looks the text up afresh.
    Q_EMIT titleChanged();
    Q_EMIT propertyChanged(QStringLiteral("Title"));
}

} // namespace qb
