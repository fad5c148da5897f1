/*
 * Answers assistive technology for the panel's list by handing out one accessible object per row,
 * made only when a row on screen is asked for or announced. The objects are registered with Qt and
 * found again through a hash from row index to id, which the queries and the change notices share.
 * A rebuild of the rows raises a generation number in the control, and objects from before it
 * count as stale. Change notices mostly set flags and queue one sync(), which reports rows gone
 * and come first, then the selection, then the focus.
 */
#include "app/views/panels/PanelListAccessible.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/panels/PanelRowPainter.h"
#include "app/views/panels/PanelTilePainter.h"

#include <QPointer>
#include <QWindow>
#include <cmath>

namespace qb {

namespace {

const QString detailSeparator = QStringLiteral(", ");

// One row or tile of the list. It reads the control afresh on every call, so it never
// shows a stale text or state; the list object drops it when the row leaves the screen
// or the rows are rebuilt.
class PanelRowAccessible final : public QAccessibleInterface {
public:
    // The generation noted here ties the object to the rows of this moment. After a rebuild the
    // same index may mean another entry, and the object then answers as stale instead of naming
    // the wrong one.
    PanelRowAccessible(PanelListControl* list, int row)
        : list_(list), row_(row), generation_(list->rowsGeneration()) {}

    int row() const { return row_; }
    PanelListControl* list() const { return list_; }

    // While its removal is announced a row object stays valid for the bridge to name it,
    // even when the rows were already rebuilt; it reads nothing then.
    void markLeaving() { leaving_ = true; }

    bool isValid() const override { return list_ && (leaving_ || isCurrent()); }
    // A row is no QObject, so Qt cannot derive its window or parent, and both are answered through
    // the list.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }

