/*
 * Shows the favourites in a list where they can be added, edited, deleted, reordered and opened.
 * Changes go to the view model, whose signals bring the widget up to date through syncItems and
 * syncSelection. Add and edit run as coroutines that call the editFavorite function, by default a
 * window-modal edit dialog, and hand its result to the model. Accepting this dialog means opening
 * the selected entry. An event filter turns a mouse drag over the list into a row move in the
 * model.
 */
#include "app/views/FavoriteListWindow.h"

#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/FavoriteEditWindow.h"
#include "app/views/ListFocus.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

namespace qb {

FavoriteListWindow* FavoriteListWindow::create(QWidget* owner, const QList<FavoriteLocation>* favorites,
                                               const QStringList* savedConnectionNames,
                                               const std::optional<FavoriteLocation>& suggestion) {
    // Both pointers are dereferenced to build the model, so a null one is refused first, by name.
    if (!favorites)
        throw ArgumentNullException(QStringLiteral("favorites"));
    if (!savedConnectionNames)
        throw ArgumentNullException(QStringLiteral("savedConnectionNames"));
    auto* viewModel = new FavoriteListViewModel(*favorites, *savedConnectionNames, suggestion);
    auto* window = new FavoriteListWindow(owner, viewModel);
    viewModel->setParent(window);
    return window;
}

FavoriteListWindow::FavoriteListWindow(QWidget* owner, FavoriteListViewModel* viewModel)
    : QDialog(owner), viewModel_(viewModel) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(560);
    resize(560, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    prompt_ = new QLabel(this);
    prompt_->setWordWrap(true);
    layout->addWidget(prompt_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("FavoritesList"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // An item view gets its mouse events through its viewport, so a filter on the list itself
    // would miss them.
    list_->viewport()->installEventFilter(this);
    layout->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](const char* name) {
        auto* result = new QPushButton(this);
        result->setObjectName(QLatin1String(name));
        result->setMinimumWidth(90);
        // With auto-default on, a button that gets the focus would take the default role away from
        // Open.
        result->setAutoDefault(false);
        buttons->addWidget(result);
        return result;
    };
    add_ = button("AddButton");
    edit_ = button("EditButton");
    delete_ = button("DeleteButton");
    buttons->addStretch();
    open_ = button("OpenButton");
    open_->setDefault(true);
    close_ = button("CloseButton");
    layout->addLayout(buttons);
    setTabOrder(list_, add_);
    setTabOrder(add_, edit_);
    setTabOrder(edit_, delete_);
    setTabOrder(delete_, open_);
    setTabOrder(open_, close_);

    // Add and edit call the dialog only through this function, so another one returning a matching
    // task can take its place.
    editFavorite = [this](const std::optional<FavoriteLocation>& favorite) {
        return editInDialogAsync(this, favorite);
    };

    connect(viewModel_, &FavoriteListViewModel::itemsChanged, this, &FavoriteListWindow::syncItems);
    connect(viewModel_, &FavoriteListViewModel::selectedIndexChanged, this,
            &FavoriteListWindow::syncSelection);
    connect(list_, &QListWidget::currentRowChanged, viewModel_, &FavoriteListViewModel::setSelectedIndex);
    connect(list_, &QListWidget::itemDoubleClicked, this, &FavoriteListWindow::openSelected);
    connect(add_, &QPushButton::clicked, this, &FavoriteListWindow::addFavorite);
    connect(edit_, &QPushButton::clicked, this, &FavoriteListWindow::editSelected);
    connect(delete_, &QPushButton::clicked, viewModel_, &FavoriteListViewModel::deleteSelected);
    connect(open_, &QPushButton::clicked, this, &FavoriteListWindow::openSelected);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(&Loc::instance(), &Loc::languageChanged, this, [this] {
        retranslate();
        viewModel_->rebuildItems(viewModel_->selectedIndex());
    });

    // The items come before the selection, since a row can be made current only once it exists.
    retranslate();
    syncItems();
    syncSelection();
}

void FavoriteListWindow::retranslate() {
    setWindowTitle(Loc::tr(QStringLiteral("favorite.dialog.title")));
    prompt_->setText(Loc::tr(QStringLiteral("favorite.dialog.prompt")));
    add_->setText(Loc::tr(QStringLiteral("favorite.dialog.add")));
    edit_->setText(Loc::tr(QStringLiteral("favorite.dialog.edit")));
    delete_->setText(Loc::tr(QStringLiteral("favorite.dialog.delete")));
    open_->setText(Loc::tr(QStringLiteral("favorite.dialog.open")));
    close_->setText(Loc::tr(QStringLiteral("favorite.dialog.close")));
}

void FavoriteListWindow::syncItems() {
    // Unblocked, clear() would report row -1 through currentRowChanged and overwrite the model's
    // selection.
    const QSignalBlocker blocker(list_);
    list_->clear();
    list_->addItems(viewModel_->items());
}

void FavoriteListWindow::syncSelection() {
    {
        // The list's row changes are wired to the model; blocking them here keeps the model's own
        // update from being sent back to it.
        const QSignalBlocker blocker(list_);
        list_->setCurrentRow(viewModel_->selectedIndex());
    }
    const bool selected = viewModel_->hasSelection();
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
    open_->setEnabled(selected);
}

void FavoriteListWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ListFocus::focusSelectedItem(list_);
}

void FavoriteListWindow::keyPressEvent(QKeyEvent* event) {
    // Without a selection openSelected does nothing, but the key is still used up, so Enter never
    // closes the dialog empty-handed.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openSelected();
        return;
    }
    QDialog::keyPressEvent(event);
}

