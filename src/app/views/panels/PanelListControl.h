#pragma once

#include "app/views/panels/PanelTableItemsControl.h"
#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <functional>
#include "app/viewmodels/Task.h"

class QMimeData;

namespace qb {

class FilePanelViewModel;
class IFileSystem;
class PanelDragSource;
class PanelListAccessible;
class PanelThumbnails;

// The file list of one panel, in list or icon view. Turns keys, typed text and
// pointer gestures into calls on the panel's view model (cursor, ranges, toggles,
// type-to-filter, activation) and starts drags. A Ctrl-, Shift- or Cmd-press on a
// row that is already selected is applied on release instead, so the whole selection
// can still be dragged. Only one drag runs per process at a time.
class PanelListControl : public PanelTableItemsControl {
    Q_OBJECT

public:
    // Runs the platform drag; tests replace it to look at what would be dragged.
    using DragRunner =
        std::function<Qt::DropAction(QWidget* source, QMimeData* data, Qt::DropActions allowed)>;

    explicit PanelListControl(QWidget* parent = nullptr);
    ~PanelListControl() override;

    void setViewModel(FilePanelViewModel* viewModel);
    FilePanelViewModel* viewModel() const { return viewModel_; }
    void setThumbnails(PanelThumbnails* thumbnails);
    // Drops the loaded pictures and cancels running loads (new rows, view change).
    void resetThumbnails();
    void setDragRunner(DragRunner runner) { dragRunner_ = std::move(runner); }

    int rowCount() const override;
    PanelRowState rowState(int index) const override;
    QImage thumbnailFor(int index) const override;

    // Counts the rebuilds of the rows (new listings, sorts, filters): a row number means
    // the same row only within one count.
    quint64 rowsGeneration() const { return rowsGeneration_; }

    static bool isFilterText(const QString& text);
    static bool isDragRunning();

Q_SIGNALS:
    // The entry under the pointer, or none on the summary row and empty space, and the
    // screen point where the menu belongs. From the keyboard (the Menu key or
    // Shift+F10) it is the cursor's entry, or the first selected one, at the cursor's row.
    void contextMenuRequested(std::optional<qb::FileEntry> entry, QPoint globalPosition);
    // The platform drag ended, with or without a drop.
    void dragFinished(std::shared_ptr<qb::PanelDragSource> source);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void iconGridMeasured() override;
    bool viewportEvent(QEvent* event) override;

private:
    struct PendingPress {
        FileEntry entry;
        QPointF point;
    };
    struct DeferredSelection {
        QString path;
        Qt::KeyboardModifiers modifiers;
    };

    static bool isContextMenuKey(const QKeyEvent& event);
    static bool isSelectAllKey(const QKeyEvent& event);
    void requestContextMenuAtCursor();
    void press(QMouseEvent* event, int clickCount);
    void startDrag(const FileEntry& entry, const QPointF& point);
    void requestThumbnails();
    Task<> loadThumbnailAsync(FileEntry entry, quint32 version);
    void connectViewModel();
    // The list's accessibility object while accessibility is active; otherwise none is
    // made and nothing is announced.
    PanelListAccessible* activeAccessible();
    void watchVisibleRows();
    void unwatchRows();

    QPointer<FilePanelViewModel> viewModel_;
    QList<QMetaObject::Connection> connections_;
    QHash<int, QList<QMetaObject::Connection>> rowWatches_;
    QPointer<PanelThumbnails> thumbnails_;
    std::optional<PendingPress> pendingPress_;
    std::optional<DeferredSelection> deferred_;
    DragRunner dragRunner_;
    QHash<FileEntry, QImage> tileImages_;
    QSet<FileEntry> requested_;
    quint32 thumbnailVersion_ = 0;
    quint64 rowsGeneration_ = 0;
    CancellationSource thumbnailCancel_;
};

} // namespace qb
