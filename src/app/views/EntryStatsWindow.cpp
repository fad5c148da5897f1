/*
 * Shows an entry's statistics as a two-column table with buttons for copying and closing, and
 * handles most of the keyboard itself. An event filter on the child widgets and the window's own
 * event() both feed handleKey(), which moves the focus round a ring of Close, Copy and table,
 * moves the current row, or copies. The selection lives both in the view model's rows and in Qt's
 * selection model; two sync methods copy it across, and a shared flag keeps one from triggering
 * the other. currentRow_ and anchorRow_ carry the keyboard position and the fixed end of a range.
 */
#include "app/views/EntryStatsWindow.h"

#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

constexpr int propertyColumnWidth = 230;
// Above this many rows every row gets one line: measuring wrapped heights is linear in
// the row count on every layout.
constexpr int wrappedRowLimit = 2000;
// Page size assumed while the list is hidden or its row has no height. With 10, Page Down moves by
// 9.
constexpr int unmeasuredPage = 10;

} // namespace

// The table's view of the model's rows; it holds no data of its own.
class EntryStatsTableModel : public QAbstractTableModel {
public:
    // The view model is borrowed, not owned. The window keeps it alive and detaches the table in
    // its destructor, before the pointer can go stale.
    EntryStatsTableModel(EntryStatsViewModel* viewModel, QObject* parent)
        : QAbstractTableModel(parent), viewModel_(viewModel) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // The table is flat, so a valid parent, which would mean children of a cell, has none.
        return parent.isValid() ? 0 : static_cast<int>(viewModel_->rows().size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& index, int role) const override {
        // The views may ask with an index from before the rows shrank, so the row is checked
        // against the current count.
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const EntryStatsRowViewModel* row = viewModel_->rows().at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return index.column() == 0 ? row->label() : row->value();
        case Qt::FontRole:
            if (row->isSectionHeader()) {
                QFont font = QApplication::font();
                font.setWeight(QFont::Bold);
                return font;
            }
            return {};
        case Qt::TextAlignmentRole:
            // Top alignment keeps the label level with the first line of a value that wraps over
            // several.
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignTop);
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal)
            return {};
        if (role == Qt::DisplayRole)
            return section == 0 ? viewModel_->propertyHeader() : viewModel_->valueHeader();
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        if (role == Qt::FontRole) {
            // The table's style sheet resets a font set on the header itself.
            QFont font = QApplication::font();
            font.setWeight(QFont::Bold);
            return font;
        }
        return {};
    }

    // Nothing happens between the two calls because the rows have already changed in the view
    // model. The reset makes the table read them again, and it also drops the selection and the
    // current index, so callers that need the selection must restore it.
    void reset() {
        beginResetModel();
        endResetModel();
    }
    void headersChanged() { Q_EMIT headerDataChanged(Qt::Horizontal, 0, 1); }

private:
    EntryStatsViewModel* viewModel_;
};

