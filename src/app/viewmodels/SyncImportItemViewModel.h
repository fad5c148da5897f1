#pragma once

#include "core/sync/SyncChange.h"

#include <QObject>
#include <QString>

namespace qb {

// One row of the import preview: a change with its check box. It starts checked
// unless this computer changed the item later; afterwards only the user changes it.
// Every change raises propertyChanged with the property's name.
class SyncImportItemViewModel final : public QObject {
    Q_OBJECT

public:
    explicit SyncImportItemViewModel(SyncChange change, QObject* parent = nullptr);

    const SyncChange& change() const { return change_; }
    bool isChecked() const { return isChecked_; }
    void setIsChecked(bool value);
    QString kindText() const;
    QString text() const;
    QString hint() const;
    bool hasHint() const { return !hint().isEmpty(); }

    void retranslate();

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    SyncChange change_;
    bool isChecked_;
};

} // namespace qb
