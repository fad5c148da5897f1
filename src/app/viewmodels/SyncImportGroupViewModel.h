#pragma once

#include "core/sync/SyncCategory.h"

#include <QList>
#include <QObject>
#include <QString>

namespace qb {

class SyncImportItemViewModel;

// One category of the import preview with its rows, in the plan's order.
class SyncImportGroupViewModel final : public QObject {
    Q_OBJECT

public:
    // The group becomes the parent of its items.
    SyncImportGroupViewModel(SyncCategory category, QList<SyncImportItemViewModel*> items,
                             QObject* parent = nullptr);

    SyncCategory category() const { return category_; }
    const QList<SyncImportItemViewModel*>& items() const { return items_; }
    QString title() const;

    void retranslate();

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    SyncCategory category_;
    QList<SyncImportItemViewModel*> items_;
};

} // namespace qb
