/*
 * Shows one file panel: a top bar with the path, a table of files or of saved items, and an info
 * bar, kept in step with a view model. The widgets are built once; setViewModel binds a model,
 * whose signals then run the narrow update methods, while input goes back as model calls or
 * signals of the view. The two lists share one column layout and header, and the content decides
 * which is visible. File column widths are fitted into the model first and then copied to the
 * layout. One editor over the file list serves renaming, with renameGuard_ holding off its focus
 * events.
 */
#include "app/views/panels/FilePanelView.h"

#include "app/imaging/PanelThumbnails.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/panels/PanelFileIcons.h"
#include "app/views/panels/PanelHeaderControl.h"
#include "app/views/panels/PanelItemListControl.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/panels/PanelTableLayout.h"
#include "app/views/panels/PanelTilePainter.h"
#include "app/views/panels/TopBarIcons.h"
#include "core/Exception.h"
#include "core/documents/ImageFiles.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/panels/PanelIconSizes.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <cmath>

namespace qb {

namespace {

const QString dangerColor = QStringLiteral("#D13438");

// A button that is not focusable leaves the keyboard focus where it was when clicked, so the list
// or the path box keeps the keys.
QToolButton* topBarButton(QWidget* parent, const char* name, bool focusable) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setMinimumHeight(24);
    button->setFocusPolicy(focusable ? Qt::StrongFocus : Qt::NoFocus);
    return button;
}

// A popup window closes by itself on a click outside it. The parent owns the popup and the popup
// owns the list, which is handed back through the pointer.
QFrame* historyPopup(QWidget* parent, QListWidget** list, const char* listName) {
    auto* popup = new QFrame(parent, Qt::Popup);
    popup->setFrameShape(QFrame::Box);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(1, 1, 1, 1);
    *list = new QListWidget(popup);
    (*list)->setObjectName(QString::fromLatin1(listName));
    layout->addWidget(*list);
    return popup;
}

// Judges by the background of text areas, on a lightness scale from 0 to 255.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Base).lightness() < 128;
}

} // namespace

// The layout and the thumbnails come before buildControls, which passes them to the header and the
// lists. The model is bound last, because binding it fills controls that must already exist. A
// null model throws before anything is built.
FilePanelView::FilePanelView(FilePanelViewModel* viewModel, QWidget* parent) : QWidget(parent) {
    if (!viewModel) {
        throw ArgumentNullException(QStringLiteral("viewModel"));
    }
    thumbnails_ = new PanelThumbnails(this);
    layout_ = new PanelTableLayout(this);
    buildControls();
    // The scroll width, the page size and the place of the rename editor all derive from column
    // widths and row height, so they are worked out again after a layout change.
    connect(layout_, &PanelTableLayout::changed, this, [this] {
        updateScrollLayout();
        updatePageRows();
        positionRenameEditor();
    });
    connect(&Loc::instance(), &Loc::languageChanged, this, &FilePanelView::retranslate);
    applyFont();
    applyColors();
    setViewModel(viewModel);
}

// Cuts the model's signals while the members still exist. Qt would do so by itself in the QObject
// destructor, which runs after this class's members are gone.
FilePanelView::~FilePanelView() {
    for (const auto& connection : connections_) {
        disconnect(connection);
    }
}