EntryStatsWindow::EntryStatsWindow(QWidget* owner, std::shared_ptr<EntryStatsViewModel> viewModel)
    : QDialog(owner), viewModel_(std::move(viewModel)) {
    setObjectName(QStringLiteral("EntryStatsWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    setMinimumSize(560, 420);
    resize(640, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    pathLabel_ = new QLabel(this);
    pathLabel_->setObjectName(QStringLiteral("PathLabel"));
    pathLabel_->setWordWrap(true);
    pathLabel_->setTextFormat(Qt::PlainText);
    pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(pathLabel_);

    // Made before the table, and the table gets its model before the connections below, because
    // setModel() gives the view a new selection model and a connection to the old one would be
    // lost.
    tableModel_ = new EntryStatsTableModel(viewModel_.get(), this);
    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("RowsList"));
    list_->setModel(tableModel_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setShowGrid(false);
    list_->setWordWrap(true);
    // Leaves Tab to handleKey(), which moves between widgets instead of between cells.
    list_->setTabKeyNavigation(false);
    list_->verticalHeader()->hide();
    list_->setStyleSheet(QStringLiteral("QTableView::item { padding: 3px 12px 3px 12px; }"));
    QHeaderView* header = list_->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    // The value column takes what the fixed first column leaves. At the initial width of 640, less
    // margins of 24 and a first column of 230, that is at most 386, so no horizontal scroll bar is
    // needed.
    header->setStretchLastSection(true);
    header->resizeSection(0, propertyColumnWidth);
    layout->addWidget(list_, 1);

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("HintLabel"));
    hint_->setWordWrap(true);
    hint_->setTextFormat(Qt::PlainText);
    // Disabled only to draw the text in the muted colour; the label takes no input.
    hint_->setEnabled(false);
    layout->addWidget(hint_);

    auto* buttons = new DialogButtonRow(this, 0, 90);
    copy_ = buttons->addLeading("CopyButton", "dialog.entry_stats.copy");
    copyName_ = buttons->addLeading("CopyNameButton", "dialog.entry_stats.copy_name");
    copyPath_ = buttons->addLeading("CopyPathButton", "dialog.entry_stats.copy_path");
    copyName_->setMinimumWidth(0);
    copyPath_->setMinimumWidth(0);
    close_ = buttons->addCancel("CloseButton", "common.close");
    close_->setDefault(true);
    layout->addLayout(buttons);

    // The filter sees keys before the widgets do, so the table's own arrow-key handling does not
    // compete with handleKey(). The viewport is listed separately because it, not the table,
    // receives the mouse presses.
    for (QWidget* widget : {static_cast<QWidget*>(pathLabel_), static_cast<QWidget*>(list_),
                            list_->viewport(), static_cast<QWidget*>(copy_), static_cast<QWidget*>(copyName_),
                            static_cast<QWidget*>(copyPath_), static_cast<QWidget*>(close_)})
        widget->installEventFilter(this);

    // copyText() sends all copied text through this function and does nothing if it is empty.
    clipboardWriter = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };

    connect(copy_, &QPushButton::clicked, this, [this] { copyText(viewModel_->reportText()); });
    connect(copyName_, &QPushButton::clicked, this, [this] { copyText(viewModel_->entryName()); });
    connect(copyPath_, &QPushButton::clicked, this, [this] { copyText(viewModel_->path()); });
    connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.row() < viewModel_->rows().size())
            viewModel_->activateRow(viewModel_->rows().at(index.row()));
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EntryStatsWindow::syncSelectionToModel);
    connect(viewModel_.get(), &EntryStatsViewModel::closeRequested, this, &QDialog::accept);
    connect(viewModel_.get(), &EntryStatsViewModel::titleChanged, this, &EntryStatsWindow::retranslate);
    connect(viewModel_.get(), &EntryStatsViewModel::headersChanged, this, &EntryStatsWindow::retranslate);
    // The reset clears Qt's selection, so it is rebuilt from the rows' own flags right afterwards.
    connect(viewModel_.get(), &EntryStatsViewModel::rowsChanged, this, [this] {
        tableModel_->reset();
        syncSelectionFromModel();
    });
    // Only the view model is told about the new language. The window follows through the title,
    // headers and rows signals connected above.
    connect(&Loc::instance(), &Loc::languageChanged, this, [this] { viewModel_->retranslate(); });

    tableModel_->reset();
    retranslate();
}

EntryStatsWindow::~EntryStatsWindow() {
    // Hiding a dying window still lays the table out, and the model is released first.
    list_->setModel(nullptr);
}

EntryStatsWindow* EntryStatsWindow::create(QWidget* owner, std::shared_ptr<EntryStatsViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new EntryStatsWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    return window;
}

Task<> EntryStatsWindow::showAsync(QWidget* owner, std::shared_ptr<EntryStatsViewModel> viewModel) {
    auto showing =
        DialogCompletion::showWindowModalUntilDoneAsync(owner, create(owner, std::move(viewModel)));
    co_await std::move(showing);
}

