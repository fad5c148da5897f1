// The drop side of a file panel view: it follows a drag over the panel, asks the
// window's view model for a decision at every movement, shows the hint and the
// highlighted target, scrolls near the edges, forgets stale feedback after a second
// without movement, and on the drop starts the window's drop operation.

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/viewmodels/WindowDragDrop.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelDragData.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/panels/PanelTableLayout.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <cmath>

namespace qb {

namespace {

// fileRowHeight falls back to this height while the icon grid reports no positive row pitch, so
// the drag threshold and the scroll zones keep a usable size.
constexpr double emptyTileHeight = 140;

} // namespace

MainWindowViewModel* FilePanelView::mainViewModel() const {
    return mainViewModel_;
}

// A null model also switches off drop acceptance, so the view then gets no drag events. The member
// is a QPointer and can turn null later without this method running, which is why the drop
// handlers test it again.
void FilePanelView::setMainViewModel(MainWindowViewModel* mainViewModel) {
    mainViewModel_ = mainViewModel;
    setAcceptDrops(mainViewModel != nullptr);
}

FilePanelView::DragInput FilePanelView::inputOf(const QDropEvent& event) {
    DragInput input;
    input.source = PanelDragData::tryGetSource(event);
    input.effects = event.possibleActions();
    input.modifiers = event.modifiers();
    input.hasFiles = event.mimeData() && PanelDragData::hasFiles(*event.mimeData());
    return input;
}

QPointF FilePanelView::listPosition(QPointF viewPosition) const {
    return list_->viewport()->mapFrom(this, viewPosition.toPoint());
}

QWidget* FilePanelView::dropFrame() const {
    return dropFrame_;
}

// One row's height in the current view mode, which is the unit for the drag threshold and the edge
// zones. The table branch never goes below 1, so both stay positive even if the layout reports a
// height of zero.
double FilePanelView::fileRowHeight() const {
    if (viewModel_ && viewModel_->isIconsView()) {
        const double pitch = list_->iconLayout().rowPitch();
        return pitch > 0 ? pitch : emptyTileHeight;
    }
    return std::max(1.0, layout_->rowHeight());
}

// Used for every movement, for the drop itself and after each auto-scroll step. It is not a pure
// query, because it can mark the drag source as having left its start point.
DropDecision FilePanelView::evaluateDrop(const DragInput& input, QPointF position) {
    if (!viewModel_ || !mainViewModel_) {
        return DropDecision::refused(QString());
    }
    if (input.source) {
        // A drag that began in this panel counts as moved away once it covers a full row
        // vertically, or sideways a full row in the table and half a tile in the icon view. With
        // 20-pixel table rows, 12 right and 20 down is enough, while 19 in both directions is not.
        // Once marked, the distance is not measured again.
        if (!input.source->leftStart() && input.source->panel() == viewModel_) {
            const double rowHeight = fileRowHeight();
            const double threshold = viewModel_->isIconsView() ? iconMetrics().tileWidth() / 2 : rowHeight;
            const QPointF distance = position - input.source->startPoint();
            if (std::abs(distance.x()) >= threshold || std::abs(distance.y()) >= rowHeight) {
                input.source->markLeftStart();
            }
        }
    } else if (!input.hasFiles) {
        return DropDecision::refused(QString());
    }
    // While the file list is hidden no row can be hit, so the decision is made with -1.
    const int row = list_->isVisible() ? list_->rowIndexAt(position.x(), position.y()) : -1;
    DropKeys keys;
    keys.copyKeyName = QStringLiteral("Option");
    keys.allowsCopy = input.effects.testFlag(Qt::CopyAction);
    keys.allowsMove = input.effects.testFlag(Qt::MoveAction);
    keys.shift = input.modifiers.testFlag(Qt::ShiftModifier);
    keys.option = input.modifiers.testFlag(Qt::AltModifier);
    keys.command = input.modifiers.testFlag(Qt::MetaModifier);
    keys.fromPanel = input.source != nullptr;
    return mainViewModel_->parts().dragDrop->evaluate(input.source.get(), viewModel_, row, keys);
}

Qt::DropAction FilePanelView::effectOf(DropOperation operation) {
    switch (operation) {
    case DropOperation::Copy:
        return Qt::CopyAction;
    case DropOperation::Move:
        return Qt::MoveAction;
    case DropOperation::None:
        break;
    }
    return Qt::IgnoreAction;
}

void FilePanelView::dragEnterEvent(QDragEnterEvent* event) {
    onDragOver(event);
    // An ignored enter would stop the moves that follow; the action says whether a
    // drop is allowed here.
    event->accept();
}

void FilePanelView::dragMoveEvent(QDragMoveEvent* event) {
    onDragOver(event);
}

void FilePanelView::onDragOver(QDropEvent* event) {
    const DragInput input = inputOf(*event);
    const QPointF position = listPosition(event->position());
    const DropDecision decision = evaluateDrop(input, position);
    if (viewModel_) {
        viewModel_->setDropTarget(decision.target, decision.hint);
    }
    const Qt::DropAction action = effectOf(decision.operation);
    // The chosen action is set first and then confirmed with accept(). acceptProposedAction()
    // would replace it with the action Qt proposed.
    event->setDropAction(action);
    if (action == Qt::IgnoreAction) {
        event->ignore();
    } else {
        event->accept();
    }
    // The auto-scroll step has no event of its own and decides again from these stored values.
    // They and the active flag must be in place before its timer can fire.
    lastDragInput_ = input;
    lastDragPosition_ = position;
    dragOverActive_ = true;
    updateDragAutoScroll(position);
    restartDragWatchdog();
}

void FilePanelView::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    endDragFeedback();
}

