#pragma once

#include "app/viewmodels/DropDecision.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/views/panels/PanelIconMetrics.h"
#include "core/filesystems/FileEntry.h"
#include "core/panels/PanelContent.h"

#include "app/viewmodels/Task.h"
#include <QKeySequence>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QToolButton;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QTimer;

namespace qb {

class MainWindowViewModel;
class PanelDragSource;
class PanelHeaderControl;
class PanelItemListControl;
class PanelListControl;
class PanelTableLayout;
class PanelThumbnails;

// One file panel of a main window: a top bar (content button, path box with the typed
// and visited histories, disconnect and view-mode buttons), the column header over the
// list or the icon grid, an information bar with disk space and disc template, the
// drop frame, the inline rename editor and the filter badge. It holds no file-system
// logic: it shows its view model, forwards gestures to it and keeps the drawing layout,
// the icon grid and the thumbnails in step with it.
class FilePanelView : public QWidget {
    Q_OBJECT

public:
    using NavigationTask = std::shared_ptr<Task<bool>>;

    // The view model is required (ArgumentNullException naming "viewModel").
    explicit FilePanelView(FilePanelViewModel* viewModel, QWidget* parent = nullptr);
    ~FilePanelView() override;

    FilePanelViewModel* viewModel() const { return viewModel_; }
    // Takes another panel's model; the previous one receives nothing afterwards.
    void setViewModel(FilePanelViewModel* viewModel);

    PanelTableLayout* tableLayout() const { return layout_; }
    PanelThumbnails* thumbnails() const { return thumbnails_; }
    PanelListControl* list() const { return list_; }
    // Shown in place of the file list while the panel shows saved connections or terminals.
    PanelItemListControl* itemList() const { return itemList_; }
    PanelHeaderControl* header() const { return header_; }
    QLineEdit* pathBox() const { return pathBox_; }
    QLineEdit* renameEditor() const { return renameEditor_; }
    // The list that takes the keyboard; the window focuses it.
    QWidget* visibleList() const;
    PanelIconMetrics iconMetrics() const;
    bool hasImages() const { return hasImages_; }

    double rowSpacing() const { return rowSpacing_; }
    void setRowSpacing(double spacing);
    void setContentGestureOf(std::function<QKeySequence(PanelContent)> gestureOf) {
        contentGestureOf_ = std::move(gestureOf);
    }

    // --- Drops (FilePanelViewDrop.cpp) -------------------------------------------------
    // What a drag over the panel shows and starts: the window's view model decides.
    struct DragInput {
        std::shared_ptr<PanelDragSource> source;
        Qt::DropActions effects;
        Qt::KeyboardModifiers modifiers;
        bool hasFiles = false;
    };
    static constexpr int dragAutoScrollMs = 80;
    static constexpr int dragWatchdogMs = 1000;
    MainWindowViewModel* mainViewModel() const;
    void setMainViewModel(MainWindowViewModel* mainViewModel);
    static DragInput inputOf(const QDropEvent& event);
    // position is in the list's viewport coordinates.
    DropDecision evaluateDrop(const DragInput& input, QPointF position);
    static Qt::DropAction effectOf(DropOperation operation);
    // Clears the hint and highlight and stops both timers.
    void endDragFeedback();
    double fileRowHeight() const;
    bool isDragOverActive() const { return dragOverActive_; }
    QTimer* dragAutoScrollTimer() const { return dragAutoScrollTimer_; }
    QTimer* dragWatchdogTimer() const { return dragWatchdogTimer_; }
    // Where a drag event at a point of this view lies in the list's viewport.
    QPointF listPosition(QPointF viewPosition) const;
    // The accent-coloured frame over the list while a drop would go into the panel's folder.
    QWidget* dropFrame() const;
    static constexpr double dropFrameOpacity = 0.08;