    // Looked up on each call rather than stored, so a row keeps no pointer to the list's interface
    // that could outlive it.
    QAccessibleInterface* parent() const override {
        return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isCurrent()) {
            return {};
        }
        switch (t) {
        case QAccessible::Name:
            // Rows and tiles take their name from the same function, so switching the view changes
            // the description but not how the name is made.
            return PanelTilePainter::captionText(list_->rowState(row_));
        case QAccessible::Description:
            // A tile shows its caption alone.
            return list_->iconMode()
                       ? QString()
                       : PanelRowPainter::detailTexts(list_->rowState(row_)).join(detailSeparator);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    // The screen rectangle of the part that shows: it is cut to the viewport, so a row half
    // scrolled out reports half and one wholly outside gives an empty rectangle.
    QRect rect() const override {
        if (!isCurrent()) {
            return {};
        }
        QWidget* viewport = list_->viewport();
        const QRectF box = list_->rowRect(row_) & QRectF(viewport->rect());
        if (box.isEmpty()) {
            return {};
        }
        // Rounded edge by edge, so that neighbouring rows neither overlap nor leave a gap.
        const QPoint topLeft(static_cast<int>(std::lround(box.left())),
                             static_cast<int>(std::lround(box.top())));
        const QPoint bottomRight(static_cast<int>(std::lround(box.right())),
                                 static_cast<int>(std::lround(box.bottom())));
        // This QRect constructor counts its bottom right point as inside, hence the step back by
        // one. A row from 20.4 to 40.6 rounds to 20 and 41 and covers pixels 20 to 40; the next
        // one, starting at 40.6, begins at 41.
        return {viewport->mapToGlobal(topLeft), viewport->mapToGlobal(bottomRight) - QPoint(1, 1)};
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override {
        QAccessible::State state;
        // A stale object reports only the invalid flag, since its index can no longer be used to
        // read a row.
        if (!isCurrent()) {
            state.invalid = true;
            return state;
        }
        const PanelRowState row = list_->rowState(row_);
        state.focusable = true;
        state.selectable = !row.isSummary;
        state.selected = row.isSelected;
        // The keyboard focus belongs to the list widget; the cursor row stands in for it, and only
        // while the list has it.
        state.focused = row.isCursor && list_->hasFocus();
        state.disabled = !list_->isEnabled();
        // The range is half open. A row that has scrolled out can still have its object until
        // dropRows() runs, and it says so here.
        const auto [first, end] = list_->shownRange();
        if (row_ < first || row_ >= end) {
            state.offscreen = true;
        }
        if (!list_->isVisible()) {
            state.invisible = true;
        }
        return state;
    }

private:
    // Guards the reads of row data. The QPointer turns null with the control, a leaving row is no
    // longer read, the generation rules out rebuilt rows, and the count keeps the index within the
    // list.
    bool isCurrent() const {
        return list_ && !leaving_ && list_->rowsGeneration() == generation_ && row_ < list_->rowCount();
    }

    QPointer<PanelListControl> list_;
    int row_;
    quint64 generation_;
    bool leaving_ = false;
};

// Qt offers class names to its factories in turn, and null lets it go on to the next. The returned
// object belongs to Qt's cache of interfaces.
QAccessibleInterface* createPanelList(const QString& className, QObject* object) {
    if (className == QLatin1String(PanelListControl::staticMetaObject.className())) {
        if (auto* list = qobject_cast<PanelListControl*>(object)) {
            return new PanelListAccessible(list);
        }
    }
    return nullptr;
}

} // namespace

PanelListAccessible::PanelListAccessible(PanelListControl* list)
    : QAccessibleWidget(list, QAccessible::List) {}

// Qt's cache holds the row objects, not this class, so they must be deleted by id. No events go
// out, because the list they belong to is going too.
PanelListAccessible::~PanelListAccessible() {
    for (const QAccessible::Id id : std::as_const(rows_)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

void PanelListAccessible::install() {
    // A local static is initialized once, so however many lists are constructed, the factory is
    // installed by the first.
    static const bool installed = [] {
        QAccessible::installFactory(&createPanelList);
        return true;
    }();
    Q_UNUSED(installed);
}

PanelListControl* PanelListAccessible::list() const {
    // The constructor accepts nothing but a PanelListControl, which is what makes this cast valid.
    return static_cast<PanelListControl*>(widget());
}

QAccessible::State PanelListAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.multiSelectable = true;
    return state;
}

// Rows come first, then widgets. With rows 40 to 59 shown and 3 child widgets the count is 23:
// indexes 0 to 19 are the rows and 20 to 22 the widgets. child() and indexOfChild() must keep to
// the same numbering.
int PanelListAccessible::childCount() const {
    const auto [first, end] = list()->shownRange();
    return end - first + QAccessibleWidget::childCount();
}

QAccessibleInterface* PanelListAccessible::child(int index) const {
    const auto [first, end] = list()->shownRange();
    if (index < 0) {
        return nullptr;
    }
    if (index < end - first) {
        return rowInterface(first + index);
    }
    return QAccessibleWidget::child(index - (end - first));
}

int PanelListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto [first, end] = list()->shownRange();
    if (const auto* row = dynamic_cast<const PanelRowAccessible*>(child)) {
        // A row of another list, or one no longer on screen, is not among the children and gives
        // -1.
        return row->list() == list() && row->row() >= first && row->row() < end ? row->row() - first : -1;
    }
    const int index = QAccessibleWidget::indexOfChild(child);
    // Widgets are moved up past the rows: with 20 rows shown, the base's index 1 becomes 21.
    return index < 0 ? -1 : index + end - first;
}

// The point is in screen coordinates, and a point outside the control has no child.
QAccessibleInterface* PanelListAccessible::childAt(int x, int y) const {
    PanelListControl* control = list();
    const QPoint global(x, y);
    if (!control->rect().contains(control->mapFromGlobal(global))) {
        return nullptr;
    }
    // Widgets over the rows (the filter box, the rename editor) come first.
    QWidget* viewport = control->viewport();
    for (QWidget* over : {static_cast<QWidget*>(control), viewport}) {
        for (QObject* object : over->children()) {
            // The viewport itself is passed over here, since it lies under every row and would
            // otherwise be found before them.
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && widget != viewport && !widget->isWindow() && widget->isVisible() &&
                widget->geometry().contains(over->mapFromGlobal(global))) {
                // The answer must be a direct child of the list. A widget lying on the viewport is
                // a grandchild, so the viewport is returned and the caller can go on from there.
                return QAccessible::queryAccessibleInterface(over == viewport ? viewport : widget);
            }
        }
    }
    const QPoint point = viewport->mapFromGlobal(global);
    // Rows are found in viewport coordinates, and a negative result means that the point lies on
    // no row.
    const int row = control->rowIndexAt(point.x(), point.y());
    if (QAccessibleInterface* item = row >= 0 ? rowInterface(row) : nullptr) {
        return item;
    }
    return QAccessibleWidget::childAt(x, y);
}

// Names the cursor row as the focused child. Without a cursor, or with the cursor row off screen,
// rowInterface() gives null and the base class answers.
QAccessibleInterface* PanelListAccessible::focusChild() const {
    PanelListControl* control = list();
    if (control->hasFocus() && control->viewModel()) {
        if (QAccessibleInterface* cursor = rowInterface(control->viewModel()->cursorRow())) {
            return cursor;
        }
    }
    return QAccessibleWidget::focusChild();
}

// The generation is compared before anything else, because the keys of the hash are row indexes
// and mean other entries after a rebuild.
QAccessibleInterface* PanelListAccessible::rowInterface(int row) const {
    if (generation_ != list()->rowsGeneration()) {
        // Rebuilt rows that were not announced (accessibility is off): the objects go quietly.
        generation_ = list()->rowsGeneration();
        dropRows(0, 0, false);
    }
    const auto [first, end] = list()->shownRange();
    if (row < first || row >= end) {
        return nullptr;
    }
    if (const auto it = rows_.constFind(row); it != rows_.cend()) {
        // An id whose object is gone gives null here; a new object is then made and its id
        // replaces the old one.
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) {
            return known;
        }
    }
    // The objects of rows that scrolled away go when another is made: at once without
    // accessibility, announced by sync() with it (or here once they pile up unpainted).
    if (!QAccessible::isActive()) {
        dropRows(first, end, false);
    } else if (rows_.size() > 2 * (end - first) + 8) {
        // With 20 rows on screen the limit is 48, so the cleanup runs when more than 48 objects
        // are held and another is needed.
        dropRows(first, end, true);
    }
    auto* item = new PanelRowAccessible(list(), row);
    // Registering hands the object to Qt's cache; from here on it is deleted through its id.
    rows_.insert(row, QAccessible::registerAccessibleInterface(item));
    return item;
}

// Keeps the keys from first up to but not including end, so the empty range 0, 0 drops every
// object.
void PanelListAccessible::dropRows(int first, int end, bool announce) const {
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it.key() >= first && it.key() < end) {
            ++it;
            continue;
        }
        if (announce) {
            if (auto* item = dynamic_cast<PanelRowAccessible*>(QAccessible::accessibleInterface(*it))) {
                // The mark has to come before the event, because a listener may question the
                // object while the event is sent, and the deletion has to come after it.
                item->markLeaving();
                QAccessibleEvent event(item, QAccessible::ObjectDestroyed);
                QAccessible::updateAccessibility(&event);
            }
        }
        QAccessible::deleteAccessibleInterface(*it);
        it = rows_.erase(it);
    }
}