// The decision is worked out afresh from the drop event, since the modifiers or the row under the
// pointer may differ from the last movement. It is held locally, so clearing the feedback right
// afterwards does not lose the target.
void FilePanelView::dropEvent(QDropEvent* event) {
    event->accept();
    const DragInput input = inputOf(*event);
    const DropDecision decision = evaluateDrop(input, listPosition(event->position()));
    endDragFeedback();
    if (!decision.target.hasTarget || !viewModel_ || !mainViewModel_) {
        event->setDropAction(Qt::IgnoreAction);
        return;
    }
    MainWindowViewModel* window = mainViewModel_;
    if (input.source) {
        input.source->markDropped();
        event->setDropAction(effectOf(decision.operation));
        // Activation is needed only if the drag came from a panel of another window.
        if (!window->isPanelOfThisWindow(input.source->panel())) {
            activateWindowForDialog();
        }
        // The flag is raised before the task is created, so code running in the task's first
        // synchronous part already sees it. The same order holds for local paths below.
        window->parts().dragDrop->setDropInProgress(true);
        window->keep(
            window->parts().dragDrop->dropEntriesAsync(input.source, viewModel_, decision.target.directory,
                                                       decision.target.row, decision.operation, true),
            QString::fromLatin1(decision.operation == DropOperation::Move ? "error.move" : "error.copy"));
        return;
    }
    const QStringList paths =
        event->mimeData() ? PanelDragData::localPaths(*event->mimeData()) : QStringList();
    // Without any local path the drop ends here, before the in-progress flag is raised.
    if (paths.isEmpty()) {
        event->setDropAction(Qt::IgnoreAction);
        return;
    }
    // The source application is told Copy even when decision.operation is Move, and the real
    // operation goes to dropLocalPathsAsync. A source that is told Move may delete its originals
    // itself while the transfer still needs them.
    event->setDropAction(Qt::CopyAction);
    activateWindowForDialog();
    window->parts().dragDrop->setDropInProgress(true);
    window->keep(
        window->parts().dragDrop->dropLocalPathsAsync(paths, viewModel_, decision.target.directory,
                                                      decision.target.row, decision.operation, true),
        QString::fromLatin1(decision.operation == DropOperation::Move ? "error.move" : "error.copy"));
}

// Runs on leave, on drop and when the watchdog fires. Both timers are created on first use, so
// either may still be null. Resetting the stored input also releases this view's share of the drag
// source.
void FilePanelView::endDragFeedback() {
    if (viewModel_) {
        viewModel_->setDropTarget(PanelDropTarget{}, QString());
    }
    if (dragAutoScrollTimer_) {
        dragAutoScrollTimer_->stop();
    }
    if (dragWatchdogTimer_) {
        dragWatchdogTimer_->stop();
    }
    dragOverActive_ = false;
    lastDragInput_ = DragInput{};
    lastDragPosition_ = QPointF();
}