// Runs for both the title and the headers signal and copies all the fixed texts each time. It also
// picks the row height mode from the current row count: 2000 rows are still measured for wrapping,
// 2001 are not.
void EntryStatsWindow::retranslate() {
    setWindowTitle(viewModel_->title());
    pathLabel_->setText(viewModel_->path());
    hint_->setText(viewModel_->keyboardHint());
    tableModel_->headersChanged();
    QHeaderView* rows = list_->verticalHeader();
    const bool wrapped = tableModel_->rowCount() <= wrappedRowLimit;
    rows->setSectionResizeMode(wrapped ? QHeaderView::ResizeToContents : QHeaderView::Fixed);
}

void EntryStatsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    const auto& rows = viewModel_->rows();
    const bool anySelected =
        std::any_of(rows.begin(), rows.end(), [](auto* row) { return row->isSelected(); });
    // Selects the first row only if the view model brings no selection of its own, so a selection
    // made beforehand survives the opening.
    if (!rows.isEmpty() && !anySelected)
        setCurrentRow(0, false);
    focusClose();
    // The platform may move the focus once more while the window maps.
    QTimer::singleShot(0, this, [this] { focusClose(); });
}

// Tab is caught here because QWidget::event() would use it to move the focus before
// keyPressEvent() is reached. Keys that handleKey() declines, such as Escape, go on to QDialog.
bool EntryStatsWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && focusedRingItem() == Ring::None)
        focusClose();
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::event(event);
}

void EntryStatsWindow::focusClose() {
    close_->setFocus(Qt::OtherFocusReason);
}

// The list counts as focused through its viewport too. The other widgets, including the buttons
// that copy the name and the path, are not part of the ring and give None.
EntryStatsWindow::Ring EntryStatsWindow::focusedRingItem() const {
    if (close_->hasFocus())
        return Ring::Close;
    if (copy_->hasFocus())
        return Ring::Copy;
    if (list_->hasFocus() || list_->viewport()->hasFocus())
        return Ring::List;
    return Ring::None;
}

// The case numbers have to agree with the Ring values, since handleKey() casts a Ring to int and
// adds or subtracts one. The double remainder wraps negative numbers: -1 % 3 is -1, plus 3 is 2,
// so stepping back from Close reaches the table, and 3 wraps to 0, which is Close again.
void EntryStatsWindow::focusRing(int index) {
    switch (((index % 3) + 3) % 3) {
    case 0:
        close_->setFocus(Qt::TabFocusReason);
        break;
    case 1:
        copy_->setFocus(Qt::TabFocusReason);
        break;
    default:
        focusTable();
        break;
    }
}