// Creates the widgets and connects their signals, once per view. What depends on the model is
// filled in later by the update methods, and the texts by retranslate at the end.
void FilePanelView::buildControls() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* topBar = new QWidget(this);
    auto* top = new QGridLayout(topBar);
    top->setContentsMargins(2, 2, 2, 2);
    top->setHorizontalSpacing(2);
    contentButton_ = topBarButton(topBar, "ContentButton", false);
    contentButton_->setCursor(Qt::PointingHandCursor);
    pathBox_ = new QLineEdit(topBar);
    pathBox_->setObjectName(QStringLiteral("PathBox"));
    pathBox_->setMinimumHeight(24);
    pathBox_->installEventFilter(this);
    contentTitleBar_ = new QFrame(topBar);
    contentTitleBar_->setObjectName(QStringLiteral("ContentTitleBar"));
    contentTitleBar_->setFrameShape(QFrame::Box);
    contentTitleBar_->setMinimumHeight(24);
    contentTitle_ = new QLabel(contentTitleBar_);
    QFont titleFont = contentTitle_->font();
    titleFont.setWeight(QFont::DemiBold);
    contentTitle_->setFont(titleFont);
    (new QHBoxLayout(contentTitleBar_))->addWidget(contentTitle_);
    contentTitleBar_->layout()->setContentsMargins(4, 0, 4, 0);
    pathDropButton_ = topBarButton(topBar, "PathDropButton", false);
    directoryHistoryButton_ = topBarButton(topBar, "DirectoryHistoryButton", false);
    disconnectButton_ = topBarButton(topBar, "DisconnectButton", true);
    disconnectButton_->setCursor(Qt::PointingHandCursor);
    viewModeButton_ = topBarButton(topBar, "ViewModeButton", false);
    top->addWidget(contentButton_, 0, 0);
    top->addWidget(pathBox_, 0, 1);
    // Shares its cells with the path box and the buttons beside it; updateContent shows the path
    // box or the title, depending on the content.
    top->addWidget(contentTitleBar_, 0, 1, 1, 4);
    top->addWidget(pathDropButton_, 0, 2);
    top->addWidget(directoryHistoryButton_, 0, 3);
    top->addWidget(disconnectButton_, 0, 4);
    top->addWidget(viewModeButton_, 0, 5);
    top->setColumnStretch(1, 1);
    root->addWidget(topBar);

    pathHistoryPopup_ = historyPopup(this, &pathHistoryList_, "PathHistoryList");
    pathHistoryList_->setMaximumHeight(240);
    directoryHistoryPopup_ = historyPopup(this, &directoryHistoryList_, "DirectoryHistoryList");
    directoryHistoryList_->setMaximumHeight(360);
    directoryHistoryList_->setMinimumWidth(240);

    frame_ = new QFrame(this);
    frame_->setObjectName(QStringLiteral("Frame"));
    auto* table = new QVBoxLayout(frame_);
    table->setSpacing(0);
    header_ = new PanelHeaderControl(layout_, frame_);
    header_->setObjectName(QStringLiteral("Header"));
    list_ = new PanelListControl(frame_);
    list_->setObjectName(QStringLiteral("List"));
    list_->setTableLayout(layout_);
    list_->setThumbnails(thumbnails_);
    itemList_ = new PanelItemListControl(frame_);
    itemList_->setObjectName(QStringLiteral("ItemList"));
    itemList_->setTableLayout(layout_);
    // Both lists stand in the same column and can stretch; updateContent keeps one of them hidden,
    // so the other gets the whole space.
    itemList_->hide();
    table->addWidget(header_);
    table->addWidget(list_, 1);
    table->addWidget(itemList_, 1);
    root->addWidget(frame_, 1);
    // Over the header and the list while a drop would go into the panel's own folder
    // rather than into a row; never hit, so the drag goes on reaching the panel.
    dropFrame_ = new QFrame(frame_);
    dropFrame_->setObjectName(QStringLiteral("DropFrame"));
    dropFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropFrame_->hide();

    // A child of the viewport, so the editor is placed in the coordinates of the rows and is
    // clipped where they are.
    renameEditor_ = new QLineEdit(list_->viewport());
    renameEditor_->setObjectName(QStringLiteral("RenameEditor"));
    renameEditor_->setTextMargins(2, 0, 2, 0);
    renameEditor_->hide();
    renameEditor_->installEventFilter(this);

    // A child of the list and not of its viewport, so it does not move when the rows scroll. The
    // mouse passes through it to the rows beneath.
    filterBox_ = new QFrame(list_);
    filterBox_->setObjectName(QStringLiteral("FilterBox"));
    filterBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
    filterBox_->setAutoFillBackground(true);
    filterBox_->setFrameShape(QFrame::StyledPanel);
    auto* filterRow = new QHBoxLayout(filterBox_);
    filterRow->setContentsMargins(6, 2, 6, 2);
    filterRow->setSpacing(6);
    filterLabel_ = new QLabel(filterBox_);
    filterText_ = new QLabel(filterBox_);
    QFont strong = filterText_->font();
    strong.setWeight(QFont::DemiBold);
    filterText_->setFont(strong);
    filterText_->setMaximumWidth(240);
    filterNoMatches_ = new QLabel(filterBox_);
    filterNoMatches_->setStyleSheet(QStringLiteral("color: %1").arg(dangerColor));
    filterHint_ = new QLabel(filterBox_);
    for (QLabel* label : {filterLabel_, filterText_, filterNoMatches_, filterHint_}) {
        filterRow->addWidget(label);
    }
    filterBox_->hide();

    auto* infoBar = new QFrame(this);
    infoBar->setObjectName(QStringLiteral("InfoBar"));
    infoBar->setFrameShape(QFrame::NoFrame);
    auto* info = new QVBoxLayout(infoBar);
    info->setContentsMargins(4, 2, 4, 2);
    info->setSpacing(2);
    auto* infoLine = new QWidget(infoBar);
    auto* infoStack = new QGridLayout(infoLine);
    infoStack->setContentsMargins(0, 0, 0, 0);
    infoText_ = new QLabel(infoLine);
    infoText_->setObjectName(QStringLiteral("InfoText"));
    // A small minimum lets the panel become narrower than the text; otherwise a long info line
    // would hold the panel open.
    infoText_->setMinimumWidth(1);
    dropHintText_ = new QLabel(infoLine);
    dropHintText_->setObjectName(QStringLiteral("DropHintText"));
    dropHintText_->setFont(strong);
    dropHintText_->setAutoFillBackground(true);
    dropHintText_->hide();
    infoStack->addWidget(infoText_, 0, 0);
    // In the same cell as the info text, and with a filled background, so the drop hint covers
    // that text and the rows above do not shift.
    infoStack->addWidget(dropHintText_, 0, 0);
    info->addWidget(infoLine);

    // Makes one hidden row with a bar and a label and hands all three back through the pointers.
    // The bar counts in percent and shows no text of its own, because the label beside it does.
    const auto barRow = [infoBar, info](QWidget** row, QProgressBar** bar, QLabel** text, const char* name) {
        *row = new QWidget(infoBar);
        auto* grid = new QHBoxLayout(*row);
        grid->setContentsMargins(0, 0, 0, 0);
        *bar = new QProgressBar(*row);
        (*bar)->setObjectName(QString::fromLatin1(name));
        (*bar)->setRange(0, 100);
        (*bar)->setTextVisible(false);
        (*bar)->setFixedSize(80, 8);
        *text = new QLabel(*row);
        (*text)->setMinimumWidth(1);
        grid->addWidget(*bar);
        grid->addWidget(*text, 1);
        info->addWidget(*row);
        (*row)->hide();
    };
    barRow(&diskSpaceRow_, &diskSpaceBar_, &diskSpaceText_, "DiskSpaceBar");
    barRow(&discTemplateRow_, &discTemplateBar_, &discTemplateText_, "DiscTemplateBar");
    root->addWidget(infoBar);

    connect(contentButton_, &QToolButton::clicked, this, [this] {
        if (QMenu* menu = createContentMenu()) {
            menu->popup(contentButton_->mapToGlobal(QPoint(0, contentButton_->height())));
        }
    });
    connect(viewModeButton_, &QToolButton::clicked, this, [this] {
        if (QMenu* menu = createViewMenu()) {
            menu->popup(viewModeButton_->mapToGlobal(QPoint(0, viewModeButton_->height())));
        }
    });
    connect(pathDropButton_, &QToolButton::clicked, this, &FilePanelView::showPathHistory);
    connect(directoryHistoryButton_, &QToolButton::clicked, this, &FilePanelView::showDirectoryHistory);
    connect(disconnectButton_, &QToolButton::clicked, this, &FilePanelView::disconnectRequested);
    // Choosing an old path just puts it in the box, with the caret at its end, to be edited or
    // opened with Enter. An entry of the directory history is opened at once instead.
    connect(pathHistoryList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        pathBox_->setText(item->text());
        pathHistoryPopup_->hide();
        pathBox_->setFocus(Qt::OtherFocusReason);
        pathBox_->setCursorPosition(static_cast<int>(pathBox_->text().size()));
    });
    connect(directoryHistoryList_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { chooseDirectoryHistory(directoryHistoryList_->row(item)); });
    connect(list_, &PanelListControl::contextMenuRequested, this, &FilePanelView::contextMenuRequested);
    connect(itemList_, &PanelItemListControl::contextMenuRequested, this,
            &FilePanelView::itemContextMenuRequested);
    connect(itemList_, &PanelItemListControl::scrollChanged, this, [this] {
        header_->setHorizontalOffset(itemList_->horizontalScrollBar()->value());
        updatePageRows();
    });
    connect(list_, &PanelListControl::scrollChanged, this, [this] {
        updateScrollLayout();
        updatePageRows();
        positionRenameEditor();
    });
    // A drag in the header changes the model's widths, not the layout's; they come back through
    // columnWidthsChanged and applyColumnWidths.
    connect(header_, &PanelHeaderControl::columnResizeRequested, this, [this](int column, int width) {
        if (viewModel_) {
            viewModel_->setColumnWidth(column, width, true);
        }
    });
    connect(header_, &PanelHeaderControl::sortRequested, this, [this](int column) {
        if (!viewModel_) {
            return;
        }
        // The header reports plain column numbers for both contents. For files they stand for a
        // PanelColumn; for items a number outside 0 to 3 is ignored.
        if (viewModel_->isFilesContent()) {
            viewModel_->sortByHeader(static_cast<PanelColumn>(column));
        } else if (column >= 0 && column < 4) {
            viewModel_->sortItemsByHeader(column);
        }
    });
    // Resizing either list is dealt with in eventFilter.
    list_->installEventFilter(this);
    itemList_->installEventFilter(this);
    retranslate();
}