void PanelListAccessible::rowsReset() {
    // Taken over first, so that a rowInterface() call made during the announcements does not see a
    // new generation and drop the remaining objects unannounced.
    generation_ = list()->rowsGeneration();
    dropRows(0, 0, true);
    // Every row now on screen is new; sync() announces them.
    announced_ = {0, 0};
    // The cursor row gets a new object even if the cursor stayed where it was, so the focus has to
    // be given again.
    focusPending_ = true;
    queueSync();
}

// Several moves in one turn end in one focus event for the last row, since sync() reads the cursor
// only when it runs.
void PanelListAccessible::cursorMoved() {
    focusPending_ = true;
    queueSync();
}

// The row's mark must already have changed, as the kind of event is read from its present state. A
// row off screen sends no event of its own but still counts for the one on the list.
void PanelListAccessible::selectionChanged(int row) {
    if (QAccessibleInterface* item = rowInterface(row)) {
        QAccessibleEvent event(item, item->state().selected ? QAccessible::SelectionAdd
                                                            : QAccessible::SelectionRemove);
        QAccessible::updateAccessibility(&event);
    }
    // One event for the whole change on the list, however many rows it marked.
    selectionPending_ = true;
    queueSync();
}

// The notice does not say which text changed, so both name and description are reported. Rows off
// screen need nothing, as their texts are read when they come in.
void PanelListAccessible::rowTextsChanged(int row) {
    if (QAccessibleInterface* item = rowInterface(row)) {
        QAccessibleEvent name(item, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name);
        QAccessibleEvent description(item, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&description);
    }
}

void PanelListAccessible::queueSync() {
    if (syncQueued_) {
        return;
    }
    syncQueued_ = true;
    // The call holds the control and not this interface, which could be deleted before the queue
    // is handled; the interface is looked up again when the call runs.
    QPointer<PanelListControl> control(list());
    QMetaObject::invokeMethod(
        control,
        [control] {
            if (!QAccessible::isActive() || !control) {
                return;
            }
            if (auto* self =
                    dynamic_cast<PanelListAccessible*>(QAccessible::queryAccessibleInterface(control))) {
                // Cleared before the work, so that a change arriving during sync() can queue
                // another round.
                self->syncQueued_ = false;
                self->sync();
            }
        },
        Qt::QueuedConnection);
}

void PanelListAccessible::sync() {
    PanelListControl* control = list();
    const std::pair<int, int> shown = control->shownRange();
    if (shown != announced_) {
        // Qt's AT-SPI bridge passes these on as children removed and added.
        dropRows(shown.first, shown.second, true);
        // Only rows new to the range are announced. Going from 0..20 to 5..25, the objects of rows
        // 0 to 4 were dropped above and rows 20 to 24 are created here.
        for (int row = shown.first; row < shown.second; ++row) {
            if (row >= announced_.first && row < announced_.second) {
                continue;
            }
            if (QAccessibleInterface* item = rowInterface(row)) {
                QAccessibleEvent event(item, QAccessible::ObjectCreated);
                QAccessible::updateAccessibility(&event);
            }
        }
        announced_ = shown;
    }
    if (selectionPending_) {
        selectionPending_ = false;
        QAccessibleEvent event(control, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    }
    // The focus comes last, so a listener has already been told of the row object that the event
    // names.
    if (focusPending_) {
        const int cursor = control->viewModel() ? control->viewModel()->cursorRow() : -1;
        // Without a cursor or the keyboard focus the request is dropped; the control's
        // focusInEvent() makes a new one when the focus returns.
        if (cursor < 0 || !control->hasFocus()) {
            focusPending_ = false;
        } else if (QAccessibleInterface* item = rowInterface(cursor)) {
            // Off screen it waits for the scroll that brings it in.
            focusPending_ = false;
            QAccessibleEvent event(item, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }
}

} // namespace qb
