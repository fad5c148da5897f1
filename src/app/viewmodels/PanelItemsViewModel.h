#pragma once

#include "app/viewmodels/PanelItem.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace qb {

// The list a panel shows in place of files (saved connections or terminals): its rows,
// the cursor and the category it is inside. The shell reads the item under the cursor
// and the category to decide what the function keys may do; the rows themselves are
// filled by the owner of the list.
class PanelItemsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString category READ category NOTIFY categoryChanged)
    Q_PROPERTY(int cursorRow READ cursorRow WRITE setCursorRow NOTIFY cursorRowChanged)

public:
    explicit PanelItemsViewModel(QObject* parent = nullptr);

    // The empty text at the top level, never null.
    const QString& category() const { return category_; }
    // A null name is an argument error naming "category".
    void setCategory(const QString& name);

    const QList<PanelItem>& rows() const { return rows_; }
    // Replaces the rows; the cursor is clamped into them.
    void setRows(QList<PanelItem> rows);
    int cursorRow() const { return cursorRow_; }
    void setCursorRow(int row);
    // The cursor row's item, or none when the cursor is outside the rows.
    std::optional<PanelItem> itemUnderCursor() const;

Q_SIGNALS:
    // The one notification of every property, by name ("CursorRow", "Rows", "Category").
    void propertyChanged(const QString& propertyName);
    void categoryChanged();
    void cursorRowChanged();
    void rowsChanged();

private:
    QString category_{QLatin1String("")};
    QList<PanelItem> rows_;
    int cursorRow_ = 0;
};

} // namespace qb