// Replaces the model the view shows. Null is refused before the present binding is touched. The
// old connections are cut first, so signals of the earlier model no longer reach the view while it
// is filled from the new one.
void FilePanelView::setViewModel(FilePanelViewModel* viewModel) {
    if (!viewModel) {
        throw ArgumentNullException(QStringLiteral("viewModel"));
    }
    for (const auto& connection : connections_) {
        disconnect(connection);
    }
    connections_.clear();
    endDragFeedback();
    viewModel_ = viewModel;
    list_->setViewModel(viewModel);
    itemList_->setPanel(viewModel);
    nameBySide();
    connectViewModel();
    // The fit may leave the new model's widths as they are, while the layout still holds those of
    // the model before, so the widths are applied directly as well.
    fitColumns();
    applyColumnWidths();
    // Gives the model a page of at least one row before viewModelChanged goes out. updatePageRows
    // below sets the measured count, though not for the file list in icon view.
    if (viewModel->pageRows() < 1) {
        viewModel->setPageRows(1);
    }
    Q_EMIT viewModelChanged();
    // Comes before updateViewMode, because the icon metrics used there depend on whether the
    // folder has images.
    recomputeHasImages();
    thumbnails_->reset();
    list_->resetThumbnails();
    updateViewMode();
    updateContent();
    updateTexts();
    updateSort();
    updatePageRows();
    updateDropFrame();
}

void FilePanelView::connectViewModel() {
    FilePanelViewModel* vm = viewModel_;
    // Connections are kept in connections_, so that setViewModel and the destructor can cut them.
    // One made without being stored there would outlive a change of model.
    const auto on = [this, vm](auto signal, auto slot) { connections_ << connect(vm, signal, this, slot); };
    on(&FilePanelViewModel::rowsChanged, [this] {
        recomputeHasImages();
        thumbnails_->reset();
        list_->resetThumbnails();
    });
    on(&FilePanelViewModel::iconSizeChanged, [this] { updateIconSize(); });
    on(&FilePanelViewModel::isIconsViewChanged, [this] { updateViewMode(); });
    on(&FilePanelViewModel::columnWidthsChanged, [this] {
        applyColumnWidths();
        positionRenameEditor();
    });
    on(&FilePanelViewModel::isRenamingChanged, [this] { onRenamingChanged(); });
    // The widths are applied before the lists are swapped, because files and items use different
    // ones. The history popups belong to the path box, which is hidden for items, so they are
    // closed.
    on(&FilePanelViewModel::contentChanged, [this] {
        applyColumnWidths();
        updateContent();
        pathHistoryPopup_->hide();
        directoryHistoryPopup_->hide();
        updateScrollLayout();
        updatePageRows();
    });
    on(&FilePanelViewModel::sortChanged, [this] { updateSort(); });
    connections_ << connect(vm->items(), &PanelItemsViewModel::sortChanged, this, [this] { updateSort(); });
    connections_ << connect(vm->items(), &PanelItemsViewModel::scrollToRowRequested, this,
                            [this](int row) { itemList_->scrollToRow(row); });
    // The item columns are measured from the texts in the rows, so new rows can need new widths.
    connections_ << connect(vm->items(), &PanelItemsViewModel::rowsChanged, this, [this] {
        applyColumnWidths();
        updatePageRows();
    });
    connections_ << connect(vm->items(), &PanelItemsViewModel::infoTextChanged, this,
                            [this] { updateTexts(); });
    on(&FilePanelViewModel::scrollToRowRequested, [this](int row) { scrollToRow(row); });
    on(&FilePanelViewModel::renameEditorFocusRequested,
       [this] { renameEditor_->setFocus(Qt::OtherFocusReason); });
    on(&FilePanelViewModel::isActiveChanged, [this] { updateContent(); });
    on(&FilePanelViewModel::isPanelDropTargetChanged, [this] { updateDropFrame(); });
    // A typed path whose folder keeps the panel waiting is not what the list shows: the
    // box goes back to the folder shown (the typed text stays in the path history).
    on(&FilePanelViewModel::isLoadingChanged, [this] {
        // The count limits this to paths submitted from the box. Loading started in another way
        // does not replace what is being typed.
        if (submittingPaths_ > 0 && viewModel_->isLoading())
            showShownPath();
    });
    // updateTexts reads the values it shows afresh from the model, so these signals can share it.
    // They stand in one initializer list, which requires them all to have the same signature.
    for (auto signal :
         {&FilePanelViewModel::displayPathChanged, &FilePanelViewModel::infoTextChanged,
          &FilePanelViewModel::filterTextChanged, &FilePanelViewModel::filterHasMatchesChanged,
          &FilePanelViewModel::dropHintChanged, &FilePanelViewModel::diskSpaceChanged,
          &FilePanelViewModel::diskSpaceTextChanged, &FilePanelViewModel::templateUsageChanged,
          &FilePanelViewModel::discTemplateTextChanged, &FilePanelViewModel::contentTitleChanged,
          &FilePanelViewModel::isDisconnectVisibleChanged, &FilePanelViewModel::disconnectToolTipChanged}) {
        on(signal, [this] { updateTexts(); });
    }
}

// Asks the model and not the widgets, since isVisible is also false while the whole panel is
// hidden. Without a model it is the file list.
QWidget* FilePanelView::visibleList() const {
    if (viewModel_ && !viewModel_->isFilesContent()) {
        return itemList_;
    }
    return list_;
}

PanelIconMetrics FilePanelView::iconMetrics() const {
    return PanelIconMetrics::forIconSize(viewModel_ ? viewModel_->iconSize() : PanelIconSize::Medium,
                                         hasImages_);
}

