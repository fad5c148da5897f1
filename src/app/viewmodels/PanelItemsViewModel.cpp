#include "app/viewmodels/PanelItemsViewModel.h"

#include "core/Exception.h"

#include <algorithm>

namespace qb {

PanelItemsViewModel::PanelItemsViewModel(QObject* parent) : QObject(parent) {}

void PanelItemsViewModel::setCategory(const QString& name) {
    if (name.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    if (name == category_)
        return;
    category_ = name;
    Q_EMIT categoryChanged();
    Q_EMIT propertyChanged(QStringLiteral("Category"));
}

void PanelItemsViewModel::setRows(QList<PanelItem> rows) {
    rows_ = std::move(rows);
    Q_EMIT rowsChanged();
    Q_EMIT propertyChanged(QStringLiteral("Rows"));
    setCursorRow(std::clamp(cursorRow_, 0, std::max(0, int(rows_.size()) - 1)));
}

void PanelItemsViewModel::setCursorRow(int row) {
    if (row == cursorRow_)
        return;
    cursorRow_ = row;
    Q_EMIT cursorRowChanged();
    Q_EMIT propertyChanged(QStringLiteral("CursorRow"));
}

std::optional<PanelItem> PanelItemsViewModel::itemUnderCursor() const {
    if (cursorRow_ < 0 || cursorRow_ >= rows_.size())
        return std::nullopt;
    return rows_.at(cursorRow_);
}

} // namespace qb