Task<std::optional<FavoriteLocation>>
FavoriteListWindow::editInDialogAsync(QPointer<FavoriteListWindow> owner,
                                      std::optional<FavoriteLocation> favorite) {
    if (!owner)
        co_return std::nullopt;
    QPointer<FavoriteEditWindow> dialog =
        FavoriteEditWindow::create(owner, owner->viewModel_->savedConnectionNames(), favorite);
    DialogWindows::prepare(owner, dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    QFuture<void> closing = DialogCompletion::finished(dialog);
    co_await std::move(closing);
    // The edit dialog is a child of the list window and is destroyed along with it, so the guarded
    // pointer can be null after the wait.
    if (!dialog)
        co_return std::nullopt;
    const std::optional<FavoriteLocation> result = dialog->favorite();
    // Deleted only after the result has been read, and by the event loop, so that code still
    // running in the dialog's closing signals can return first.
    dialog->deleteLater();
    co_return result;
}

// The edit dialog is window-modal over this one, so one edit runs at a time; the
// tasks hold nothing but this window, which they check after the await.
void FavoriteListWindow::addFavorite() {
    auto adding = addFavoriteAsync();
    Q_UNUSED(adding);
}

void FavoriteListWindow::editSelected() {
    auto editing = editSelectedAsync();
    Q_UNUSED(editing);
}

Task<void> FavoriteListWindow::addFavoriteAsync() {
    auto editing = editFavorite(viewModel_->suggestion());
    const std::optional<FavoriteLocation> favorite = co_await std::move(editing);
    // No value means the edit was cancelled or, with the default editor, that the dialog was
    // destroyed; in both cases the model is left alone.
    if (favorite)
        viewModel_->add(*favorite);
}

Task<void> FavoriteListWindow::editSelectedAsync() {
    const std::optional<FavoriteLocation> selected = viewModel_->selectedLocation();
    // With nothing selected no dialog opens.
    if (!selected)
        co_return;
    auto editing = editFavorite(selected);
    const std::optional<FavoriteLocation> favorite = co_await std::move(editing);
    // replace() is given no row and leaves the choice of entry to the model. The modal edit dialog
    // keeps the user from selecting another row meanwhile.
    if (favorite)
        viewModel_->replace(*favorite);
}

void FavoriteListWindow::openSelected() {
    if (viewModel_->hasSelection())
        accept();
}

// The bottom edge is exclusive, so a point on a border belongs to one row: with rows 20 high, y =
// 20 is row 1, not row 0. Empty space below the last row gives -1.
int FavoriteListWindow::rowAt(int y) const {
    for (int row = 0; row < list_->count(); ++row) {
        const QRect rect = list_->visualItemRect(list_->item(row));
        if (rect.top() <= y && y < rect.top() + rect.height())
            return row;
    }
    return -1;
}

// Finds the gap nearest to y, with the middle of a row as the border. With rows 20 high, row 1 has
// its middle at 30: y = 29 gives 1, before that row, and y = 30 gives 2, after it. Below the last
// middle the result is count(), the end of the list.
int FavoriteListWindow::insertIndexAt(int y) const {
    for (int row = 0; row < list_->count(); ++row) {
        const QRect rect = list_->visualItemRect(list_->item(row));
        if (y < rect.top() + rect.height() / 2)
            return row;
    }
    return list_->count();
}

// Reordering by dragging a row: no drag image, just press, move at least 4 units
// and release where the row should go.
bool FavoriteListWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            pressPosition_ = mouse->position().toPoint();
            // A press in empty space stores -1, which rules out a move until the next press.
            pressedIndex_ = rowAt(pressPosition_.y());
            moved_ = false;
            break;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Only vertical distance counts. Once set, moved_ stays set until the release, even if
            // the pointer returns to where it started.
            if ((mouse->buttons() & Qt::LeftButton) && pressedIndex_ >= 0 &&
                std::abs(mouse->position().toPoint().y() - pressPosition_.y()) >= 4)
                moved_ = true;
            break;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The row is checked against the count again, because the list may have been refilled
            // with fewer items since the press.
            if (moved_ && pressedIndex_ >= 0 && pressedIndex_ < list_->count()) {
                const int insert = insertIndexAt(mouse->position().toPoint().y());
                // The target counts the rows as they stand, the dragged one included: row 0
                // released just below the middle of row 1 gives 2, not 1.
                viewModel_->moveRows(pressedIndex_, pressedIndex_, insert);
            }
            pressedIndex_ = -1;
            moved_ = false;
            break;
        }
        default:
            break;
        }
    }
    // The mouse events are only observed, not used up, so the list still handles selection and
    // double clicks itself.
    return QDialog::eventFilter(watched, event);
}

} // namespace qb