// Looks for a first file with an image extension and stops there; folders do not count, whatever
// their names. In icon view the list then gets new metrics, because they depend on the answer.
void FilePanelView::recomputeHasImages() {
    hasImages_ = false;
    if (!viewModel_) {
        return;
    }
    // The entries, not the row objects: those are made only for rows on screen.
    for (const FileEntry& entry : viewModel_->listing().visibleEntries()) {
        if (!entry.isDir() && ImageFiles::hasImageExtension(entry.name)) {
            hasImages_ = true;
            break;
        }
    }
    if (list_->iconMode()) {
        list_->setIconMode(true, iconMetrics());
    }
}

// Switches the file list between rows and icons. A rename in progress is dropped first, as its
// editor was placed for the earlier view.
void FilePanelView::updateViewMode() {
    const bool icons = viewModel_ && viewModel_->isIconsView();
    // Read at the start, because ending a rename or hiding the header can move the focus.
    const bool hadFocus = list_->hasFocus();
    if (viewModel_ && viewModel_->isRenaming()) {
        finishRename(false);
    }
    header_->setVisible(!icons);
    viewModeButton_->setIcon(TopBarIcons::paint(icons ? PanelFileIcons::grid() : PanelFileIcons::list(), 13,
                                                palette().color(QPalette::ButtonText)));
    // Must come before updateScrollLayout and updatePageRows, which both ask the list whether it
    // is in icon mode.
    list_->setIconMode(icons, iconMetrics());
    updateScrollLayout();
    thumbnails_->reset();
    list_->resetThumbnails();
    updatePageRows();
    if (viewModel_ && viewModel_->cursorRow() >= 0) {
        scrollToRow(viewModel_->cursorRow());
    }
    if (hadFocus) {
        list_->setFocus(Qt::OtherFocusReason);
    }
}

// Outside icon mode there is nothing to do: updateViewMode reads the size when the icons are next
// shown.
void FilePanelView::updateIconSize() {
    if (!list_->iconMode()) {
        return;
    }
    if (viewModel_ && viewModel_->isRenaming()) {
        finishRename(false);
    }
    list_->setIconMode(true, iconMetrics());
    if (viewModel_) {
        scrollToRow(viewModel_->cursorRow());
    }
}

// Gives the lists the width of the columns to scroll over; icons need none, hence 0. The header
// has no scroll bar, so it is moved by hand to the offset of the list it stands above.
void FilePanelView::updateScrollLayout() {
    list_->setContentMinWidth(list_->iconMode() ? 0 : layout_->totalWidth());
    itemList_->setContentMinWidth(layout_->totalWidth());
    const bool files = !viewModel_ || viewModel_->isFilesContent();
    // The cast gives both branches of the conditional one common pointer type.
    header_->setHorizontalOffset(
        (files ? static_cast<PanelTableItemsControl*>(list_) : itemList_)->horizontalScrollBar()->value());
}

// Counts the whole rows that fit the viewport: a height of 250 with rows of 24 gives 10. Raising
// the viewport to one row height first keeps the result at 1 or more even in a tiny panel. In icon
// view the file list's page size is not set here.
void FilePanelView::updatePageRows() {
    if (!viewModel_) {
        return;
    }
    // At least 1, so that a layout without a row height does not cause a division by zero.
    const double rowHeight = std::max(1.0, layout_->rowHeight());
    viewModel_->items()->setPageRows(
        std::max(1, static_cast<int>(std::floor(std::max(rowHeight, double(itemList_->viewport()->height())) /
                                                rowHeight))));
    if (list_->iconMode()) {
        return;
    }
    const double viewport = list_->viewport()->height();
    viewModel_->setPageRows(
        std::max(1, static_cast<int>(std::floor(std::max(rowHeight, viewport) / rowHeight))));
}

// An equal value is skipped, because applyFont measures all the columns again.
void FilePanelView::setRowSpacing(double spacing) {
    if (rowSpacing_ != spacing) {
        rowSpacing_ = spacing;
        applyFont();
    }
}

// QFontInfo gives the size in pixels even for a font set in points. The layout gets the font
// first, since the column widths are then measured with it.
void FilePanelView::applyFont() {
    const QFontInfo info(font());
    layout_->setFont(font().family(), info.pixelSize(), rowSpacing_);
    fitColumns();
    applyColumnWidths();
}

// The fixed default widths were made for smaller text than the panel's font, so the
// columns are measured for it instead, until the user sets widths of their own.
void FilePanelView::fitColumns() {
    if (!viewModel_ || viewModel_->columnWidthsChosen())
        return;
    // The list's own width: its viewport may not have followed a resize yet.
    int visible = list_->width() - 2 * list_->frameWidth();
    // The scroll bar lies within the list's width, so its part is taken off by hand.
    if (list_->verticalScrollBar()->isVisible())
        visible -= list_->verticalScrollBar()->width();
    // The result goes to the model and not to the layout, which follows when the widths are
    // applied.
    viewModel_->fitColumnWidths(layout_->fittedColumnWidths(std::max(0, visible)));
}

// A saved-connections or terminals list has columns of its own: they are never dragged
// or stored, so they are measured for the texts they show (a long host name and port in
// Address) rather than borrowed from the file columns' widths.
void FilePanelView::applyColumnWidths() {
    if (!viewModel_)
        return;
    // Widths dragged by the user and widths fitted by fitColumns both reach the layout by this
    // path.
    if (viewModel_->isFilesContent()) {
        layout_->setColumnWidths(viewModel_->columnWidths());
        return;
    }
    // One list of texts for each column, so that the layout can size a column by what its rows
    // show.
    QList<QStringList> texts(PanelTableLayout::columnCount);
    for (const PanelItemRowViewModel* row : viewModel_->items()->rows())
        for (int column = 0; column < PanelTableLayout::columnCount; ++column)
            texts[column].append(row->text(static_cast<PanelColumn>(column)));
    int visible = itemList_->width() - 2 * itemList_->frameWidth();
    if (itemList_->verticalScrollBar()->isVisible())
        visible -= itemList_->verticalScrollBar()->width();
    layout_->setColumnWidths(layout_->fittedItemColumnWidths(texts, std::max(0, visible)));
}

