/*
 * Shows a planned set of file copies as a table in a modal dialog and lets the user tick rows,
 * choose minifying and confirm or cancel. create() checks its arguments, then calls build() before
 * bind(), because bind() connects the widgets that build() makes. The view model holds the state:
 * clicks and Space go to it through eventFilter(), and its propertyChanged signal comes back
 * through showProperty(). Header and rows read the same columns object, so their widths agree.
 * Accepting and rejecting both end in done(), which cuts the ties to the model and the catalog.
 */
#include "app/views/SearchChangesReviewWindow.h"

#include "app/viewmodels/SearchChangesReviewViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/views/ColumnRowDelegate.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "app/views/TableHeaderControl.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCoroFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

namespace qb {

namespace {

// The lookup happens at each call, so a text already set on a widget keeps its old language until
// it is set again.
QString loc(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

// Holds the table header and draws a thin line under it. The line lies in the bottom layout
// margin, where the header, a child painted on top of the strip, can't cover it.
class ReviewHeaderStrip final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.25);
        painter.setPen(line);
        // The last pixel row is height() - 1: a strip 30 high draws its line at y = 29.
        painter.drawLine(0, height() - 1, width(), height() - 1);
    }
};

} // namespace

SearchChangesReviewWindow::SearchChangesReviewWindow(QWidget* owner,
                                                     std::shared_ptr<SearchChangesReviewViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

// Font and palette are copied by hand because a top-level window does not inherit them from its
// parent widget. The returned window is a child of the owner, which deletes it if nobody else has
// done so.
SearchChangesReviewWindow*
SearchChangesReviewWindow::create(QWidget* owner, std::shared_ptr<SearchChangesReviewViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new SearchChangesReviewWindow(owner, std::move(viewModel));
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->build();
    window->bind();
    return window;
}

Task<void> SearchChangesReviewWindow::showAsync(QWidget* owner,
                                                std::shared_ptr<SearchChangesReviewViewModel> viewModel) {
    // The owner may delete the window while the coroutine is suspended. The QPointer then reads as
    // null, and the check after the wait skips the deletion.
    QPointer<SearchChangesReviewWindow> window = create(owner, std::move(viewModel));
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    if (window)
        window->deleteLater();
}

void SearchChangesReviewWindow::build() {
    setObjectName(QStringLiteral("SearchChangesReviewWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(820, 420);
    setMinimumSize(820, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("SummaryLabel"));
    summary_->setWordWrap(true);
    layout->addWidget(summary_);
    layout->addSpacing(8);

    auto* strip = new ReviewHeaderStrip(this);
    auto* stripLayout = new QHBoxLayout(strip);
    // The side margins equal the padding given to the row delegate, which lines the header cells
    // up with the cells below. The bottom margin of 5 is one more than the top to leave room for
    // the line.
    stripLayout->setContentsMargins(cellPadding, 4, cellPadding, 5);
    header_ = new TableHeaderControl(strip);
    header_->setObjectName(QStringLiteral("PlanHeader"));
    header_->setColumns(model_->columns());
    stripLayout->addWidget(header_, 1);
    layout->addWidget(strip);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("PlanList"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view measures one row and uses that size for all, so the delegate must keep every row
    // equally high.
    list_->setUniformItemSizes(true);
    // The delegate belongs to the list and is deleted with the child widgets, after the window's
    // own members such as model_ have gone. A weak pointer lets it return an empty cell then, and
    // does not prolong the model's life.
    std::weak_ptr<SearchChangesReviewViewModel> weak = model_;
    list_->setItemDelegate(new ColumnRowDelegate(
        model_->columns(), cellPadding,
        [weak](int row, int column) -> ColumnRowDelegate::Cell {
            const auto model = weak.lock();
            if (!model || row >= model->rows()->count())
                return {};
            const SearchChangesReviewRowViewModel& data = model->rows()->at(row);
            switch (column) {
            // The check column carries only the state of its box. The other columns carry only
            // text and leave the state unset.
            case 0:
                return {QString(), data.isChecked};
            case 1:
                return {data.relativePath(), std::nullopt};
            case 2:
                return {data.actionText, std::nullopt};
            case 3:
                return {data.sourcePath(), std::nullopt};
            default:
                return {data.destinationPath(), std::nullopt};
            }
        },
        list_));
    list_->setModel(model_->rows());
    layout->addWidget(list_, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 8, 0, 0);
    bottom->setSpacing(8);
    minify_ = new QCheckBox(this);
    minify_->setObjectName(QStringLiteral("MinifyFilesCheckBox"));
    bottom->addWidget(minify_);
    bottom->addSpacing(12);
    bottom->addStretch(1);
    confirm_ = new QPushButton(this);
    confirm_->setObjectName(QStringLiteral("ConfirmButton"));
    confirm_->setMinimumWidth(90);
    confirm_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(90);
    // Without this, Cancel would become the default button while it has the focus. As it is, Enter
    // stays with Confirm.
    cancel_->setAutoDefault(false);
    bottom->addWidget(confirm_);
    bottom->addWidget(cancel_);
    layout->addLayout(bottom);
}

void SearchChangesReviewWindow::bind() {
    SearchChangesReviewViewModel* model = model_.get();
    connect(minify_, &QCheckBox::toggled, model, &SearchChangesReviewViewModel::setMinifyFiles);
    // The dialog closes only if the model accepts. A refusal leaves it open with its state
    // unchanged here.
    connect(confirm_, &QPushButton::clicked, this, [this] {
        if (model_->accept())
            accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(model, &SearchChangesReviewViewModel::propertyChanged, this,
            &SearchChangesReviewWindow::showProperty);
    connect(model->columns(), &TableColumnsViewModel::widthsChanged, list_->viewport(),
            [this] { list_->viewport()->update(); });
    // The model renews its own texts first, because showProperty() then reads the summary and the
    // tooltip from it.
    LanguageChange::follow(this, [this] {
        model_->retranslate();
        showProperty({});
    });
    // Mouse presses arrive at the viewport and key presses at the list itself, so eventFilter()
    // has to watch both.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    showProperty({});
}

// Copies one model property to its widget. An empty name means all of them plus the fixed
// captions, as on first fill and after a language change. For example, "ConfirmEnabled" touches
// just the Confirm button, and a name not listed here changes nothing.
void SearchChangesReviewWindow::showProperty(const QString& name) {
    const bool all = name.isEmpty();
    const auto is = [&](const char* property) { return all || name == QLatin1String(property); };
    if (all) {
        setWindowTitle(loc("dialog.search_changes.review.title"));
        minify_->setText(loc("dialog.search_changes.review.minify"));
        confirm_->setText(loc("dialog.search_changes.review.confirm"));
        cancel_->setText(loc("common.cancel"));
    }
    if (is("Summary"))
        summary_->setText(model_->summary());
    if (is("MinifyFilesTip"))
        minify_->setToolTip(model_->minifyFilesTip());
    if (is("MinifyFiles")) {
        // setChecked() would emit toggled and send the value straight back to the model.
        const QSignalBlocker blocker(minify_);
        minify_->setChecked(model_->minifyFiles());
    }
    if (is("ConfirmEnabled"))
        confirm_->setEnabled(model_->confirmEnabled());
}

void SearchChangesReviewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    // The delayed call below holds a guarded pointer, which reads as null if the button is gone by
    // then.
    QPointer<QPushButton> confirm = confirm_;
    confirm_->setFocus(Qt::OtherFocusReason);
    // Once more after the window manager has activated the window.
    QTimer::singleShot(0, this, [confirm] {
        if (confirm)
            confirm->setFocus(Qt::OtherFocusReason);
    });
}

// Both accept() and reject() come through here. The connections are cut before the base class
// hides the dialog and emits finished, so code that reacts to the closing finds the window already
// detached, and a later language change no longer reaches it.
void SearchChangesReviewWindow::done(int result) {
    disconnect(&Loc::instance(), nullptr, this, nullptr);
    model_->detach();
    QDialog::done(result);
}

bool SearchChangesReviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        const auto* delegate = static_cast<ColumnRowDelegate*>(list_->itemDelegate());
        // The column is worked out from the row's left edge. Returning true swallows the press, so
        // ticking a box leaves the selection as it was.
        if (index.isValid() && delegate->columnAt(list_->visualRect(index).left(), at.x()) == 0) {
            model_->setRowChecked(index.row(), !model_->rows()->at(index.row()).isChecked);
            return true;
        }
    }
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        // Each selected row is flipped by itself, not set to a common state: with one row ticked
        // and one not, Space swaps them. With nothing selected, the key goes on to the list's
        // normal handling.
        const QModelIndexList selected = list_->selectionModel()->selectedRows();
        for (const QModelIndex& index : selected)
            model_->setRowChecked(index.row(), !model_->rows()->at(index.row()).isChecked);
        return !selected.isEmpty();
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qb
