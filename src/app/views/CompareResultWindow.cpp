/*
 * Shows the differences of a directory compare as a table and passes selection, synchronize,
 * delete and save on to the shared view model. Widths flow one way: measureColumns finds what the
 * columns need, fitToRows turns that into widths_ for the present viewport, and the header labels
 * and the row delegate both use the result. Selection flows both ways between list and model, with
 * syncingSelection_ stopping the echo. create must build before it binds, because bind measures
 * and connects the built widgets.
 */
#include "app/views/CompareResultWindow.h"

#include "app/viewmodels/CompareResultViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/LanguageChange.h"
#include "app/views/MessageWindow.h"
#include "app/views/RowAt.h"
#include "app/views/StorageProviderFileSave.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/compare/CompareReport.h"
#include "core/compare/DirectoryDifferenceKinds.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace qb {

namespace {

constexpr int margin = 12;
// The header's spacing, the row painting and the width arithmetic share this gap; if one of them
// used another value, titles and cells would drift apart.
constexpr int columnGap = 12;
// Value columns grow with their texts up to this, then cut them with an ellipsis.
constexpr int widestValueColumn = 240;
// Rows measured for the value columns; later rows are cut to the widths found.
constexpr int measuredRows = 2000;

QString caption(const char* key) {
    return MenuText::strip(Loc::tr(QString::fromLatin1(key)));
}

// Paints one row as the four cells of the table: the path takes what the three value
// columns, whose widths the window shares with its header, leave free.
class CompareRowDelegate final : public QStyledItemDelegate {
public:
    // Both pointers are borrowed: the rows from the view model, the widths from the window. The
    // widths are read at each painting, so new ones take effect with a repaint and need no call to
    // the delegate.
    CompareRowDelegate(const CompareResultListModel* rows, const QList<int>* widths, QObject* parent)
        : QStyledItemDelegate(parent), rows_(rows), widths_(widths) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The style should draw the background and selection only; the texts are painted cell by
        // cell below.
        background.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        if (index.row() < 0 || index.row() >= rows_->count())
            return;
        const CompareResultRowViewModel& row = rows_->at(index.row());
        painter->save();
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
        const QFontMetrics metrics(option.font);
        const QRect inner =
            option.rect.adjusted(CompareResultWindow::cellPaddingX, 0, -CompareResultWindow::cellPaddingX, 0);
        // The order matches the width list: status, left value, right value.
        const QString texts[] = {row.statusText, DisplayName::of(row.leftValue()),
                                 DisplayName::of(row.rightValue())};
        // Cells are placed from the right edge inwards, and QRect::right() is one less than that
        // edge. With an inner width of 500 from 0 and widths 80, 100 and 100, the right value
        // starts at 400, the left value at 288 and the status at 196, which leaves 184 for the
        // path. fitColumns reckons the same free space.
        int right = inner.right() + 1;
        for (int column = 2; column >= 0; --column) {
            const int width = widths_->at(column);
            const QRect cell(right - width, inner.top(), width, inner.height());
            painter->drawText(cell, int(Qt::AlignLeft | Qt::AlignVCenter),
                              metrics.elidedText(texts[column], Qt::ElideRight, width));
            right -= width + columnGap;
        }
        const QRect path(inner.left(), inner.top(), std::max(0, right - inner.left()), inner.height());
        // The panels' stand-ins for control characters: a line break in a name keeps the
        // row on one line.
        painter->drawText(
            path, int(Qt::AlignLeft | Qt::AlignVCenter),
            metrics.elidedText(DisplayName::of(row.relativePath()), Qt::ElideRight, path.width()));
        painter->restore();
    }

    // The width is only nominal, as paint lays the cells out in the rectangle it is given. The
    // height must not depend on the row, because the list is told that its items have one size.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(100, QFontMetrics(option.font).height() + 2 * CompareResultWindow::cellPaddingY);
    }

private:
    const CompareResultListModel* rows_;
    const QList<int>* widths_;
};

// Push buttons in a dialog are auto-default unless told otherwise and would take Enter while
// focused. With that off, Enter goes to the default button, Close.
QPushButton* button(QWidget* parent, const QString& name) {
    auto* made = new QPushButton(parent);
    made->setObjectName(name);
    made->setAutoDefault(false);
    return made;
}

} // namespace

// The clipboard is reached through a replaceable function; the default one does nothing if the
// application has no clipboard. fileSave may still be null here, and create then supplies one.
CompareResultWindow::CompareResultWindow(QWidget* owner, std::shared_ptr<CompareResultViewModel> viewModel,
                                         IFileSaveDialog* fileSave)
    : QDialog(owner), model_(std::move(viewModel)), fileSave_(fileSave) {
    clipboardWriter = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
}