void FilePanelView::applyColors() {
    // The palette stands in for the theme: base, highlight and text colours, and the
    // light tints over either a light or a dark base.
    const QPalette& colors = palette();
    // A colour missing from the palette falls back to the one the layout already has, and the text
    // colour to black.
    const QColor background =
        colors.color(QPalette::Base).isValid() ? colors.color(QPalette::Base) : layout_->backgroundColor();
    const QColor accent = colors.color(QPalette::Highlight).isValid() ? colors.color(QPalette::Highlight)
                                                                      : layout_->accentColor();
    const QColor foreground =
        colors.color(QPalette::Text).isValid() ? colors.color(QPalette::Text) : Qt::black;
    const QColor tint = isDark(colors) ? QColor(255, 255, 255) : QColor(0, 0, 0);
    // The tints are black or white with low opacity: 0x19 of 255 is about 10 percent and 0x33 is
    // 20 percent. They therefore work over the base colour in both light and dark palettes.
    QColor listLow = tint;
    listLow.setAlpha(0x19);
    QColor baseLow = tint;
    baseLow.setAlpha(0x33);
    layout_->setColors(background, accent, foreground, listLow, baseLow);
    const QString accentName = accent.name();
    // Border and margin add up to 2 in both states, so the contents do not move when the panel
    // becomes active or inactive.
    frame_->setStyleSheet(
        QStringLiteral("QFrame#Frame { border: 1px solid %1; margin: 1px; }"
                       "QFrame#Frame[active=\"true\"] { border: 2px solid %2; margin: 0px; }")
            .arg(colors.color(QPalette::Mid).name(), accentName));
    dropHintText_->setStyleSheet(
        QStringLiteral("color: %1; background: %2").arg(accentName, background.name()));
    // Partly transparent, so that the rows stay visible beneath. The name needs the ARGB form,
    // because the plain one drops the alpha.
    QColor dropTint = accent;
    dropTint.setAlphaF(dropFrameOpacity);
    dropFrame_->setStyleSheet(QStringLiteral("QFrame#DropFrame { border: 2px solid %1; background: %2; }")
                                  .arg(accentName, dropTint.name(QColor::HexArgb)));
}

// Lays the frame over the visible list, joined with the header when that is shown. No layout
// manages the frame, so its place is worked out here each time it appears and after the file list
// is resized.
void FilePanelView::updateDropFrame() {
    const bool shown = viewModel_ && viewModel_->isPanelDropTarget();
    if (shown) {
        QRect table = visibleList()->geometry();
        if (header_->isVisible()) {
            table |= header_->geometry();
        }
        dropFrame_->setGeometry(table);
        // Brings the frame to the front of the header and the lists, which are its siblings.
        dropFrame_->raise();
    }
    dropFrame_->setVisible(shown);
}

void FilePanelView::updateContent() {
    if (!viewModel_) {
        return;
    }
    const bool files = viewModel_->isFilesContent();
    // isVisible is also false while the panel itself is hidden, so this can run without a change
    // of content; it then sets the same states again.
    if (files != list_->isVisible() || files == itemList_->isVisible()) {
        // Read before the lists are swapped, because hiding the focused one makes Qt move the
        // focus elsewhere.
        const bool hadFocus = list_->hasFocus() || itemList_->hasFocus();
        list_->setVisible(files);
        itemList_->setVisible(!files);
        header_->setVisible(files ? !viewModel_->isIconsView() : true);
        if (hadFocus) {
            visibleList()->setFocus(Qt::OtherFocusReason);
        }
    }
    updateSort();
    const QColor iconColor = palette().color(QPalette::ButtonText);
    contentButton_->setIcon(
        TopBarIcons::paint(TopBarIcons::forContent(viewModel_->content()), 14, iconColor));
    pathDropButton_->setIcon(TopBarIcons::paint(TopBarIcons::chevron(), 10, iconColor));
    directoryHistoryButton_->setIcon(TopBarIcons::paint(TopBarIcons::history(), 11, iconColor));
    disconnectButton_->setIcon(TopBarIcons::paint(TopBarIcons::disconnect(), 9, iconColor));
    pathBox_->setVisible(files);
    contentTitleBar_->setVisible(!files);
    pathDropButton_->setVisible(files);
    directoryHistoryButton_->setVisible(files);
    viewModeButton_->setVisible(files);
    header_->setSavedItems(!files);
    header_->setResizable(files);
    // A new property value is not a change the style sheet notices by itself, and the
    // repolish only restyles: without the repaint the old border stays on screen until
    // something else covers and uncovers the panel.
    if (frame_->property("active").toBool() != viewModel_->isActive()) {
        frame_->setProperty("active", viewModel_->isActive());
        frame_->style()->unpolish(frame_);
        frame_->style()->polish(frame_);
        frame_->update();
    }
}

// Shows the sort state of whichever content is visible. Items may have no sort column, and the
// header then gets none; files pass their column at all times.
void FilePanelView::updateSort() {
    if (!viewModel_) {
        header_->setSortState(std::nullopt, false);
        return;
    }
    if (!viewModel_->isFilesContent()) {
        const PanelItemsViewModel* items = viewModel_->items();
        header_->setSortState(items->sortColumn() ? std::optional<int>(static_cast<int>(*items->sortColumn()))
                                                  : std::nullopt,
                              items->sortDescending());
        return;
    }
    header_->setSortState(std::optional<int>(static_cast<int>(viewModel_->sortColumn())),
                          viewModel_->sortDescending());
}

// The box holds the display form of the path, which submitPath turns back into a real one.
void FilePanelView::showShownPath() {
    if (viewModel_) {
        pathBox_->setText(DisplayName::of(viewModel_->displayPath()));
    }
}

// Writes the model's texts, bars and visibilities into the widgets. It runs for many signals and
// may be called at any time, as it reads all the values it shows anew.
void FilePanelView::updateTexts() {
    if (!viewModel_) {
        return;
    }
    FilePanelViewModel& vm = *viewModel_;
    // Text being typed is left alone; an empty box is filled again even while it has the focus.
    if (!pathBox_->hasFocus() || pathBox_->text().isEmpty()) {
        showShownPath();
    }
    contentTitle_->setText(vm.contentTitle());
    // A list shows the item under its cursor there, or what to do when it is empty.
    infoText_->setText(vm.isFilesContent() ? vm.infoText() : vm.items()->infoText());
    dropHintText_->setText(vm.dropHint());
    dropHintText_->setVisible(vm.isDropHintVisible());
    disconnectButton_->setVisible(vm.isDisconnectVisible());
    disconnectButton_->setToolTip(vm.disconnectToolTip());
    diskSpaceRow_->setVisible(vm.isDiskSpaceVisible());
    diskSpaceBar_->setValue(vm.diskUsedPercent());
    // An empty style sheet gives the bar back the style's own colour once the disk has room again.
    diskSpaceBar_->setStyleSheet(
        vm.isDiskNearlyFull() ? QStringLiteral("QProgressBar::chunk { background: %1; }").arg(dangerColor)
                              : QString());
    diskSpaceText_->setText(vm.diskSpaceText());
    diskSpaceText_->setToolTip(vm.diskSpaceToolTip());
    discTemplateRow_->setVisible(vm.isDiscTemplateVisible());
    // QProgressBar ignores a value outside its range, so 130 percent is shown as a full bar
    // instead of leaving the old value.
    discTemplateBar_->setValue(std::clamp(vm.discTemplatePercent(), 0, 100));
    discTemplateBar_->setStyleSheet(
        vm.isDiscTemplateOverflow()
            ? QStringLiteral("QProgressBar::chunk { background: %1; }").arg(dangerColor)
            : QString());
    discTemplateText_->setText(vm.discTemplateText());
    discTemplateText_->setToolTip(vm.discTemplateToolTip());
    filterText_->setText(vm.filterText());
    filterNoMatches_->setVisible(!vm.filterHasMatches());
    filterBox_->setVisible(vm.isFiltering());
    // Comes after the texts and the visibility, because a hidden box is not placed and a shown one
    // is sized by its labels.
    positionFilterBox();
}

