/*
 * Holds the rows of one import category and passes a language change down to them. The rows become
 * QObject children, so they die with the group, and the title is looked up on each call rather
 * than stored.
 */
#include "app/viewmodels/SyncImportGroupViewModel.h"

#include "app/viewmodels/SyncImportItemViewModel.h"
#include "app/viewmodels/SyncTexts.h"
#include "core/Exception.h"

namespace qb {

SyncImportGroupViewModel::SyncImportGroupViewModel(SyncCategory category,
                                                   QList<SyncImportItemViewModel*> items, QObject* parent)
    : QObject(parent), category_(category), items_(std::move(items)) {
    for (SyncImportItemViewModel* item : std::as_const(items_)) {
        if (!item)
            throw ArgumentNullException(QStringLiteral("items"));
        item->setParent(this);
    }
}

QString SyncImportGroupViewModel::title() const {
    return SyncTexts::categoryTitle(category_);
}

void SyncImportGroupViewModel::retranslate() {
    // The group's own heading is announced before its rows'.
    Q_EMIT propertyChanged(QStringLiteral("Title"));
    for (SyncImportItemViewModel* item : std::as_const(items_))
        item->retranslate();
}

} // namespace qb
