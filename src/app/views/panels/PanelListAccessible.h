#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <utility>

namespace qb {

class PanelListControl;

// What a screen reader (and a window check reading the AT-SPI bus) gets of a panel's file
// list: the list itself, role List with the widget's own name, and as its children the
// rows or tiles on screen, followed by the list's child widgets (viewport, scroll bars,
// filter box). A row is a ListItem named by the entry's name as the panel shows it (".."
// for the way up) with the row's other cells as drawn, joined by ", ", for its
// description; a tile is named by its caption. Row objects exist only for rows on screen
// and go when they scroll away or the rows are rebuilt, so a listing of 100,000 entries
// costs what a screenful costs. The control tells it about changes only while
// accessibility is active; it then sends the events Qt's bridges expect.
class PanelListAccessible : public QAccessibleWidget {
public:
    explicit PanelListAccessible(PanelListControl* list);
    ~PanelListAccessible() override;

    // Makes queryAccessibleInterface answer with this class for every PanelListControl.
    static void install();

    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    PanelListControl* list() const;
    // The object of a row on screen, made on first use; null for a row off screen.
    QAccessibleInterface* rowInterface(int row) const;
    // How many row objects exist; tests watch it to prove the bound.
    int rowObjects() const { return static_cast<int>(rows_.size()); }

    // The rows were rebuilt (a new listing, a sort or a filter): every row object goes,
    // and the rows on screen come anew.
    void rowsReset();
    // The cursor moved, or the list took the focus: the cursor row gets the focus event
    // once the turn's scrolling is done.
    void cursorMoved();
    void selectionChanged(int row);
    void rowTextsChanged(int row);
    // After a paint and after the turn of a change: announces the objects of rows that
    // scrolled away as destroyed and those of rows that came in as created, the selection
    // changes as a whole, and a focus still to be given.
    void sync();

private:
    // Deletes the objects of the rows outside first..end, each announced as destroyed
    // first when announce holds.
    void dropRows(int first, int end, bool announce) const;
    void queueSync();

    mutable QHash<int, QAccessible::Id> rows_;
    mutable quint64 generation_ = 0;
    std::pair<int, int> announced_{0, 0};
    bool focusPending_ = false;
    bool selectionPending_ = false;
    bool syncQueued_ = false;
};

} // namespace qb
