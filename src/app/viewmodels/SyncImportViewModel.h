#pragma once

#include "app/viewmodels/SyncSource.h"
#include "core/sync/SyncChange.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

namespace qb {

class SyncImportGroupViewModel;
class SyncPackage;
class SyncPlan;

// The import preview: where the package came from and every change the plan would
// make here, grouped by category in the plan's order, each with a check box. The
// caller reads the checked changes after the user pressed Apply. The notes keep the
// language they were composed in; every other text follows the catalog.
class SyncImportViewModel final : public QObject {
    Q_OBJECT

public:
    SyncImportViewModel(const SyncPackage& package, const SyncPlan& plan, QString notes,
                        SyncSource source = SyncSource{}, QObject* parent = nullptr);
    // The plan's changes, in its order (by category, package order within one).
    SyncImportViewModel(const SyncPackage& package, const QList<SyncChange>& changes, QString notes,
                        SyncSource source = SyncSource{}, QObject* parent = nullptr);

    const QList<SyncImportGroupViewModel*>& groups() const { return groups_; }
    const SyncSource& source() const { return source_; }
    QString titleText() const;
    QString sourceText() const;
    const QString& notesText() const { return notes_; }
    bool hasNotes() const { return !notes_.isEmpty(); }
    // The checked changes, group by group and row by row.
    QList<SyncChange> chosenChanges() const;

    void retranslate();

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    QList<SyncImportGroupViewModel*> groups_;
    QString notes_;
    SyncSource source_;
    QString deviceName_;
    QString platform_;
    QDateTime exportedAt_;
    QString appVersion_;
};

} // namespace qb