void EntryStatsWindow::focusTable() {
    // Qt draws rows itself: the table takes the focus and its current index follows
    // the current row, which is what a row container's focus means here.
    if (tableModel_->rowCount() > 0) {
        // Brings the remembered row into range: a negative value becomes 0, and a row beyond the
        // end, possible after the list has shrunk, becomes the last one. NoUpdate moves the
        // current index without changing the selection.
        const int row = currentRow_ < 1 ? 0 : std::min(currentRow_, tableModel_->rowCount() - 1);
        list_->selectionModel()->setCurrentIndex(tableModel_->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    list_->setFocus(Qt::TabFocusReason);
}

// Keeps exactly one of the two as the default button: Copy while it has the focus, Close when
// Close or the table has it.
void EntryStatsWindow::updateDefaultButton(QObject* focused) {
    const bool copyFocused = focused == copy_;
    copy_->setDefault(copyFocused);
    close_->setDefault(!copyFocused);
}

// Takes the current row's height as typical of them all, which is an estimate when rows wrap. A
// viewport of 300 with a row of 24 gives 12. The result is at least 1, even when one row is taller
// than the viewport.
int EntryStatsWindow::pageRows() const {
    const int row = currentRow_ < 1 ? 0 : currentRow_;
    const int listHeight = list_->isVisible() ? list_->viewport()->height() : 0;
    const int rowHeight = list_->isVisible() ? list_->rowHeight(row) : 0;
    if (listHeight <= 0 || rowHeight <= 0)
        return unmeasuredPage;
    const int page = listHeight / rowHeight;
    return page < 2 ? 1 : page;
}

void EntryStatsWindow::moveCurrentRow(int key, bool extend) {
    const int last = tableModel_->rowCount() - 1;
    if (last < 0)
        return;
    const int start = currentRow_ < 1 ? 0 : currentRow_;
    // One row less than a page, so a row of the old page stays in view: a page of 12 moves by 11.
    // The lower bound of 1 makes the key move even when the page is a single row.
    const int step = std::max(pageRows() - 1, 1);
    int target = start;
    switch (key) {
    case Qt::Key_Up:
        target = start - 1;
        break;
    case Qt::Key_Down:
        target = start + 1;
        break;
    case Qt::Key_PageUp:
        target = start - step;
        break;
    case Qt::Key_PageDown:
        target = start + step;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = last;
        break;
    default:
        return;
    }
    // Stops at the ends instead of wrapping. With 20 rows and a step of 11, Page Down goes from
    // row 3 to 14, then to 19, not 25.
    setCurrentRow(std::clamp(target, 0, last), extend);
}

// Expects an index within the rows; moveCurrentRow() clamps it and showEvent() passes 0 only when
// rows exist. Without extend the anchor moves along and one row is selected. With extend the
// anchor stays: an anchor of 5 and an index of 2 select rows 2 to 5, and a further move to 7
// selects 5 to 7.
void EntryStatsWindow::setCurrentRow(int index, bool extend) {
    const bool listFocused = focusedRingItem() == Ring::List;
    if (!extend)
        anchorRow_ = index;
    const int low = std::min(index, anchorRow_);
    const int high = std::max(index, anchorRow_);
    const auto& rows = viewModel_->rows();
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setSelected(i >= low && i <= high);
    currentRow_ = index;
    // The rows' flags were written first, and this call turns them into Qt's selection. Setting
    // the current index afterwards with NoUpdate leaves that selection as it is.
    syncSelectionFromModel();
    const QModelIndex current = tableModel_->index(index, 0);
    list_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    list_->scrollTo(current);
    // The table takes the focus again only if it had it before, so selecting the first row at
    // opening does not pull the focus to the table.
    if (listFocused)
        focusTable();
}

void EntryStatsWindow::syncSelectionFromModel() {
    if (syncingSelection_)
        return;
    // select() emits selectionChanged at once, which calls syncSelectionToModel(). The flag makes
    // that call return instead of writing the same state back. Blocking the signals would not do,
    // since the view needs them to repaint.
    syncingSelection_ = true;
    QItemSelection selection;
    const auto& rows = viewModel_->rows();
    int start = -1;
    // Joins neighbouring selected rows into one range. The loop runs one step past the end, where
    // selected is false, to close a run that reaches the last row: with rows 1, 2 and 4 of five
    // selected, it adds 1 to 2 at i = 3 and 4 to 4 at i = 5.
    for (int i = 0; i <= rows.size(); ++i) {
        const bool selected = i < rows.size() && rows[i]->isSelected();
        if (selected && start < 0)
            start = i;
        if (!selected && start >= 0) {
            selection.select(tableModel_->index(start, 0), tableModel_->index(i - 1, 1));
            start = -1;
        }
    }
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

// Carries a selection made with the mouse over to the rows, whose flags syncSelectionFromModel()
// reads later. It rewrites all the flags on each change, so its cost grows with the row count.
void EntryStatsWindow::syncSelectionToModel() {
    if (syncingSelection_)
        return;
    syncingSelection_ = true;
    const auto& rows = viewModel_->rows();
    QItemSelectionModel* selection = list_->selectionModel();
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setSelected(selection->isRowSelected(i, {}));
    syncingSelection_ = false;
}

void EntryStatsWindow::onPointerPressed(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The filter passes on presses from the viewport, so the position is already in the
    // coordinates rowAt() expects. A press below the last row gives -1 and changes nothing.
    const int row = list_->rowAt(event->position().toPoint().y());
    if (row < 0)
        return;
    // Only the keyboard position is updated; the table itself does the selecting when it gets the
    // event afterwards. A press with Shift keeps the anchor, so a later Shift+Down extends from
    // the same end.
    currentRow_ = row;
    if (!event->modifiers().testFlag(Qt::ShiftModifier))
        anchorRow_ = row;
}

void EntryStatsWindow::copyText(const QString& text) {
    if (clipboardWriter)
        clipboardWriter(text);
}

// Returns true when the key has been used up and must go no further. False leaves it to the
// focused widget and then to the dialog.
bool EntryStatsWindow::handleKey(QKeyEvent* event) {
    // Keypad keys carry an extra modifier flag, which would make the exact comparison for copying
    // fail.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const int key = event->key();
    const Ring focused = focusedRingItem();

    // Qt reports Shift+Tab as Backtab, and Tab with Shift is treated the same way. With the focus
    // outside the ring, counting starts from Close, so Tab goes to Copy and Shift+Tab to the
    // table.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        const bool backwards = shift || key == Qt::Key_Backtab;
        const int from = focused == Ring::None ? static_cast<int>(Ring::Close) : static_cast<int>(focused);
        focusRing(from + (backwards ? -1 : 1));
        return true;
    }
    if (key == Qt::Key_C &&
        (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
        copyText(viewModel_->selectedRowsText());
        return true;
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!enter && key != Qt::Key_Space) {
        // Plain Home and End act on the table wherever the focus is. With Shift they fall through
        // to the switch, which extends the selection only if the table already has the focus.
        if ((key == Qt::Key_Home || key == Qt::Key_End) && !shift) {
            focusTable();
            moveCurrentRow(key, false);
            return true;
        }
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            if (focused == Ring::List) {
                moveCurrentRow(key, shift);
            } else {
                // From another widget the key moves the focus and the row in one press, without
                // extending, so Down pressed on Close with row 0 current lands on row 1.
                focusTable();
                moveCurrentRow(key, false);
            }
            return true;
        default:
            return false;
        }
    }
    // From here on the key is Enter or Space. Consuming it keeps the button from reacting to the
    // same press a second time.
    if (focused == Ring::Close || focused == Ring::Copy) {
        (focused == Ring::Close ? close_ : copy_)->click();
        return true;
    }
    if (!enter)
        return false;
    const auto& rows = viewModel_->rows();
    if (focused == Ring::List && !rows.isEmpty()) {
        // The test for an empty list comes first because clamp() needs a lower bound no greater
        // than the upper one. The clamp then covers a negative row or one left over from a longer
        // list.
        EntryStatsRowViewModel* row = rows.at(std::clamp(currentRow_, 0, static_cast<int>(rows.size()) - 1));
        if (!row->targetPath().isEmpty()) {
            viewModel_->activateRow(row);
            return true;
        }
    }
    // An Enter that neither presses Close or Copy nor opens a row with a target closes the dialog.
    reject();
    return true;
}

bool EntryStatsWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (handleKey(static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::FocusIn:
        // Focus on the path label or on the name and path buttons leaves the default button as it
        // was.
        if (watched == copy_ || watched == close_ || watched == list_)
            updateDefaultButton(watched);
        break;
    case QEvent::MouseButtonPress:
        // The press is only observed, not consumed, so the table still receives it and updates its
        // selection.
        if (watched == list_->viewport())
            onPointerPressed(static_cast<QMouseEvent*>(event));
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qb
