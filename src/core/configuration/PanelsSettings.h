#pragma once

#include "core/configuration/TomlValue.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qb {

// The "panels" section: both panels' start-up paths, defaults, histories and the
// opaque view-state tables the panel view models keep their sort and widths in.
class PanelsSettings {
public:
    PanelsSettings();

    QString leftPath;
    QString rightPath;
    QList<int> splitterSizes{500, 500};
    QString leftDefaultViewMode = QStringLiteral("list");
    QString rightDefaultViewMode = QStringLiteral("list");
    QString leftIconSize = QStringLiteral("medium");
    QString rightIconSize = QStringLiteral("medium");
    QString leftDefaultSortColumn = QStringLiteral("name");
    QString rightDefaultSortColumn = QStringLiteral("name");
    QString leftDefaultSortOrder = QStringLiteral("asc");
    QString rightDefaultSortOrder = QStringLiteral("asc");
    QStringList leftHistory;
    QStringList rightHistory;
    TomlTablePtr leftViewState;
    TomlTablePtr rightViewState;

    static PanelsSettings fromTable(const TomlTablePtr& table);
    void writeTo(const TomlTablePtr& table) const;

    // "icons" or "list"; "very_small" ... "very_large" with "medium" for anything else.
    static QString normalizeViewMode(const QString& text);
    static QString normalizeIconSize(const QString& text);
};

} // namespace qb