void FilePanelView::positionFilterBox() {
    if (!filterBox_->isVisible()) {
        return;
    }
    filterBox_->adjustSize();
    // Over the rows, not the list's frame: the horizontal scroll bar shown for wide
    // columns would otherwise cover the lower half of the text.
    const QRect rows = list_->viewport()->geometry();
    // QRect::bottom is one less than the real lower edge, hence the 1. With a viewport from 0 to a
    // height of 300 and a box 24 high, the box goes to 270, which leaves 6 beneath it.
    filterBox_->move(rows.left() + 6, rows.bottom() + 1 - filterBox_->height() - 6);
    filterBox_->raise();
}

// Sets the texts that come from the language tables and not from the model. It runs once while the
// view is built and again after each change of language.
void FilePanelView::retranslate() {
    fitColumns();
    applyColumnWidths();
    contentButton_->setToolTip(Loc::tr(QStringLiteral("panel.content.tooltip")));
    // The top bar buttons show icons alone, so the tooltip also serves as the name a screen reader
    // speaks. The disconnect button's tooltip comes from the model, which is why it gets just a
    // name here.
    contentButton_->setAccessibleName(contentButton_->toolTip());
    viewModeButton_->setToolTip(Loc::tr(QStringLiteral("panel.view.tooltip")));
    viewModeButton_->setAccessibleName(viewModeButton_->toolTip());
    pathDropButton_->setToolTip(Loc::tr(QStringLiteral("action.path_history")));
    pathDropButton_->setAccessibleName(pathDropButton_->toolTip());
    directoryHistoryButton_->setToolTip(Loc::tr(QStringLiteral("action.directory_history")));
    directoryHistoryButton_->setAccessibleName(directoryHistoryButton_->toolTip());
    disconnectButton_->setAccessibleName(MenuText::strip(Loc::tr(QStringLiteral("action.disconnect"))));
    diskSpaceBar_->setAccessibleName(Loc::tr(QStringLiteral("panel.disk_space_bar")));
    discTemplateBar_->setAccessibleName(Loc::tr(QStringLiteral("panel.disc_template_bar")));
    filterLabel_->setText(Loc::tr(QStringLiteral("panel.filter.label")));
    filterNoMatches_->setText(Loc::tr(QStringLiteral("panel.filter.no_matches")));
    filterHint_->setText(Loc::tr(QStringLiteral("panel.filter.hint")));
    nameBySide();
}

// Depends on both the language and the model's side, so retranslate and setViewModel both call it.
// Without a model the names are those of the left panel.
void FilePanelView::nameBySide() {
    // A screen reader tells the two panels apart by these names alone.
    const bool right = viewModel_ && viewModel_->side() == PanelSide::Right;
    pathBox_->setAccessibleName(Loc::tr(right ? QStringLiteral("panel.accessible.right_path")
                                              : QStringLiteral("panel.accessible.left_path")));
    const QString list = Loc::tr(right ? QStringLiteral("panel.accessible.right_list")
                                       : QStringLiteral("panel.accessible.left_list"));
    list_->setAccessibleName(list);
    itemList_->setAccessibleName(list);
}

void FilePanelView::scrollToRow(int row) {
    list_->scrollToRow(row);
    // Rows may still be arriving; try once more after the pending layout work. The
    // timer's context is the view: the call is dropped if the view has gone.
    QTimer::singleShot(0, this, [this, row] {
        // The second try is made only if the cursor is still on that row and the row exists, so a
        // late call does not pull the list back after the user has moved on.
        if (viewModel_ && viewModel_->cursorRow() == row && row < viewModel_->rows().size()) {
            list_->scrollToRow(row);
        }
    });
}

// Builds a new menu for each click, so its check marks match the model at that moment; the menu
// deletes itself on closing. Without a model it returns null, which the caller tests. A choice is
// only announced by contentChangeRequested, and the panel does not switch by itself.
QMenu* FilePanelView::createContentMenu() {
    if (!viewModel_) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* group = new QActionGroup(menu);
    const struct {
        PanelContent content;
        const char* key;
        int digit;
    } items[] = {{PanelContent::Files, "action.panel_content.files", 1},
                 {PanelContent::Connections, "action.panel_content.connections", 2},
                 {PanelContent::Terminals, "action.panel_content.terminals", 3}};
    for (const auto& item : items) {
        QAction* action = menu->addAction(MenuText::strip(Loc::tr(QString::fromLatin1(item.key))));
        action->setCheckable(true);
        action->setChecked(viewModel_->content() == item.content);
        action->setActionGroup(group);
        // Takes the key from contentGestureOf_ if that is set. Otherwise it is Ctrl with the
        // entry's digit: for Terminals, Key_0 + 3 is Key_3.
        action->setShortcut(contentGestureOf_
                                ? contentGestureOf_(item.content)
                                : QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + item.digit)));
        const PanelContent content = item.content;
        connect(action, &QAction::triggered, this,
                [this, content] { Q_EMIT contentChangeRequested(content); });
    }
    return menu;
}

