#include "app/views/ListFocus.h"

#include "core/Exception.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

namespace qb {

bool ListFocus::focusSelectedItem(QAbstractItemView* list) {
    if (!list)
        throw ArgumentNullException(QStringLiteral("list"));
    // Qt draws rows itself, so there is no row widget to focus: the list takes the focus
    // and its current index becomes the selected row (or the first).
    if (list->model() && list->model()->rowCount(list->rootIndex()) > 0) {
        QModelIndex index = list->currentIndex();
        if (list->selectionModel() && !list->selectionModel()->selectedIndexes().isEmpty())
            index = list->selectionModel()->selectedIndexes().first();
        if (!index.isValid())
            index = list->model()->index(0, 0, list->rootIndex());
        list->setCurrentIndex(index);
    }
    if (!list->window()->isVisible())
        return false;
    list->setFocus(Qt::OtherFocusReason);
    return list->hasFocus() || list->window()->focusWidget() == list;
}

} // namespace qb
