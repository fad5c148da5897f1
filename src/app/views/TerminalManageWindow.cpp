#include "app/views/TerminalManageWindow.h"

#include "app/viewmodels/MenuLabels.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/TerminalManageViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/ListFocus.h"
#include "app/views/MessageWindow.h"
#include "app/views/TerminalConnectionWindow.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCoroFuture>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qb {

namespace {

QString caption(const char* key) {
    return MenuLabels::header(QString::fromLatin1(key), true);
}

} // namespace

TerminalManageWindow::TerminalManageWindow(QWidget* owner, TerminalManageViewModel* viewModel,
                                           IFileOpenDialog* picker)
    : QDialog(owner), viewModel_(viewModel), picker_(picker) {
    build();
    // The view model or a test may call these after the window has gone.
    editor = whileAlive(
        this,
        [this](
            std::optional<TerminalConnectionInfo> connection) -> Task<std::optional<TerminalConnectionInfo>> {
            auto editing = TerminalConnectionWindow::showAsync(this, std::move(connection), picker_,
                                                               viewModel_->categories());
            const std::optional<TerminalConnectionInfo> accepted = co_await std::move(editing);
            co_return accepted;
        });
    confirmDelete = whileAlive(this, [this](QString name) -> Task<bool> {
        const QStringList buttons{caption("common.yes"), caption("common.no")};
        auto asking =
            MessageWindow::showAsync(this, Loc::tr(QStringLiteral("dialog.delete_terminal_connection.title")),
                                     Loc::tr(QStringLiteral("dialog.delete_terminal_connection.question"),
                                             {{QStringLiteral("name"), name}}),
                                     buttons, 1, 1, MessageIcon::Warning);
        const int answer = co_await std::move(asking);
        co_return answer == 0;
    });
}

TerminalManageWindow* TerminalManageWindow::create(QWidget* owner, TerminalManageViewModel* viewModel,
                                                   IFileOpenDialog* picker) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new TerminalManageWindow(owner, viewModel, picker);
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    return window;
}

void TerminalManageWindow::build() {
    setObjectName(QStringLiteral("TerminalManageWindow"));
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
    const auto button = [this](const char* name) {
        auto* result = new QPushButton(this);
        result->setObjectName(QString::fromLatin1(name));
        result->setMinimumWidth(90);
        result->setAutoDefault(false);
        return result;
    };
    add_ = button("AddButton");
    connect_ = button("ConnectButton");
    edit_ = button("EditButton");
    delete_ = button("DeleteButton");
    close_ = button("CloseButton");
    buttons->addWidget(add_, 0, 0);
    buttons->addWidget(connect_, 0, 1);
    buttons->addWidget(edit_, 0, 2);
    buttons->addWidget(delete_, 0, 3);
    buttons->setColumnStretch(4, 1);
    buttons->addWidget(close_, 0, 5);
    layout->addLayout(buttons);

    syncItems();
    retranslate();
    connect(viewModel_, &TerminalManageViewModel::itemsChanged, this, &TerminalManageWindow::syncItems);
    connect(viewModel_, &TerminalManageViewModel::selectedIndexChanged, this,
            &TerminalManageWindow::syncSelection);
    connect(viewModel_, &TerminalManageViewModel::hasSelectionChanged, this,
            &TerminalManageWindow::syncSelection);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            viewModel_->setSelectedIndex(row);
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { connectSelected(); });
    connect(add_, &QPushButton::clicked, this, [this] { addAsync(); });
    connect(connect_, &QPushButton::clicked, this, &TerminalManageWindow::connectSelected);
    connect(edit_, &QPushButton::clicked, this, [this] { editSelectedAsync(); });
    connect(delete_, &QPushButton::clicked, this, [this] { deleteSelectedAsync(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // The protocol labels follow the language.
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this](const QString& name) {
        if (name != QLatin1String("Item[]"))
            return;
        viewModel_->rebuildItems(viewModel_->selectedIndex());
        retranslate();
    });
}

void TerminalManageWindow::retranslate() {
    setWindowTitle(caption("terminal.manage.title"));
    prompt_->setText(caption("terminal.manage.prompt"));
    add_->setText(caption("terminal.manage.add"));
    connect_->setText(caption("terminal.manage.connect"));
    edit_->setText(caption("terminal.manage.edit"));
    delete_->setText(caption("terminal.manage.delete"));
    close_->setText(caption("terminal.manage.close"));
}

void TerminalManageWindow::syncItems() {
    {
        const QSignalBlocker blocker(list_);
        list_->clear();
        list_->addItems(viewModel_->items());
    }
    syncSelection();
}

void TerminalManageWindow::syncSelection() {
    {
        const QSignalBlocker blocker(list_);
        list_->setCurrentRow(viewModel_->selectedIndex());
    }
    const bool selected = viewModel_->hasSelection();
    connect_->setEnabled(selected);
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
}

void TerminalManageWindow::connectSelected() {
    if (viewModel_->connectSelected())
        accept();
}

Task<void> TerminalManageWindow::notifyDuplicateAsync(QString name) {
    auto shown = MessageWindow::showAsync(
        this, Loc::tr(QStringLiteral("error.terminal_name_exists")),
        Loc::tr(QStringLiteral("error.terminal_name_exists_text"), {{QStringLiteral("name"), name}}), {}, 0,
        -1, MessageIcon::Critical);
    co_await std::move(shown);
}

void TerminalManageWindow::refocusList() {
    if (viewModel_->hasSelection())
        ListFocus::focusSelectedItem(list_);
    else
        add_->setFocus(Qt::OtherFocusReason);
}

Task<void> TerminalManageWindow::addAsync() {
    // The view model's add runs on when the window goes and may tell of a name then.
    auto notifier = whileAlive(this, [this](QString name) -> Task<void> {
        auto notifying = notifyDuplicateAsync(std::move(name));
        co_await std::move(notifying);
    });
    auto adding = viewModel_->addAsync(editor, notifier);
    co_await std::move(adding);
    refocusList();
}

Task<void> TerminalManageWindow::editSelectedAsync() {
    // The view model's edit runs on when the window goes and may tell of a name then.
    auto notifier = whileAlive(this, [this](QString name) -> Task<void> {
        auto notifying = notifyDuplicateAsync(std::move(name));
        co_await std::move(notifying);
    });
    auto editing = viewModel_->editSelectedAsync(editor, notifier);
    co_await std::move(editing);
    refocusList();
}

Task<void> TerminalManageWindow::deleteSelectedAsync() {
    const std::optional<TerminalConnectionInfo> selected = viewModel_->selectedConnection();
    if (!selected)
        co_return;
    auto asking = confirmDelete(selected->name);
    const bool yes = co_await std::move(asking);
    if (!yes)
        co_return;
    viewModel_->deleteSelected();
    refocusList();
}

void TerminalManageWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    refocusList();
}

Task<void> TerminalManageWindow::showAsync(QWidget* owner, TerminalManageViewModel* viewModel,
                                           IFileOpenDialog* picker) {
    QPointer<TerminalManageWindow> window = create(owner, viewModel, picker);
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    if (window)
        window->deleteLater();
}

} // namespace qb