// Offers list or icons and, in a submenu, the icon sizes. Like the content menu it is made per
// click, is null without a model and deletes itself on closing.
QMenu* FilePanelView::createViewMenu() {
    if (!viewModel_) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Wraps a change so that each entry works alike: the panel's activation callback runs first,
    // then the change is made, and then the list gets the focus. The model is tested again,
    // because the entry runs later than the menu was built.
    const auto choose = [this](auto apply) {
        return [this, apply] {
            if (!viewModel_) {
                return;
            }
            if (viewModel_->activationCallback()) {
                viewModel_->activationCallback()();
            }
            apply(*viewModel_);
            list_->setFocus(Qt::TabFocusReason);
        };
    };
    auto* modes = new QActionGroup(menu);
    for (const auto& [mode, key] : {std::pair{PanelViewMode::List, "panel.view.list"},
                                    std::pair{PanelViewMode::Icons, "panel.view.icons"}}) {
        QAction* action = menu->addAction(Loc::tr(QString::fromLatin1(key)));
        action->setCheckable(true);
        action->setChecked(viewModel_->viewMode() == mode);
        action->setActionGroup(modes);
        const PanelViewMode chosen = mode;
        connect(action, &QAction::triggered, this,
                choose([chosen](FilePanelViewModel& vm) { vm.setViewMode(chosen); }));
    }
    menu->addSeparator();
    QMenu* sizes = menu->addMenu(Loc::tr(QStringLiteral("panel.icon_size")));
    sizes->setObjectName(QStringLiteral("IconSizeMenu"));
    auto* sizeGroup = new QActionGroup(sizes);
    for (PanelIconSize size : PanelIconSizes::all()) {
        QAction* action = sizes->addAction(Loc::tr(PanelIconSizes::labelKey(size)));
        action->setCheckable(true);
        action->setChecked(viewModel_->iconSize() == size);
        action->setActionGroup(sizeGroup);
        connect(action, &QAction::triggered, this,
                choose([size](FilePanelViewModel& vm) { vm.setIconSize(size); }));
    }
    return menu;
}

// Opens the path in the box. DisplayName::edited gets the current path along with the typed text,
// because the box shows a display form and not the path itself. The running task goes out with
// pathSubmitted, in a shared pointer that receivers can keep.
void FilePanelView::submitPath() {
    pathHistoryPopup_->hide();
    directoryHistoryPopup_->hide();
    if (!viewModel_) {
        return;
    }
    const QString path = DisplayName::edited(viewModel_->displayPath(), pathBox_->text());
    auto task = std::make_shared<Task<bool>>(submitPathAsync(path));
    Q_EMIT pathSubmitted(task);
}

// The path is taken by value, since the coroutine can still need it after the caller's string is
// gone. The QPointer turns null if the model is deleted during the wait.
Task<bool> FilePanelView::submitPathAsync(QString path) {
    QPointer<FilePanelViewModel> model(viewModel_);
    // Raised before the model is asked, so that a loading signal sent from within that call
    // already counts as a wait for a submitted path. A counter and not a flag, because submissions
    // can overlap.
    ++submittingPaths_;
    auto navigation = viewModel_->submitPathAsync(std::move(path));
    bool navigated = false;
    try {
        navigated = co_await std::move(navigation);
    } catch (...) {
        // The count is taken back before the exception goes on, except while the task scope is
        // stopping; the view's members are then left untouched.
        if (!TaskScope::isStopping()) {
            --submittingPaths_;
        }
        throw;
    }
    --submittingPaths_;
    // After a successful navigation the keys belong to the list again; a failed one
    // leaves the text in the box to be corrected. Only a box that still has the
    // window's focus gives it away: the user may have moved on meanwhile.
    if (navigated && viewModel_ == model && model && window()->focusWidget() == pathBox_) {
        visibleList()->setFocus(Qt::OtherFocusReason);
        // Runs after the focus has moved, because updateTexts leaves a filled path box alone while
        // it has the focus.
        updateTexts();
    }
    co_return navigated;
}

// Works as a toggle: a second call closes the popup, and an empty history closes it too. The other
// history popup is always closed, so the two do not overlap.
void FilePanelView::showPathHistory() {
    directoryHistoryPopup_->hide();
    if (!viewModel_ || viewModel_->pathHistory().isEmpty()) {
        pathHistoryPopup_->hide();
        return;
    }
    if (pathHistoryPopup_->isVisible()) {
        pathHistoryPopup_->hide();
        return;
    }
    pathHistoryList_->clear();
    pathHistoryList_->addItems(viewModel_->pathHistory());
    pathHistoryList_->clearSelection();
    // As wide as the box, with 20 per entry and 20 to spare: 3 entries give 80, and from 11 on the
    // height stays at 240 and the list scrolls.
    pathHistoryPopup_->resize(pathBox_->width(),
                              std::min(240, 20 + 20 * int(viewModel_->pathHistory().size())));
    pathHistoryPopup_->move(pathBox_->mapToGlobal(QPoint(0, pathBox_->height())));
    pathHistoryPopup_->show();
}

void FilePanelView::showDirectoryHistory() {
    pathHistoryPopup_->hide();
    if (!viewModel_ || viewModel_->directoryHistory().isEmpty()) {
        directoryHistoryPopup_->hide();
        return;
    }
    if (directoryHistoryPopup_->isVisible()) {
        directoryHistoryPopup_->hide();
        return;
    }
    directoryHistoryList_->clear();
    // Entries are added in the order of the history, because chooseDirectoryHistory uses the row
    // number as the index into it. The text could not serve, as it is the display form.
    for (const QString& path : viewModel_->directoryHistory()) {
        directoryHistoryList_->addItem(DisplayName::of(path));
    }
    directoryHistoryList_->clearSelection();
    // Wide enough for the longest entry, but at least 240.
    const int width = std::max(240, directoryHistoryList_->sizeHintForColumn(0) + 24);
    directoryHistoryPopup_->resize(width,
                                   std::min(360, 20 + 20 * int(viewModel_->directoryHistory().size())));
    const QPoint anchor = directoryHistoryButton_->mapToGlobal(
        QPoint(directoryHistoryButton_->width(), directoryHistoryButton_->height()));
    // The popup's right edge meets that of the button, so a wide one grows to the left over its
    // own panel.
    directoryHistoryPopup_->move(anchor - QPoint(width, 0));
    directoryHistoryPopup_->show();
}

// Opens the entry at this index of the history; an index of -1, for an item that is not in the
// list, is ignored. The popup is closed and the panel activated before the navigation starts.
void FilePanelView::chooseDirectoryHistory(int index) {
    if (index < 0 || !viewModel_) {
        return;
    }
    directoryHistoryPopup_->hide();
    directoryHistoryList_->clearSelection();
    if (viewModel_->activationCallback()) {
        viewModel_->activationCallback()();
    }
    list_->setFocus(Qt::TabFocusReason);
    auto task = std::make_shared<Task<bool>>(viewModel_->openDirectoryHistoryAsync(index));
    Q_EMIT pathSubmitted(task);
}

