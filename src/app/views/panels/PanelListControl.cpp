/*
 * Shows a panel's files as rows or icon tiles and turns keys, clicks and drags into calls on the
 * view model, whose signals lead back to a repaint. A press may leave work for later: a move far
 * enough starts a drag, while a release without one carries out a selection change that was put
 * off. Painting drives the upkeep of what is on screen: it requests thumbnails in icon mode,
 * renews the watches on visible rows and brings the accessible object up to date. Two counters,
 * one for rebuilt rows and one for thumbnails, let late users of old data notice that it is stale.
 */
#include "app/views/panels/PanelListControl.h"

#include "app/imaging/PanelThumbnails.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/panels/PanelDragData.h"
#include "app/views/panels/PanelListAccessible.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/DisplayName.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QToolTip>
#include <QUrl>

#include <algorithm>

namespace qb {

namespace {

// Modifiers are compared for equality after this mask. The keypad flag is left out, so Enter on
// the keypad still counts as pressed without modifiers.
constexpr Qt::KeyboardModifiers exactModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Covers U+0000 to U+001F, DEL and U+0080 to U+009F. The no-break space U+00A0 lies just past the
// range and is caught by isSpace() in isFilterText().
bool isControlCharacter(QChar c) {
    const char16_t u = c.unicode();
    return u <= 0x1F || (u >= 0x7F && u <= 0x9F);
}

} // namespace

PanelListControl::PanelListControl(QWidget* parent) : PanelTableItemsControl(parent) {
    // Qt keeps the first interface it makes for an object, so the factory has to be in place
    // before anyone can ask for this control's.
    PanelListAccessible::install();
    setMouseTracking(false);
    // exec() runs its own event loop and returns only when the drag has ended. The drag takes over
    // the mime data, and Qt deletes the drag object itself. Copy is the action proposed by
    // default.
    dragRunner_ = [](QWidget* source, QMimeData* data, Qt::DropActions allowed) {
        auto* drag = new QDrag(source);
        drag->setMimeData(data);
        return drag->exec(allowed, Qt::CopyAction);
    };
}

PanelListControl::~PanelListControl() {
    thumbnailCancel_.cancel();
}

// The old model's connections and row watches go before the pointer changes, so none of its
// signals can reach the new state. Null is allowed and leaves an empty list.
void PanelListControl::setViewModel(FilePanelViewModel* viewModel) {
    for (const auto& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    unwatchRows();
    // Raised before the accessible object hears of the change, since rowsReset() takes the number
    // over and older row objects are recognised by it.
    ++rowsGeneration_;
    viewModel_ = viewModel;
    // A press and a put-off selection refer to entries of the old model and must not be carried
    // out on the new one.
    pendingPress_.reset();
    deferred_.reset();
    connectViewModel();
    resetThumbnails();
    painter_.clear();
    refreshGeometry();
    if (PanelListAccessible* accessible = activeAccessible()) {
        accessible->rowsReset();
    }
}

void PanelListControl::connectViewModel() {
    if (!viewModel_) {
        return;
    }
    const auto repaint = [this] { viewport()->update(); };
    // Rebuilt rows make the watches useless, as these are kept by index; the next paint sets them
    // up again. Thumbnails stay, because they are kept by entry and fit whatever row the entry now
    // has.
    connections_ << connect(viewModel_, &FilePanelViewModel::rowsChanged, this, [this] {
        unwatchRows();
        ++rowsGeneration_;
        painter_.clear();
        refreshGeometry();
        if (PanelListAccessible* accessible = activeAccessible()) {
            accessible->rowsReset();
        }
    });
    connections_ << connect(viewModel_, &FilePanelViewModel::cursorRowChanged, this, [this] {
        viewport()->update();
        if (PanelListAccessible* accessible = activeAccessible()) {
            accessible->cursorMoved();
        }
    });
    connections_ << connect(viewModel_, &FilePanelViewModel::dropTargetRowChanged, this, repaint);
    connections_ << connect(viewModel_, &FilePanelViewModel::summaryChanged, this, repaint);
}

// Disconnecting is harmless for a row object that has already been destroyed, so this may run
// after the model replaced its rows.
void PanelListControl::unwatchRows() {
    for (const auto& watches : std::as_const(rowWatches_)) {
        for (const auto& connection : watches) {
            disconnect(connection);
        }
    }
    rowWatches_.clear();
}

void PanelListControl::watchVisibleRows() {
    // Marks and texts change on the row objects. Only rows on screen are watched;
    // the others are read afresh when they scroll in.
    const auto [first, end] = visibleRange();
    // Going from rows 0..20 to 10..30, this loop disconnects 0 to 9, keeps 10 to 19, and the loop
    // below connects 20 to 29.
    for (auto it = rowWatches_.begin(); it != rowWatches_.end();) {
        if (it.key() >= first && it.key() < end) {
            ++it;
            continue;
        }
        for (const auto& connection : *it) {
            disconnect(connection);
        }
        it = rowWatches_.erase(it);
    }
    if (!viewModel_) {
        return;
    }
    const auto repaint = [this] { viewport()->update(); };
    // The second bound keeps the index inside the model's list even if the visible range reaches
    // past its end.
    for (int index = first; index < end && index < viewModel_->rows().size(); ++index) {
        if (rowWatches_.contains(index)) {
            continue;
        }
        const PanelRowViewModel* row = viewModel_->rows()[index];
        // The lambdas keep the index by value. That holds because rowsChanged and setViewModel()
        // remove these connections before an index can come to mean another row.
        rowWatches_.insert(index, {connect(row, &IPanelTableRow::isCursorChanged, this, repaint),
                                   connect(row, &IPanelTableRow::isSelectedChanged, this,
                                           [this, index] {
                                               viewport()->update();
                                               if (PanelListAccessible* accessible = activeAccessible()) {
                                                   accessible->selectionChanged(index);
                                               }
                                           }),
                                   connect(row, &IPanelTableRow::isDropTargetChanged, this, repaint),
                                   connect(row, &IPanelTableRow::rowChanged, this, [this, index] {
                                       viewport()->update();
                                       if (PanelListAccessible* accessible = activeAccessible()) {
                                           accessible->rowTextsChanged(index);
                                       }
                                   })});
    }
}

// Pictures from the previous source are dropped, and the next paint in icon mode asks the new one.
// With null no requests are made.
void PanelListControl::setThumbnails(PanelThumbnails* thumbnails) {
    thumbnails_ = thumbnails;
    resetThumbnails();
}

void PanelListControl::resetThumbnails() {
    // A load that finishes in spite of the cancel compares this number and discards its result.
    ++thumbnailVersion_;
    thumbnailCancel_.cancel();
    // The cancelled source is replaced, so that the loads to come take their token from a fresh
    // one.
    thumbnailCancel_ = CancellationSource();
    tileImages_.clear();
    // Without this the entries would still count as requested and their tiles would not be loaded
    // again.
    requested_.clear();
    viewport()->update();
}

int PanelListControl::rowCount() const {
    return viewModel_ ? static_cast<int>(viewModel_->rows().size()) : 0;
}

// No model or an index outside the rows gives a default state, so a caller may pass an index
// without checking it first.
PanelRowState PanelListControl::rowState(int index) const {
    PanelRowState state;
    if (!viewModel_ || index < 0 || index >= viewModel_->rows().size()) {
        return state;
    }
    const PanelRowViewModel* row = viewModel_->rows()[index];
    state.index = row->index();
    state.isAlternate = row->isAlternate();
    state.isCursor = row->isCursor();
    state.isSelected = row->isSelected();
    state.isGroup = row->isGroup();
    state.isDropTarget = row->isDropTarget();
    state.isSummary = row->isSummary();
    for (int column = 0; column < 4; ++column) {
        state.texts[column] = row->text(static_cast<PanelColumn>(column));
        state.rightAligned[column] = row->isRightAligned(static_cast<PanelColumn>(column));
    }
    state.shownWhole[int(PanelColumn::Size)] = true;
    state.shownWhole[int(PanelColumn::Modified)] = true;
    state.isParent = row->row().isParent;
    state.entry = row->row().entry;
    return state;
}

// Gives a null image outside icon mode, for a row without an entry, and for a picture that has not
// arrived.
QImage PanelListControl::thumbnailFor(int index) const {
    if (!iconMode() || !viewModel_ || index < 0 || index >= viewModel_->rows().size()) {
        return {};
    }
    const auto& entry = viewModel_->rows()[index]->row().entry;
    return entry ? tileImages_.value(*entry) : QImage();
}

// The whole text must qualify: "ab" does, while "a b", an empty text and one with a control
// character do not.
bool PanelListControl::isFilterText(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (QChar c : text) {
        if (isControlCharacter(c) || c.isSpace()) {
            return false;
        }
    }
    return true;
}

void PanelListControl::focusInEvent(QFocusEvent* event) {
    PanelTableItemsControl::focusInEvent(event);
    // Qt announces the list's own focus after this event; the cursor row's follows it.
    if (PanelListAccessible* accessible = activeAccessible()) {
        accessible->cursorMoved();
    }
    if (viewModel_ && viewModel_->activationCallback()) {
        viewModel_->activationCallback()();
    }
}

// The modifiers must match exactly: Shift+F10 asks for the menu, Ctrl+Shift+F10 does not.
bool PanelListControl::isContextMenuKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & exactModifiers;
    return (event.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (event.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

bool PanelListControl::isSelectAllKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_A && (event.modifiers() & exactModifiers) == Qt::ControlModifier;
}

bool PanelListControl::event(QEvent* event) {
    // The list keeps its menu keys and its select-all even when a window shortcut uses
    // the same gesture (only a hand-edited settings file can give Ctrl+A to an action).
    if (event->type() == QEvent::ShortcutOverride && viewModel_ &&
        (isContextMenuKey(*static_cast<QKeyEvent*>(event)) ||
         isSelectAllKey(*static_cast<QKeyEvent*>(event)))) {
        // Accepting the override tells Qt to deliver the key as an ordinary key press instead of
        // firing the shortcut, and keyPressEvent() then acts on it.
        event->accept();
        return true;
    }
    return PanelTableItemsControl::event(event);
}

void PanelListControl::contextMenuEvent(QContextMenuEvent* event) {
    // A right press has already asked for the menu, and the Menu key arrives as a key
    // press as well on every platform: this event must not open a second one.
    event->accept();
}

// Needs a view model; keyPressEvent() has checked for one before calling.
void PanelListControl::requestContextMenuAtCursor() {
    const int cursor = viewModel_->cursorRow();
    std::optional<FileEntry> entry = viewModel_->entryUnderCursor();
    // On a row without an entry the first selected entry stands in. With nothing selected the menu
    // is asked for without an entry.
    if (!entry) {
        const QList<FileEntry> selected = viewModel_->selectedEntries();
        if (!selected.isEmpty()) {
            entry = selected.first();
        }
    }
    // The menu opens just below the cursor's row, a little in from its left edge, as
    // list views do; without a cursor row it opens at the top left of the list.
    QPoint at(0, 0);
    if (cursor >= 0) {
        // Scrolling has to come first, because the row's rectangle depends on the scroll position.
        scrollToRow(cursor);
        const QRectF row = rowRect(cursor);
        // The smaller of half the width and the height sets the inset: a row 400 wide and 24 high
        // gives 24, a tile 90 wide and 110 high gives 45.
        at = QPoint(static_cast<int>(row.left() + std::min(row.width() / 2, row.height())),
                    static_cast<int>(row.bottom()));
    }
    const QRect area = viewport()->rect();
    // A row at the lower edge can end outside the viewport. In one 600 high the last line is 599,
    // so a bottom of 604 becomes 599.
    at.setX(std::clamp(at.x(), area.left(), area.right()));
    at.setY(std::clamp(at.y(), area.top(), area.bottom()));
    Q_EMIT contextMenuRequested(entry, viewport()->mapToGlobal(at));
}

// The order of the tests matters: menu and navigation keys first, then keys with a fixed meaning,
// and typed text last, so that Space marks an entry and never reaches the filter. What no branch
// takes goes to the base class.
void PanelListControl::keyPressEvent(QKeyEvent* event) {
    if (!viewModel_) {
        PanelTableItemsControl::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & exactModifiers;
    const int key = event->key();
    if (isContextMenuKey(*event)) {
        event->accept();
        requestContextMenuAtCursor();
        return;
    }
    if (const auto move = navigationKeyOf(key);
        move && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        // Plain keys move the cursor and Shift extends the selection. A move that the model
        // refuses is passed on to the base class.
        const bool moved =
            modifiers == Qt::NoModifier ? viewModel_->moveCursor(*move) : viewModel_->extendSelection(*move);
        if (moved) {
            event->accept();
            return;
        }
        PanelTableItemsControl::keyPressEvent(event);
        return;
    }
    if (modifiers == Qt::NoModifier) {
        switch (key) {
        case Qt::Key_Backspace:
            // Backspace belongs to the filter first; only when there was nothing to take from it
            // does the panel go to the parent folder.
            if (!viewModel_->backspaceFilter()) {
                viewModel_->navigateToParentAsync();
            }
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (viewModel_->cursorRow() < 0) {
                // Left to whoever holds the list; the list itself does nothing with it.
                event->ignore();
                return;
            }
            viewModel_->activateCursorAsync();
            event->accept();
            return;
        case Qt::Key_Escape:
            // A folder that is still loading is left first; the filter goes on the next press.
            event->setAccepted(viewModel_->leaveLoading() || viewModel_->clearFilter());
            return;
        case Qt::Key_Space:
        case Qt::Key_Insert:
            event->setAccepted(viewModel_->toggleCurrentSelection(true));
            return;
        default:
            break;
        }
    }
    if ((key == Qt::Key_Space || key == Qt::Key_Insert) &&
        (modifiers == Qt::ControlModifier || modifiers == Qt::MetaModifier)) {
        event->setAccepted(viewModel_->toggleCurrentSelection(false));
        return;
    }
    // Command+V: Qt reports the Command key of macOS as Control, the key that stands in
    // its place on Linux; Meta there is the Super key.
    if (key == Qt::Key_V && modifiers == Qt::ControlModifier) {
        event->setAccepted(viewModel_->requestPaste());
        return;
    }
    // Command+A, the select-all of every list, beside "+"; the shortcut rules keep it
    // free of actions (it edits text), so it can only mean this here.
    if (isSelectAllKey(*event)) {
        viewModel_->selectAllEntries();
        event->accept();
        return;
    }
    // Typed text: shortcuts with Control, Alt or Meta are never text.
    const QString text = event->text();
    // Shift is let through because capitals, and on many keyboards "*" and "+", need it.
    if ((modifiers & ~Qt::ShiftModifier) == Qt::NoModifier && !text.isEmpty()) {
        // The marks are compared as text and not as keys, so they work on any layout and on the
        // keypad. Since they return before the filter test, none of the three can start or extend
        // the filter when typed alone.
        if (text == u"*") {
            viewModel_->invertSelection();
            event->accept();
            return;
        }
        if (text == u"+") {
            viewModel_->selectAllEntries();
            event->accept();
            return;
        }
        if (text == u"-") {
            viewModel_->clearSelection();
            event->accept();
            return;
        }
        if (isFilterText(text)) {
            event->setAccepted(viewModel_->appendToFilter(text));
            // Text the filter refuses is not lost: it falls through to the base class.
            if (event->isAccepted()) {
                return;
            }
        }
    }
    PanelTableItemsControl::keyPressEvent(event);
}

void PanelListControl::mousePressEvent(QMouseEvent* event) {
    press(event, 1);
}

void PanelListControl::mouseDoubleClickEvent(QMouseEvent* event) {
    press(event, 2);
}

// Handles single and double clicks alike. A right press ends with the menu; a left press changes
// cursor or selection and may leave a pending press for mouseMoveEvent() and a put-off selection
// for mouseReleaseEvent().
void PanelListControl::press(QMouseEvent* event, int clickCount) {
    pendingPress_.reset();
    // Read before the focus is taken, since that can end a rename and the answer would then be
    // lost. A press made during a rename starts no drag.
    const bool renaming = viewModel_ && viewModel_->isRenaming();
    setFocus(Qt::MouseFocusReason);
    const QPointF point = event->position();
    const int index = rowIndexAt(point.x(), point.y());
    if (!viewModel_) {
        return;
    }
    // Rows without an entry, and the space below the rows, give none; they can neither be dragged
    // nor have their selection change put off.
    const std::optional<FileEntry> entry = index >= 0 && index < viewModel_->rows().size()
                                               ? viewModel_->rows()[index]->row().entry
                                               : std::nullopt;
    if (event->button() == Qt::RightButton) {
        event->accept();
        // The cursor moves to the row before the menu is requested, so both refer to the same row.
        // Below the rows the cursor stays, and the menu gets no entry.
        if (index >= 0) {
            viewModel_->setCursor(index, true);
        }
        Q_EMIT contextMenuRequested(entry, event->globalPosition().toPoint());
        return;
    }
    if (index < 0 || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & exactModifiers;
    // True for exactly one of the three modifiers. A click with Ctrl and Shift together matches no
    // selection branch and leaves cursor and selection alone.
    const bool single =
        modifiers == Qt::ControlModifier || modifiers == Qt::ShiftModifier || modifiers == Qt::MetaModifier;
    if (modifiers == Qt::NoModifier) {
        if (clickCount < 2) {
            viewModel_->setCursor(index, true);
        } else {
            viewModel_->activateRowAsync(index);
        }
    } else if (single && clickCount == 1 && entry && viewModel_->rows()[index]->isSelected()) {
        // The press may begin a drag of the selected entries, and changing the selection now could
        // take this one out of them. The path is kept instead of the index, because the rows may
        // be rebuilt before the release.
        deferred_ = DeferredSelection{entry->path, modifiers};
    } else if (modifiers == Qt::ShiftModifier) {
        viewModel_->extendSelectionTo(index);
    } else if (modifiers == Qt::ControlModifier || modifiers == Qt::MetaModifier) {
        viewModel_->toggleRowSelection(index);
    }
    // Only a mouse can start a drag here, not touch or a pen. An event without a device counts as
    // a mouse.
    const bool mouse = event->pointingDevice() == nullptr ||
                       event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
    if (clickCount == 1 && entry && !renaming && mouse) {
        pendingPress_ = PendingPress{*entry, point};
    }
    event->accept();
}

void PanelListControl::mouseMoveEvent(QMouseEvent* event) {
    if (!pendingPress_) {
        PanelTableItemsControl::mouseMoveEvent(event);
        return;
    }
    // The button was let go without this list seeing the release, so a later move must not start a
    // drag.
    if (!(event->buttons() & Qt::LeftButton)) {
        pendingPress_.reset();
        return;
    }
    const QPointF delta = event->position() - pendingPress_->point;
    // Either direction is enough. From a press at (100, 50), a move to (103, 53) does nothing and
    // one to (104, 50) starts the drag.
    if (std::abs(delta.x()) >= 4 || std::abs(delta.y()) >= 4) {
        // Copied because the pending press is cleared before startDrag() runs. The put-off
        // selection is cleared as well, so the release that ends the drag does not change the
        // marks.
        const PendingPress press = *pendingPress_;
        deferred_.reset();
        pendingPress_.reset();
        event->accept();
        startDrag(press.entry, press.point);
    }
}

void PanelListControl::mouseReleaseEvent(QMouseEvent* event) {
    PanelTableItemsControl::mouseReleaseEvent(event);
    pendingPress_.reset();
    // A plain click has already done its work in press(); only a press on a selected row with one
    // modifier leaves something to do here.
    if (!deferred_ || !viewModel_) {
        deferred_.reset();
        return;
    }
    const DeferredSelection deferred = *deferred_;
    deferred_.reset();
    // The row is looked up by path again, and an entry that has left the list in the meantime is
    // passed over.
    const int row = viewModel_->rowOf(deferred.path);
    if (row < 0) {
        return;
    }
    if (deferred.modifiers == Qt::ShiftModifier) {
        viewModel_->extendSelectionTo(row);
    } else if (viewModel_->rows()[row]->isSelected()) {
        // Toggled only while still selected. If the mark went away between press and release,
        // toggling would set it again.
        viewModel_->toggleRowSelection(row);
    }
}

// The current source is shared by all panels, so a drag begun in one list keeps the others from
// starting a second.
bool PanelListControl::isDragRunning() {
    return PanelDragSource::current() != nullptr;
}

void PanelListControl::startDrag(const FileEntry& entry, const QPointF& point) {
    if (!viewModel_ || isDragRunning()) {
        return;
    }
    // No source means that there is nothing to drag, and no drag starts.
    const std::shared_ptr<PanelDragSource> source = PanelDragSource::from(viewModel_, &entry, point);
    if (!source) {
        return;
    }
    // Set before the drag runs, because its event loop delivers moves and drops to the panels
    // while dragRunner_ has not yet returned; cleared once it has.
    PanelDragSource::setCurrent(source);
    QPointer<PanelListControl> alive(this);
    // Whatever another application answers (even a move), nothing is deleted here: the
    // panels are refreshed afterwards and show what the other side did.
    dragRunner_(this, PanelDragData::create(*source), PanelDragData::allowedEffects(*source));
    source->markReleased();
    PanelDragSource::setCurrent(nullptr);
    // The list can be destroyed while the drag's event loop runs, so its members and signals are
    // used only after this check. The source lives on through the local pointer.
    if (alive) {
        pendingPress_.reset();
        Q_EMIT dragFinished(source);
    }
}

bool PanelListControl::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && iconMode() && viewModel_) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = rowIndexAt(help->pos().x(), help->pos().y());
        // A point on no tile goes to the base class, as do all tooltips outside icon mode.
        if (index >= 0) {
            const PanelRowState row = rowState(index);
            // A tile without an entry shows ".." for the way up or "/" otherwise, then two spaces
            // and the summary text.
            const QString tip = row.entry ? DisplayName::of(row.entry->name)
                                          : (row.isParent ? QStringLiteral("..") : QStringLiteral("/")) +
                                                QStringLiteral("  ") + PanelRowPainter::summaryText(row);
            QToolTip::showText(help->globalPos(), tip, viewport());
            return true;
        }
    }
    return PanelTableItemsControl::viewportEvent(event);
}

// The model moves the cursor while the tiles are measured here, so it is given the number of
// columns and the tiles on a page after each measurement.
void PanelListControl::iconGridMeasured() {
    if (viewModel_) {
        viewModel_->setIconColumns(iconLayout().columns());
        viewModel_->setPageRows(iconLayout().pageTiles());
    }
}

// The watches follow the painting, so they cover the rows now visible. Loads asked for here do not
// hold up the paint: a picture that arrives later causes another one.
void PanelListControl::paintEvent(QPaintEvent* event) {
    if (iconMode()) {
        requestThumbnails();
    }
    PanelTableItemsControl::paintEvent(event);
    watchVisibleRows();
    if (PanelListAccessible* accessible = activeAccessible()) {
        // Scrolling gives the accessible object no notice of its own; the paint that follows is
        // where it learns of the new range.
        accessible->sync();
    }
}

// Null while no assistive technology is active, which spares callers the events and keeps the
// interface from being made for nothing. The cast also gives null if some other class answers for
// this control.
PanelListAccessible* PanelListControl::activeAccessible() {
    if (!QAccessible::isActive()) {
        return nullptr;
    }
    return dynamic_cast<PanelListAccessible*>(QAccessible::queryAccessibleInterface(this));
}

void PanelListControl::requestThumbnails() {
    if (!thumbnails_ || !viewModel_ || !viewModel_->fileSystem()) {
        return;
    }
    const auto [first, end] = visibleRange();
    // Collects the entries on screen that can have a picture; any picture held for another entry
    // is released below.
    QSet<FileEntry> visible;
    for (int index = first; index < end && index < viewModel_->rows().size(); ++index) {
        const auto& entry = viewModel_->rows()[index]->row().entry;
        if (!entry || !PanelThumbnails::isCandidate(*entry)) {
            continue;
        }
        visible.insert(*entry);
        // Paints come often, so an entry is asked for once. A load that fails leaves it in the
        // set, and it is not tried again until resetThumbnails().
        if (!requested_.contains(*entry)) {
            requested_.insert(*entry);
            loadThumbnailAsync(*entry, thumbnailVersion_);
        }
    }
    // Pictures of tiles that scrolled away are released; they come back from the cache.
    for (auto it = tileImages_.begin(); it != tileImages_.end();) {
        if (visible.contains(it.key())) {
            ++it;
        } else {
            // Mark and picture go together, so the entry is requested again when its tile returns.
            // The mark goes first, while the key can still be read from the iterator.
            requested_.remove(it.key());
            it = tileImages_.erase(it);
        }
    }
}

// The entry is taken by value because the coroutine goes on after its caller has returned, when a
// reference into the model's rows might no longer hold.
Task<> PanelListControl::loadThumbnailAsync(FileEntry entry, quint32 version) {
    try {
        auto loading = thumbnails_->getAsync(viewModel_->fileSystem(), entry, thumbnailCancel_.token());
        const std::optional<QByteArray> bytes = co_await std::move(loading);
        // Model, source or view may have changed during the wait. A picture is kept only if the
        // version is the one it was requested under and tiles are still shown.
        if (version != thumbnailVersion_ || !bytes || !iconMode()) {
            co_return;
        }
        const QImage image = QImage::fromData(*bytes, "PNG");
        // Bytes that do not decode as PNG give a null image, which is not stored.
        if (!image.isNull()) {
            tileImages_.insert(entry, image);
            viewport()->update();
        }
    } catch (...) {
        // A cancelled or failed load leaves the tile with its icon.
    }
}

} // namespace qb