CompareResultWindow::~CompareResultWindow() = default;

// A fileSave passed in is only borrowed and has to outlive its use by the window; one made here is
// owned by ownFileSave_, with fileSave_ pointing to it. The palette must be set before build,
// which takes the header line's colour from it.
CompareResultWindow* CompareResultWindow::create(QWidget* owner,
                                                 std::shared_ptr<CompareResultViewModel> viewModel,
                                                 IFileSaveDialog* fileSave) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new CompareResultWindow(owner, std::move(viewModel), fileSave);
    if (!fileSave) {
        // Over this window, which is modal over the owner: a picker under it could not
        // be reached.
        window->ownFileSave_ = std::make_unique<StorageProviderFileSave>(window);
        window->fileSave_ = window->ownFileSave_.get();
    }
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

void CompareResultWindow::build() {
    setObjectName(QStringLiteral("CompareResultWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(760, 420);
    resize(800, 460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("SummaryText"));
    summary_->setWordWrap(true);
    // Plain text keeps characters that look like markup from being interpreted.
    summary_->setTextFormat(Qt::PlainText);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_);

    selectBar_ = new QWidget(this);
    selectBar_->setObjectName(QStringLiteral("SelectBar"));
    auto* select = new QHBoxLayout(selectBar_);
    select->setContentsMargins(0, 8, 0, 0);
    select->setSpacing(6);
    selectLabel_ = new QLabel(selectBar_);
    selectLabel_->setObjectName(QStringLiteral("SelectLabel"));
    leftOnly_ = button(selectBar_, QStringLiteral("LeftOnlyButton"));
    rightOnly_ = button(selectBar_, QStringLiteral("RightOnlyButton"));
    both_ = button(selectBar_, QStringLiteral("BothSidesButton"));
    all_ = button(selectBar_, QStringLiteral("AllButton"));
    select->addWidget(selectLabel_);
    for (QPushButton* choice : {leftOnly_, rightOnly_, both_, all_})
        select->addWidget(choice);
    select->addStretch();
    layout->addWidget(selectBar_);
    layout->addSpacing(8);

    header_ = new QFrame(this);
    header_->setObjectName(QStringLiteral("TableHeader"));
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setSpacing(columnGap);
    // The positions in headerLabels_ matter later: 0 is the path, and 1 to 3 are the columns at 0
    // to 2 of the width lists.
    for (const QString& name : {QStringLiteral("PathHeader"), QStringLiteral("StatusHeader"),
                                QStringLiteral("LeftHeader"), QStringLiteral("RightHeader")}) {
        auto* title = new QLabel(header_);
        title->setObjectName(name);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        // The list is empty only for the first title, so the path header alone stretches, as the
        // path cell does in the rows.
        headerLayout->addWidget(title, headerLabels_.isEmpty() ? 1 : 0);
        headerLabels_.append(title);
    }
    const QColor line = palette().color(QPalette::Disabled, QPalette::WindowText);
    // The selector limits the border to the frame itself, so the labels inside do not get one.
    header_->setStyleSheet(QStringLiteral("#TableHeader { border: none; border-bottom: 1px solid %1; }")
                               .arg(line.name(QColor::HexArgb)));
    layout->addWidget(header_);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("DifferencesList"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list then measures one row for all, which saves asking for the height of each row in a
    // long result.
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Setting the model also creates the selection model that bind connects to, so it has to
    // happen in build.
    list_->setModel(model_->rows());
    list_->setItemDelegate(new CompareRowDelegate(model_->rows(), &widths_, list_));
    layout->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(8);
    copy_ = button(this, QStringLiteral("CopyListButton"));
    save_ = button(this, QStringLiteral("SaveButton"));
    synchronize_ = button(this, QStringLiteral("SynchronizeButton"));
    delete_ = button(this, QStringLiteral("DeleteButton"));
    close_ = button(this, QStringLiteral("CloseButton"));
    close_->setDefault(true);
    buttons->addWidget(copy_);
    buttons->addWidget(save_);
    buttons->addStretch();
    buttons->addWidget(synchronize_);
    buttons->addWidget(delete_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
}

// retranslate comes first because it also measures the columns. The model's selection is loaded
// before the list's selection signal is connected.
void CompareResultWindow::bind() {
    CompareResultViewModel* model = model_.get();
    retranslate();
    showState();
    readSelectionFromModel();
    connect(model, &CompareResultViewModel::summaryChanged, this, &CompareResultWindow::showState);
    connect(model, &CompareResultViewModel::hasSelectionChanged, this, &CompareResultWindow::showState);
    connect(model, &CompareResultViewModel::selectionReplaced, this,
            &CompareResultWindow::readSelectionFromModel);
    // The flag marks a close that the model asked for; the Close button goes through reject() and
    // leaves it unchanged.
    connect(model, &CompareResultViewModel::closeRequested, this, [this] {
        accepted_ = true;
        accept();
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CompareResultWindow::writeSelectionToModel);
    // eventFilter needs the viewport for double clicks and the scroll bar for its appearing and
    // disappearing.
    list_->viewport()->installEventFilter(this);
    list_->verticalScrollBar()->installEventFilter(this);
    connect(leftOnly_, &QPushButton::clicked, model, [model] { model->selectOnly(CompareSide::Left); });
    connect(rightOnly_, &QPushButton::clicked, model, [model] { model->selectOnly(CompareSide::Right); });
    connect(both_, &QPushButton::clicked, model, &CompareResultViewModel::selectOnBothSides);
    connect(all_, &QPushButton::clicked, model, &CompareResultViewModel::selectAll);
    connect(copy_, &QPushButton::clicked, this, &CompareResultWindow::copyList);
    connect(save_, &QPushButton::clicked, this, [this] { saveAsync(); });
    connect(synchronize_, &QPushButton::clicked, model, &CompareResultViewModel::requestSynchronize);
    connect(delete_, &QPushButton::clicked, model, &CompareResultViewModel::requestDelete);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    LanguageChange::follow(this, [this, model] {
        model->retranslate();
        retranslate();
        list_->viewport()->update();
    });
}

// Measuring comes last because the titles' widths count towards the columns, so every new title
// must be set by then.
void CompareResultWindow::retranslate() {
    setWindowTitle(caption("compare.results.title"));
    selectLabel_->setText(caption("compare.results.select_label"));
    leftOnly_->setText(caption("compare.results.select_left_only"));
    rightOnly_->setText(caption("compare.results.select_right_only"));
    both_->setText(caption("compare.results.select_both"));
    all_->setText(caption("compare.results.select_all"));
    const QStringList headers = CompareReport::headers();
    for (int i = 0; i < headerLabels_.size() && i < headers.size(); ++i)
        headerLabels_[i]->setText(headers.at(i));
    copy_->setText(caption("compare.results.copy_list"));
    save_->setText(caption("compare.results.save_csv"));
    synchronize_->setText(caption("compare.results.synchronize"));
    delete_->setText(caption("compare.results.delete"));
    close_->setText(caption("common.close"));
    measureColumns();
}

// Selecting and synchronizing need at least one row, deleting needs a selection.
void CompareResultWindow::showState() {
    summary_->setText(model_->summary());
    selectBar_->setEnabled(model_->hasRows());
    synchronize_->setEnabled(model_->hasRows());
    delete_->setEnabled(model_->hasSelection());
}

// The fitted widths of status, left value and right value, in that order.
QList<int> CompareResultWindow::sharedColumnWidths() const {
    return widths_;
}

// Records three things for fitToRows: the width each value column would like (needs_), the width
// it may be squeezed to (floors_) and the width of the longest measured path. It runs again after
// a language change, as titles and status texts then differ.
void CompareResultWindow::measureColumns() {
    const QFontMetrics titles(headerLabels_.at(1)->font());
    const QFontMetrics cells(list_->font());
    int status = titles.horizontalAdvance(headerLabels_.at(1)->text());
    // Every kind is measured, not just those in the result, so the status column does not depend
    // on the rows. This relies on ReadError being the last kind and on the values running from 0
    // without gaps; a kind placed after it would go unmeasured.
    for (int kind = 0; kind <= int(DirectoryDifferenceKind::ReadError); ++kind)
        status = std::max(status, cells.horizontalAdvance(Loc::tr(DirectoryDifferenceKinds::translationKey(
                                      DirectoryDifferenceKind(kind)))));
    const int leftTitle = titles.horizontalAdvance(headerLabels_.at(2)->text());
    const int rightTitle = titles.horizontalAdvance(headerLabels_.at(3)->text());
    int left = leftTitle;
    int right = rightTitle;
    int path = titles.horizontalAdvance(headerLabels_.at(0)->text());
    const CompareResultListModel* rows = model_->rows();
    for (int i = 0; i < std::min(rows->count(), measuredRows); ++i) {
        const CompareResultRowViewModel& row = rows->at(i);
        // The cap applies to the values but not to the title: with a title of 50, values of 90 and
        // 400 give 240, while a title of 260 keeps 260. The path has no cap.
        left = std::max(
            left, std::min(widestValueColumn, cells.horizontalAdvance(DisplayName::of(row.leftValue()))));
        right = std::max(
            right, std::min(widestValueColumn, cells.horizontalAdvance(DisplayName::of(row.rightValue()))));
        path = std::max(path, cells.horizontalAdvance(DisplayName::of(row.relativePath())));
    }
    // A little air so that a cell's text never touches the next column.
    needs_ = {status + 4, left + 4, right + 4};
    // The status column cannot shrink, since its floor equals its need. A value column may shrink
    // to its title or 60, whichever is wider, but its floor never exceeds its need: a widest text
    // of 150 under a title of 40 gives need 154 and floor 64, and a widest text of 45 gives 49 for
    // both.
    floors_ = {status + 4, std::min(left, std::max(leftTitle, 60)) + 4,
               std::min(right, std::max(rightTitle, 60)) + 4};
    pathNeed_ = path + 4;
    // Before the first showing the window grows to show its longest path whole, as far
    // as the screen lets it (the clamp at opening keeps it on the screen).
    if (!shownOnce_) {
        // This is the part of the window's width that no column can use. The scroll bar is counted
        // even while hidden, so its appearing does not cut the longest path.
        const int rowChrome = 2 * margin + 2 * cellPaddingX + 2 * list_->frameWidth() +
                              list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 3 * columnGap;
        const int wanted = rowChrome + pathNeed_ + needs_.at(0) + needs_.at(1) + needs_.at(2);
        // The window only grows here, and once it has been shown its size is left to the user.
        if (wanted > width())
            resize(wanted, height());
    }
    // Called in any case, because the window may already have been wide enough and the widths
    // would otherwise stay unset.
    fitToRows();
}

// When the path does not fit, the value columns give up width in proportion to their room above
// the floors. With a row of 600, path need 300, needs 80, 200, 140 and floors 80, 64, 64, the path
// has 144 and lacks 156; the columns can give 136 and 76, so they give 100 and 56. The result is
// 80, 100, 84, which leaves the path its 300.
QList<int> CompareResultWindow::fitColumns(int rowWidth, int pathNeed, const QList<int>& needs,
                                           const QList<int>& floors) {
    QList<int> widths = needs;
    // Lists that do not have three entries, such as those from before the first measuring, come
    // back unchanged.
    if (widths.size() != 3 || floors.size() != 3)
        return widths;
    const int freeForPath = rowWidth - 3 * columnGap - widths.at(0) - widths.at(1) - widths.at(2);
    int deficit = pathNeed - freeForPath;
    if (deficit <= 0)
        return widths;
    const int canGiveLeft = std::max(0, needs.at(1) - floors.at(1));
    const int canGiveRight = std::max(0, needs.at(2) - floors.at(2));
    const int canGive = canGiveLeft + canGiveRight;
    // Both columns are at their floors: the path is cut instead, and the division below is spared
    // a zero divisor.
    if (canGive == 0)
        return widths;
    // If the columns cannot give enough, both end at their floors and the path stays short of its
    // need.
    deficit = std::min(deficit, canGive);
    // The product is taken in 64 bits so it cannot overflow, and adding half the divisor rounds to
    // the nearest pixel.
    const int fromLeft = int((qint64(deficit) * canGiveLeft + canGive / 2) / canGive);
    widths[1] -= std::min(fromLeft, canGiveLeft);
    // The right column gives the remainder, so rounding loses no pixel of the deficit.
    widths[2] -= std::min(deficit - fromLeft, canGiveRight);
    return widths;
}

// The viewport's width already excludes the frame and a visible scroll bar, so this has to run
// again whenever either the window's size or the bar's visibility changes. The labels are touched
// only when a width differs, which spares needless layout passes.
void CompareResultWindow::fitToRows() {
    const int rowWidth = list_->viewport()->width() - 2 * cellPaddingX;
    const QList<int> fitted = fitColumns(rowWidth, pathNeed_, needs_, floors_);
    if (fitted != widths_) {
        widths_ = fitted;
        for (int i = 0; i < 3; ++i)
            headerLabels_[i + 1]->setFixedWidth(widths_.at(i));
    }
    alignHeader();
    list_->viewport()->update();
}

void CompareResultWindow::alignHeader() {
    // The header spans the list's frame and scroll bar; the rows only its viewport.
    const int frame = list_->frameWidth();
    const QScrollBar* bar = list_->verticalScrollBar();
    // A visible scroll bar narrows the rows, so the header's right margin grows by the same width
    // to keep the titles over their cells.
    const int scroll = bar && bar->isVisible() ? bar->width() : 0;
    header_->layout()->setContentsMargins(cellPaddingX + frame, 4, cellPaddingX + frame + scroll, 4);
}

// Replaces the list's selection with the model's, joining neighbouring rows into ranges: selected
// rows 1, 2, 3 and 7 become 1 to 3 and 7 to 7. This keeps the selection small when nearly all rows
// are chosen. With no row selected, the empty selection clears the list.
void CompareResultWindow::readSelectionFromModel() {
    QItemSelectionModel* selection = list_->selectionModel();
    const CompareResultListModel* rows = model_->rows();
    QItemSelection chosen;
    // The loop has no step of its own: an unselected row advances by one, a run jumps past its
    // end.
    for (int i = 0; i < rows->count();) {
        if (!rows->at(i).isSelected) {
            ++i;
            continue;
        }
        int end = i;
        while (end + 1 < rows->count() && rows->at(end + 1).isSelected)
            ++end;
        chosen.select(rows->index(i), rows->index(end));
        i = end + 1;
    }
    // select() emits selectionChanged before it returns. The flag makes writeSelectionToModel
    // ignore that signal, which would otherwise send the model its own selection.
    syncingSelection_ = true;
    selection->select(chosen, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

// Sends the complete set of selected row numbers each time, not just the change. Their order
// follows the selection's ranges and need not be ascending.
void CompareResultWindow::writeSelectionToModel() {
    if (syncingSelection_)
        return;
    QList<int> indexes;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes())
        indexes.append(index.row());
    model_->setSelectedIndexes(indexes);
}

// The text is made from the model's result; the list's selection is not passed on. An empty writer
// makes the command do nothing.
void CompareResultWindow::copyList() {
    if (clipboardWriter)
        clipboardWriter(CompareReport::listText(model_->result()));
}

Task<void> CompareResultWindow::saveAsync() {
    if (!fileSave_)
        co_return;
    // The coroutine holds its own share, so the model stays alive while the save is awaited.
    const std::shared_ptr<CompareResultViewModel> model = model_;
    auto saving = model->saveAsync(fileSave_);
    const std::optional<QString> error = co_await std::move(saving);
    // An empty optional means there is no error to report, and only an actual message opens the
    // error window.
    if (!error)
        co_return;
    auto shown = MessageWindow::showAsync(this, Loc::tr(QStringLiteral("compare.results.save_error_title")),
                                          *error, {}, 0, -1, MessageIcon::Critical);
    co_await std::move(shown);
}

// shownOnce_ is set first, so that later measuring no longer resizes the window. Header margins
// and focus are set now and again from the event loop, when the scroll bar's visibility has
// settled and activation can no longer take the focus away.
void CompareResultWindow::showEvent(QShowEvent* event) {
    shownOnce_ = true;
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    alignHeader();
    close_->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(0, this, [this] {
        alignHeader();
        close_->setFocus(Qt::OtherFocusReason);
    });
}

void CompareResultWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Until measureColumns has stored its needs there is nothing to distribute, so only the
    // header's margins are brought up to date.
    if (!needs_.isEmpty() && needs_.at(0) > 0)
        fitToRows();
    else
        alignHeader();
}

void CompareResultWindow::keyPressEvent(QKeyEvent* event) {
    // Keys of the numeric keypad carry their own modifier; removing it lets its Del key count as a
    // plain Delete. Combinations such as Shift+Delete go to the base class, which also handles
    // Escape and Enter.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_F8) && modifiers == Qt::NoModifier) {
        model_->requestDelete();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Showing or hiding the scroll bar changes the width left for the rows, so the columns are fitted
// again; the event still goes on to the bar. A left double click on the viewport is consumed, even
// where there is no row, so the list does not handle it as well.
bool CompareResultWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        fitToRows();
    } else if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The optional holds the row by value, so activateRow does not work on a reference
            // into the list model.
            if (const std::optional<CompareResultRowViewModel> row =
                    rowAt<CompareResultRowViewModel>(list_, mouse->position().toPoint()))
                model_->activateRow(*row);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// No answer is returned, because the commands reach the model while the window is open; the task
// only tells when the dialog has ended.
Task<void> CompareResultWindow::showAsync(QWidget* owner, std::shared_ptr<CompareResultViewModel> viewModel,
                                          IFileSaveDialog* fileSave) {
    QPointer<CompareResultWindow> window = create(owner, std::move(viewModel), fileSave);
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_await std::move(showing);
}

} // namespace qb
