#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// What a manager dialog of saved entries (connections, terminals) sees of its working
// copy, whatever the entries are: one label per entry, the selected position, the
// categories handed on to the entry's dialog, whether the copy changed, and connect and
// delete of the selected entry. ManageSavedRecordsViewModel keeps the entries. UI thread
// only.
class ManageSavedViewModel : public QObject {
    Q_OBJECT

public:
    const QStringList& categories() const { return categories_; }
    void setCategories(const QStringList& categories) { categories_ = categories; }
    const QStringList& items() const { return items_; }
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    bool hasSelection() const { return selectedIndex_ >= 0 && selectedIndex_ < count(); }
    bool changed() const { return changed_; }

    virtual int count() const = 0;
    // The selected entry's name; none without a selection.
    virtual std::optional<QString> selectedName() const = 0;
    // False without a selection; else the selected entry becomes the one to open.
    virtual bool connectSelected() = 0;
    virtual void deleteSelected() = 0;
    // The labels anew; the selection is the wanted position clamped to the list (-1 when
    // it is empty), and a change of the selection state is always announced.
    void rebuildItems(int wanted);

Q_SIGNALS:
    void itemsChanged();
    void selectedIndexChanged();
    void hasSelectionChanged();

protected:
    explicit ManageSavedViewModel(QObject* parent) : QObject(parent) {}

    virtual QStringList labels() const = 0;
    void markChanged() { changed_ = true; }

private:
    QStringList categories_;
    QStringList items_;
    int selectedIndex_ = -1;
    bool changed_ = false;
};

} // namespace qb
