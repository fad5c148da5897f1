/*
 * Builds a dialog that lists saved records and lets the user connect, edit or delete the selected
 * one. The view model holds the items and the selection: its signals refill the list and set the
 * button states, and a row chosen in the list is reported back to it. The list's signals are
 * blocked while it is being updated, so the two directions do not set each other off. A derived
 * window brings the text keys and the editing step, and questions and notices open over this
 * window.
 */
#include "app/views/ManageSavedWindow.h"

#include "app/viewmodels/ManageSavedViewModel.h"
#include "app/viewmodels/MenuLabels.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/views/MessageWindow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qb {

namespace {

QString caption(const char* key) {
    return MenuLabels::header(QString::fromLatin1(key), true);
}

} // namespace

ManageSavedWindow::ManageSavedWindow(QWidget* owner, ManageSavedViewModel* viewModel, IFileOpenDialog* picker,
                                     const ManageSavedTexts& texts)
    : QDialog(owner), viewModel_(viewModel), picker_(picker), texts_(texts) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    // This reads the view model and connects to it at once, so the argument checks have to come
    // before it.
    build();
    // The window takes the owner's font and palette.
    setFont(owner->font());
    setPalette(owner->palette());
    // The view model or a test may call this after the window has gone.
    confirmDelete = whileAlive(this, [this](QString name) { return askDeleteAsync(std::move(name)); });
}

void ManageSavedWindow::build() {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(520, 360);
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);
    prompt_ = new QLabel(this);
    prompt_->setObjectName(QStringLiteral("PromptText"));
    prompt_->setWordWrap(true);
    layout->addWidget(prompt_);
    layout->addSpacing(8);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ConnectionsList"));
    layout->addWidget(list_, 1);
    layout->addSpacing(8);
    auto* buttons = new QGridLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setHorizontalSpacing(8);
    int column = 0;
    // Adds a button in the next free column. The column is captured by reference, so the order of
    // the calls is the order on screen.
    const auto button = [this, buttons, &column](const char* name) {
        auto* result = new QPushButton(this);
        result->setObjectName(QString::fromLatin1(name));
        result->setMinimumWidth(90);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the list
        // would then press one of them.
        result->setAutoDefault(false);
        buttons->addWidget(result, 0, column++);
        return result;
    };
    // A null add key means a manager without an Add button, and the other buttons move one column
    // to the left.
    if (texts_.add)
        add_ = button("AddButton");
    connect_ = button("ConnectButton");
    edit_ = button("EditButton");
    delete_ = button("DeleteButton");
    // The empty column takes up the spare width and pushes Close to the right edge. Without Add,
    // the three action buttons use columns 0 to 2, the stretch is 3 and Close is 4.
    buttons->setColumnStretch(column++, 1);
    close_ = button("CloseButton");
    layout->addLayout(buttons);

    // The first fill is done by hand, because the signals connected below tell only of later
    // changes.
    syncItems();
    retranslate();
    connect(viewModel_, &ManageSavedViewModel::itemsChanged, this, &ManageSavedWindow::syncItems);
    connect(viewModel_, &ManageSavedViewModel::selectedIndexChanged, this, &ManageSavedWindow::syncSelection);
    connect(viewModel_, &ManageSavedViewModel::hasSelectionChanged, this, &ManageSavedWindow::syncSelection);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 means that the list has no current row. It is not passed on, so the list cannot
        // clear the view model's selection.
        if (row >= 0)
            viewModel_->setSelectedIndex(row);
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { connectSelected(); });
    connect(connect_, &QPushButton::clicked, this, &ManageSavedWindow::connectSelected);
    connect(edit_, &QPushButton::clicked, this, [this] { editSelectedAsync(); });
    connect(delete_, &QPushButton::clicked, this, [this] { deleteSelectedAsync(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // The protocol labels follow the language.
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this](const QString& name) {
        if (name != QLatin1String("Item[]"))
            return;
        // The present index is handed to the rebuild so that the selection can carry over to the
        // items in the new language.
        viewModel_->rebuildItems(viewModel_->selectedIndex());
        retranslate();
    });
}

void ManageSavedWindow::retranslate() {
    setWindowTitle(caption(texts_.title));
    prompt_->setText(caption(texts_.prompt));
    if (add_)
        add_->setText(caption(texts_.add));
    connect_->setText(caption(texts_.connect));
    edit_->setText(caption(texts_.edit));
    delete_->setText(caption(texts_.remove));
    close_->setText(caption(texts_.close));
}

void ManageSavedWindow::syncItems() {
    {
        // Clearing and filling can change the current row. Without the blocker such a change would
        // reach the view model as if the user had picked that row.
        const QSignalBlocker blocker(list_);
        list_->clear();
        list_->addItems(viewModel_->items());
    }
    // The refill has lost the list's current row, so it is set again from the view model, after
    // the first blocker has gone.
    syncSelection();
}

// Brings the list's row and the three action buttons in line with the view model. The buttons
// follow hasSelection and not the row, which is why both selection signals lead here.
void ManageSavedWindow::syncSelection() {
    {
        const QSignalBlocker blocker(list_);
        list_->setCurrentRow(viewModel_->selectedIndex());
    }
    const bool selected = viewModel_->hasSelection();
    connect_->setEnabled(selected);
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
}

void ManageSavedWindow::connectSelected() {
    // The dialog closes as accepted only when the view model reports success; otherwise it stays
    // open. A double click on an item takes this path too.
    if (viewModel_->connectSelected())
        accept();
}

Task<bool> ManageSavedWindow::askDeleteAsync(QString name) {
    // Yes is 0 and No is 1, so both 1 arguments below mean No, and only an answer of 0 allows the
    // deletion.
    const QStringList buttons{caption("common.yes"), caption("common.no")};
    auto asking = MessageWindow::showAsync(
        this, Loc::tr(QString::fromLatin1(texts_.deleteTitle)),
        Loc::tr(QString::fromLatin1(texts_.deleteQuestion), {{QStringLiteral("name"), name}}), buttons, 1, 1,
        MessageIcon::Warning);
    const int answer = co_await std::move(asking);
    co_return answer == 0;
}

Task<void> ManageSavedWindow::deleteSelectedAsync() {
    // With nothing selected there is no name to ask about, and the method ends without a question.
    const std::optional<QString> selected = viewModel_->selectedName();
    if (!selected)
        co_return;
    // The question goes through the confirmDelete member and not straight to askDeleteAsync, so a
    // callback put in its place is used.
    auto asking = confirmDelete(*selected);
    const bool yes = co_await std::move(asking);
    if (!yes)
        co_return;
    viewModel_->deleteSelected();
    // Reached only after a confirmed deletion has been passed to the view model, not after a
    // refusal.
    deleted();
}

// A plain notice with no choice to make: it names no buttons of its own, and the result of the
// wait is dropped.
Task<void> ManageSavedWindow::notifyDuplicateAsync(QString name) {
    auto shown = MessageWindow::showAsync(
        this, Loc::tr(QString::fromLatin1(texts_.nameExistsTitle)),
        Loc::tr(QString::fromLatin1(texts_.nameExistsText), {{QStringLiteral("name"), name}}), {}, 0, -1,
        MessageIcon::Critical);
    co_await std::move(shown);
}

ManageSavedWindow::DuplicateNotifier ManageSavedWindow::duplicateNotifier() {
    // The model's add or edit runs on when the window goes and may tell of a name then.
    return whileAlive(this, [this](QString name) { return notifyDuplicateAsync(std::move(name)); });
}

} // namespace qb