void FilePanelView::activateWindowForDialog() {
    if (!mainViewModel_ || !mainViewModel_->settings().general.confirmDragAndDrop) {
        return;
    }
    QWidget* top = window();
    // The zero timer delays activation until the drop handler has returned to the event loop. With
    // the window as context, the call is dropped if the window is destroyed first.
    if (top && !top->isActiveWindow()) {
        // The confirmation dialog of the transfer needs an active owner.
        QTimer::singleShot(0, top, [top] { top->activateWindow(); });
    }
}

void FilePanelView::updateDragAutoScroll(QPointF position) {
    const double height = list_->viewport()->height();
    const double row = fileRowHeight();
    const double x = position.x();
    const double y = position.y();
    // Each zone covers one row inside the viewport and two rows beyond it, as the pointer may be
    // over the parts of the panel around the list. With a height of 400 and 20-pixel rows, the
    // zones are -40 to 20 and 380 to 440, ends excluded.
    const bool inZone = list_->isVisible() && x >= 0 && x <= list_->viewport()->width() &&
                        ((height - row < y && y < height + 2 * row) || (-2 * row < y && y < row));
    if (!inZone) {
        if (dragAutoScrollTimer_) {
            dragAutoScrollTimer_->stop();
        }
        return;
    }
    if (!dragAutoScrollTimer_) {
        dragAutoScrollTimer_ = new QTimer(this);
        dragAutoScrollTimer_->setInterval(dragAutoScrollMs);
        connect(dragAutoScrollTimer_, &QTimer::timeout, this, &FilePanelView::dragAutoScrollStep);
    }
    // Starting a running timer would begin its interval again, so movements arriving faster than
    // 80 ms would keep postponing the step.
    if (!dragAutoScrollTimer_->isActive()) {
        dragAutoScrollTimer_->start();
    }
}

// Scrolls from the last known position, so the list keeps moving between drag events. A step does
// not restart the watchdog; only a new drag event does.
void FilePanelView::dragAutoScrollStep() {
    if (!dragOverActive_) {
        dragAutoScrollTimer_->stop();
        return;
    }
    const double height = list_->viewport()->height();
    const double row = fileRowHeight();
    const double y = lastDragPosition_.y();
    // Anywhere in a zone counts as at least a quarter row from the edge. With 20-pixel rows and a
    // height of 400, y = 15 becomes 5 and y = 385 becomes 395, while positions outside the
    // viewport, such as -10 or 420, stay as they are.
    const double edgeY = y < row ? std::min(y, row / 4) : std::max(y, height - row / 4);
    // When the list reports no scroll the timer stops; the next movement inside a zone starts it
    // again.
    if (!list_->autoScrollAt(edgeY, row)) {
        dragAutoScrollTimer_->stop();
        return;
    }
    // Another row lies under the pointer now; decide again once the list has moved. The
    // timer's context is the view: the call is dropped if the view has gone.
    QTimer::singleShot(0, this, [this] {
        // The drag may have ended between the step and this call, and setting a target now would
        // bring back a highlight that was already cleared.
        if (!dragOverActive_ || !viewModel_) {
            return;
        }
        const DropDecision decision = evaluateDrop(lastDragInput_, lastDragPosition_);
        viewModel_->setDropTarget(decision.target, decision.hint);
    });
}

void FilePanelView::restartDragWatchdog() {
    if (!dragWatchdogTimer_) {
        dragWatchdogTimer_ = new QTimer(this);
        dragWatchdogTimer_->setSingleShot(true);
        dragWatchdogTimer_->setInterval(dragWatchdogMs);
        connect(dragWatchdogTimer_, &QTimer::timeout, this, &FilePanelView::endDragFeedback);
    }
    // Starting a running single-shot timer begins its second again, so it fires only after the
    // last drag event.
    dragWatchdogTimer_->start();
}

} // namespace qb