    // The menus the buttons open, built afresh each time (tests look at them).
    QMenu* createContentMenu();
    QMenu* createViewMenu();

Q_SIGNALS:
    // As the list raises it: the entry and the screen point for the menu.
    void contextMenuRequested(std::optional<qb::FileEntry> entry, QPoint globalPosition);
    void contentChangeRequested(qb::PanelContent content);
    // A right press on the saved-items list: the row under the pointer, or none below the rows.
    void itemContextMenuRequested(std::optional<int> row, QPoint globalPosition);
    void disconnectRequested();
    void viewModelChanged();
    // A navigation started from the path box or the directory history.
    void pathSubmitted(qb::FilePanelView::NavigationTask task);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildControls();
    void connectViewModel();
    void updateViewMode();
    void updateIconSize();
    void updateScrollLayout();
    void updatePageRows();
    void applyFont();
    void fitColumns();
    void applyColors();
    void updateContent();
    void updateTexts();
    void updateSort();
    void recomputeHasImages();
    void scrollToRow(int row);
    void submitPath();
    Task<bool> submitPathAsync(QString path);
    // The path box shows the folder the list shows.
    void showShownPath();
    void showPathHistory();
    void showDirectoryHistory();
    void chooseDirectoryHistory(int index);
    void showRenameEditor();
    void positionRenameEditor();
    void finishRename(bool commit);
    void onRenamingChanged();
    void positionFilterBox();
    void applyColumnWidths();
    void updateDropFrame();
    void retranslate();
    // The accessible names of the path box and the lists, which say the panel's side.
    void nameBySide();
    void onDragOver(QDropEvent* event);
    void updateDragAutoScroll(QPointF position);
    void dragAutoScrollStep();
    void restartDragWatchdog();
    void activateWindowForDialog();

    QPointer<FilePanelViewModel> viewModel_;
    QList<QMetaObject::Connection> connections_;
    PanelTableLayout* layout_ = nullptr;
    PanelThumbnails* thumbnails_ = nullptr;
    double rowSpacing_ = 0;
    bool hasImages_ = false;
    bool renameGuard_ = false;
    std::function<QKeySequence(PanelContent)> contentGestureOf_;
    QPointer<MainWindowViewModel> mainViewModel_;
    bool dragOverActive_ = false;
    DragInput lastDragInput_;
    QPointF lastDragPosition_;
    QTimer* dragAutoScrollTimer_ = nullptr;
    QTimer* dragWatchdogTimer_ = nullptr;

    QToolButton* contentButton_ = nullptr;
    QLineEdit* pathBox_ = nullptr;
    // Typed paths whose navigation has not ended yet.
    int submittingPaths_ = 0;
    QFrame* contentTitleBar_ = nullptr;
    QLabel* contentTitle_ = nullptr;
    QToolButton* pathDropButton_ = nullptr;
    QToolButton* directoryHistoryButton_ = nullptr;
    QToolButton* disconnectButton_ = nullptr;
    QToolButton* viewModeButton_ = nullptr;
    QFrame* pathHistoryPopup_ = nullptr;
    QListWidget* pathHistoryList_ = nullptr;
    QFrame* directoryHistoryPopup_ = nullptr;
    QListWidget* directoryHistoryList_ = nullptr;
    QFrame* frame_ = nullptr;
    QFrame* dropFrame_ = nullptr;
    PanelHeaderControl* header_ = nullptr;
    PanelListControl* list_ = nullptr;
    PanelItemListControl* itemList_ = nullptr;
    QLineEdit* renameEditor_ = nullptr;
    QFrame* filterBox_ = nullptr;
    QLabel* filterLabel_ = nullptr;
    QLabel* filterText_ = nullptr;
    QLabel* filterNoMatches_ = nullptr;
    QLabel* filterHint_ = nullptr;
    QLabel* infoText_ = nullptr;
    QLabel* dropHintText_ = nullptr;
    QWidget* diskSpaceRow_ = nullptr;
    QProgressBar* diskSpaceBar_ = nullptr;
    QLabel* diskSpaceText_ = nullptr;
    QWidget* discTemplateRow_ = nullptr;
    QProgressBar* discTemplateBar_ = nullptr;
    QLabel* discTemplateText_ = nullptr;
};

} // namespace qb
