#pragma once

#include "app/views/panels/PanelTableItemsControl.h"

#include <QPointer>
#include <optional>

class QTimer;

namespace qb {

class FilePanelViewModel;
class PanelItemsViewModel;

// The list a panel shows in place of its files: saved connections or terminals, drawn
// with the panel's row painter (only the rows on screen). Keys without modifiers move
// the cursor, open and go back; a click sets the cursor, a double click opens. A saved
// item dragged 4 units inside the list marks the category row it may move to, scrolls
// at the edges every 80 ms and asks the list to move it on release; Escape cancels.
class PanelItemListControl : public PanelTableItemsControl {
    Q_OBJECT

public:
    static constexpr int dragThreshold = 4;
    static constexpr int autoScrollMs = 80;

    explicit PanelItemListControl(QWidget* parent = nullptr);

    void setPanel(FilePanelViewModel* panel);
    // The panel's saved-items list, or none without a panel.
    PanelItemsViewModel* viewModel() const;
    bool isDragging() const { return dragging_; }
    int dragCandidate() const { return candidate_; }
    QTimer* autoScrollTimer() const { return autoScrollTimer_; }
    void cancelDrag();

    int rowCount() const override;
    PanelRowState rowState(int index) const override;

Q_SIGNALS:
    // The row under the pointer (none below the rows) and the screen point for the menu.
    void contextMenuRequested(std::optional<int> row, QPoint globalPosition);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void press(QMouseEvent* event, int clickCount);
    void updateDropTarget();
    void autoScrollTick();
    void connectModel();

    QPointer<FilePanelViewModel> panel_;
    QList<QMetaObject::Connection> connections_;
    int candidate_ = -1;
    QPointF pressPoint_;
    QPointF lastPosition_;
    bool dragging_ = false;
    QTimer* autoScrollTimer_ = nullptr;
    std::optional<bool> cursorAllowed_;
};

} // namespace qb