// Follows the model: with an entry to rename it opens the editor, otherwise it hides the editor
// and gives the keys back to the list.
void FilePanelView::onRenamingChanged() {
    if (!viewModel_) {
        return;
    }
    if (viewModel_->renameEntry()) {
        showRenameEditor();
        return;
    }
    // Asked before hiding, because a hidden widget loses the focus.
    const bool hadEditorFocus = renameEditor_->hasFocus();
    // Hiding the editor sends it a FocusOut, which eventFilter would otherwise take as the user
    // leaving it and commit the name.
    renameGuard_ = true;
    renameEditor_->hide();
    if (hadEditorFocus || !list_->hasFocus()) {
        list_->setFocus(Qt::TabFocusReason);
    }
    renameGuard_ = false;
}

void FilePanelView::showRenameEditor() {
    // Cleared so that this new rename can be finished, even if it starts while the guard is still
    // set from the one before.
    renameGuard_ = false;
    // The editor shows the name as the panel does; finishRename turns what was typed
    // back into a real name.
    const QString text = DisplayName::of(viewModel_->renameText());
    renameEditor_->setText(text);
    renameEditor_->show();
    positionRenameEditor();
    renameEditor_->setFocus(Qt::OtherFocusReason);
    const int length = viewModel_->renameSelectionLength();
    // A length of 5 for "photo.jpg" selects "photo" and leaves the extension out; a length that
    // covers the whole text selects all of it.
    if (length >= text.size()) {
        renameEditor_->selectAll();
    } else {
        renameEditor_->setSelection(0, length);
    }
}

// Puts the editor over the name of the row being renamed, and is called after changes that move
// that row. The editor is hidden when the row is out of view or leaves it no height.
void FilePanelView::positionRenameEditor() {
    if (!viewModel_ || !viewModel_->renameEntry()) {
        return;
    }
    const int row = viewModel_->renameRow();
    const auto [first, end] = list_->visibleRange();
    // The range excludes its end, so a row equal to end is already out of view.
    if (row < first || row >= end) {
        renameEditor_->hide();
        return;
    }
    QRectF bounds;
    // An icon's caption lies below its picture, so its place depends on the thumbnail's size. It
    // is worked out within the tile and then moved to where the tile is.
    if (list_->iconMode()) {
        const QRectF tile = list_->iconLayout().tileRect(row);
        const QImage thumbnail = list_->thumbnailFor(row);
        bounds = PanelTilePainter::captionBounds(iconMetrics(), *layout_, list_->rowState(row), tile.width(),
                                                 tile.height(), thumbnail.size())
                     .translated(tile.topLeft());
    } else {
        const double height = layout_->rowHeight();
        // Covers the first column of the row, one pixel in from its edges and moved by both scroll
        // offsets. Row 5 with a height of 24, scrolled by 48, gives a top of 73 and a height of
        // 22.
        bounds = QRectF(1 - list_->horizontalScrollBar()->value(),
                        row * height - list_->verticalScrollBar()->value() + 1,
                        std::max(0, layout_->columnWidths().value(0) - 2), std::max(0.0, height - 2));
    }
    if (bounds.height() <= 0) {
        renameEditor_->hide();
        return;
    }
    renameEditor_->setGeometry(bounds.toAlignedRect());
    renameEditor_->show();
}

// Ends the rename, committing the typed name or dropping it. The guard is up during the model's
// call, because that can hide the editor, and the loss of focus would lead back here a second
// time.
void FilePanelView::finishRename(bool commit) {
    if (renameGuard_ || !viewModel_) {
        return;
    }
    renameGuard_ = true;
    try {
        viewModel_->finishInlineRename(commit,
                                       DisplayName::edited(viewModel_->renameText(), renameEditor_->text()));
    } catch (...) {
        // The view model reports rename failures itself; nothing may leave a key handler.
    }
    renameGuard_ = false;
}

// Handles keys and focus for the path box and the rename editor, and resizing for the two lists.
// Returning true keeps a key from reaching the widget; the remaining events go on to it.
bool FilePanelView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pathBox_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && viewModel_) {
            submitPath();
            return true;
        }
        if (key == Qt::Key_Escape && viewModel_) {
            // Escape drops what was typed (and a wait for the folder opened from it): the
            // box names the folder the list shows again, and the keys go back to the list.
            viewModel_->leaveLoading();
            pathHistoryPopup_->hide();
            directoryHistoryPopup_->hide();
            showShownPath();
            visibleList()->setFocus(Qt::OtherFocusReason);
            return true;
        }
    } else if (watched == pathBox_ && event->type() == QEvent::FocusOut) {
        // Text typed but not opened is dropped once the user moves on, so the box never
        // names another folder than the list (a copy into "the other panel" goes where the
        // list is). A popup of the box's own or a trip to another window keeps it.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            showShownPath();
        }
    } else if (watched == renameEditor_) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                // Enter commits and Escape drops the name.
                finishRename(key != Qt::Key_Escape);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Leaving the editor commits the name, unless the view is itself hiding it or the
            // rename has already ended.
            if (!renameGuard_ && viewModel_ && viewModel_->isRenaming()) {
                finishRename(true);
            }
        }
    } else if (watched == itemList_ && event->type() == QEvent::Resize) {
        // The item columns are measured for the list's width, so they come first;
        // updateScrollLayout then reads their new total.
        applyColumnWidths();
        updatePageRows();
        updateScrollLayout();
    } else if (watched == list_ && event->type() == QEvent::Resize) {
        // The columns are fitted to the new width first. The filter box, the rename editor and the
        // drop frame are not managed by a layout, so they have to be moved by hand.
        fitColumns();
        updatePageRows();
        updateScrollLayout();
        positionFilterBox();
        positionRenameEditor();
        updateDropFrame();
    }
    return QWidget::eventFilter(watched, event);
}

// A new font changes the measurements, so the page size and the rename editor follow it. For a new
// palette or style the colours are set first, and the two updates after that repaint the icons,
// which are drawn in the palette's text colour.
void FilePanelView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
        applyFont();
        updatePageRows();
        positionRenameEditor();
        break;
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::StyleChange:
        applyColors();
        updateContent();
        updateViewMode();
        break;
    default:
        break;
    }
}

// The font and the palette can change between construction and showing, so both are taken over
// again here.
void FilePanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyFont();
    applyColors();
}

// Drops the thumbnails while the panel is hidden, both in the shared store and in the list, which
// are reset together throughout.
void FilePanelView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    thumbnails_->reset();
    list_->resetThumbnails();
}

} // namespace qb
