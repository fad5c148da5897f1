#pragma once

#include "app/viewmodels/PanelItem.h"
#include "app/viewmodels/PanelNavigationKey.h"
#include "core/panels/PanelColumn.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace qb {

class PanelItemRowViewModel;

// The list a panel shows in place of files: saved connections or terminals grouped in
// one level of categories. It turns the category names and the saved items it is given
// into rows (category rows, a ".." row inside a category, the items), owns the cursor,
// the four-column sort and the drop rules of a drag onto a category, and reports
// activation, leaving a category and moves through signals. It reads no settings and
// changes no saved data: the window rebuilds it from the settings on every change.
// A rebuild makes one small row object per row and sorts once: O(n log n).
class PanelItemsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString category READ category NOTIFY categoryChanged)
    Q_PROPERTY(int cursorRow READ cursorRow NOTIFY cursorRowChanged)
    Q_PROPERTY(QString infoText READ infoText NOTIFY infoTextChanged)

public:
    using Match = std::function<bool(const PanelItem&)>;

    explicit PanelItemsViewModel(QObject* parent = nullptr);
    ~PanelItemsViewModel() override;

    const QList<PanelItemRowViewModel*>& rows() const { return rows_; }
    int cursorRow() const { return cursorRow_; }
    const QString& infoText() const { return infoText_; }
    // The empty text at the top level, never null.
    const QString& category() const { return category_; }
    std::optional<PanelColumn> sortColumn() const { return sortColumn_; }
    bool sortDescending() const { return sortDescending_; }
    int pageRows() const { return pageRows_; }
    void setPageRows(int rows) { pageRows_ = rows; }
    int dropTargetRow() const { return dropTarget_; }

    // Rebuilds the rows from the categories (in list order) and every saved item (in
    // saved order); a matching row wins over the cursor row. A category that is no
    // longer listed is left for the top level.
    void showList(const QStringList& categories, const QList<PanelItem>& items, const QString& emptyText,
                  std::optional<int> cursorRow = std::nullopt, const Match& match = {});
    // A null empty text is an argument error naming "emptyText".
    void setItems(const QList<PanelItem>& rows, const QString& emptyText,
                  std::optional<int> cursorRow = std::nullopt);
    // A null name is an argument error naming "category". The caller rebuilds after it.
    void setCategory(const QString& name);
    std::optional<PanelItem> itemUnderCursor() const;
    bool setCursor(int row);
    bool moveCursor(PanelNavigationKey key);
    bool activateCursor();
    bool activateRow(int row);
    bool requestParent();
    // Ascending, descending, unsorted on repeated clicks of one header.
    void sortByHeader(int column);
    void applySort(std::optional<int> column, bool descending);
    static std::optional<QString> sortColumnName(std::optional<int> column);
    // Any value that is not text gives no column.
    static std::optional<PanelColumn> sortColumnFromName(const QVariant& value);
    bool canDrop(int sourceRow, int targetRow) const;
    void setDropTarget(int row);
    bool drop(int sourceRow, int targetRow);

Q_SIGNALS:
    // The one notification of every property, by name ("CursorRow", "Rows",
    // "Category", "InfoText", "SortColumn", "SortDescending").
    void propertyChanged(const QString& propertyName);
    void categoryChanged();
    void cursorRowChanged();
    void rowsChanged();
    void infoTextChanged();
    void sortChanged();
    void scrollToRowRequested(int row);
    void activated(int row);
    void parentRequested();
    void moveRequested(const qb::PanelItemMove& move);

private:
    void updateInfo();
    void setInfoText(const QString& text);
    void sortGroup(QList<PanelItem>& group) const;

    QList<PanelItemRowViewModel*> rows_;
    int cursorRow_ = -1;
    QString infoText_{QLatin1String("")};
    QString category_{QLatin1String("")};
    std::optional<PanelColumn> sortColumn_;
    bool sortDescending_ = false;
    int pageRows_ = 10;
    int dropTarget_ = -1;
    bool shown_ = false;
    QStringList categories_;
    QList<PanelItem> items_;
    QString emptyText_{QLatin1String("")};
};

} // namespace qb
