#include "app/views/ManageConnectionsWindow.h"

#include "app/viewmodels/ManageConnectionsViewModel.h"
#include "app/viewmodels/MenuLabels.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/views/ConnectWindow.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/ListFocus.h"
#include "app/views/MessageWindow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCoroFuture>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

QString caption(const char* key) {
    return MenuLabels::header(QString::fromLatin1(key), true);
}

} // namespace

ManageConnectionsWindow::ManageConnectionsWindow(QWidget* owner, ManageConnectionsViewModel* viewModel,
                                                 IFileOpenDialog* picker)
    : QDialog(owner), viewModel_(viewModel), picker_(picker) {
    build();
    // The view model or a test may call these after the window has gone.
    editor = whileAlive(this, [this](FtpConnectionInfo connection) -> Task<std::optional<FtpConnectionInfo>> {
        auto editing = ConnectWindow::showAsync(this, connection, picker_, viewModel_->categories());
        const std::optional<FtpConnectionInfo> accepted = co_await std::move(editing);
        co_return accepted;
    });
    confirmDelete = whileAlive(this, [this](QString name) -> Task<bool> {
        const QStringList buttons{caption("common.yes"), caption("common.no")};
        auto asking = MessageWindow::showAsync(
            this, Loc::tr(QStringLiteral("dialog.delete_connection.title")),
            Loc::tr(QStringLiteral("dialog.delete_connection.question"), {{QStringLiteral("name"), name}}),
            buttons, 1, 1, MessageIcon::Warning);
        const int answer = co_await std::move(asking);
        co_return answer == 0;
    });
}

ManageConnectionsWindow* ManageConnectionsWindow::create(QWidget* owner,
                                                         ManageConnectionsViewModel* viewModel,
                                                         IFileOpenDialog* picker) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new ManageConnectionsWindow(owner, viewModel, picker);
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    return window;
}

void ManageConnectionsWindow::build() {
    setObjectName(QStringLiteral("ManageConnectionsWindow"));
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
    connect_ = button("ConnectButton");
    edit_ = button("EditButton");
    delete_ = button("DeleteButton");
    close_ = button("CloseButton");
    buttons->addWidget(connect_, 0, 0);
    buttons->addWidget(edit_, 0, 1);
    buttons->addWidget(delete_, 0, 2);
    buttons->setColumnStretch(3, 1);
    buttons->addWidget(close_, 0, 4);
    layout->addLayout(buttons);

    syncItems();
    retranslate();
    connect(viewModel_, &ManageConnectionsViewModel::itemsChanged, this, &ManageConnectionsWindow::syncItems);
    connect(viewModel_, &ManageConnectionsViewModel::selectedIndexChanged, this,
            &ManageConnectionsWindow::syncSelection);
    connect(viewModel_, &ManageConnectionsViewModel::hasSelectionChanged, this,
            &ManageConnectionsWindow::syncSelection);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            viewModel_->setSelectedIndex(row);
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { connectSelected(); });
    connect(connect_, &QPushButton::clicked, this, &ManageConnectionsWindow::connectSelected);
    connect(edit_, &QPushButton::clicked, this, [this] { editSelectedAsync(); });
    connect(delete_, &QPushButton::clicked, this, [this] { deleteSelectedAsync(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this](const QString& name) {
        if (name != QLatin1String("Item[]"))
            return;
        viewModel_->rebuildItems(viewModel_->selectedIndex());
        retranslate();
    });
}

void ManageConnectionsWindow::retranslate() {
    setWindowTitle(caption("ftp.manage.title"));
    prompt_->setText(caption("ftp.manage.prompt"));
    connect_->setText(caption("ftp.manage.connect"));
    edit_->setText(caption("ftp.manage.edit"));
    delete_->setText(caption("ftp.manage.delete"));
    close_->setText(caption("ftp.manage.close"));
}

void ManageConnectionsWindow::syncItems() {
    {
        const QSignalBlocker blocker(list_);
        list_->clear();
        list_->addItems(viewModel_->items());
    }
    syncSelection();
}

void ManageConnectionsWindow::syncSelection() {
    {
        const QSignalBlocker blocker(list_);
        list_->setCurrentRow(viewModel_->selectedIndex());
    }
    const bool selected = viewModel_->hasSelection();
    connect_->setEnabled(selected);
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
}

void ManageConnectionsWindow::connectSelected() {
    if (viewModel_->connectSelected())
        accept();
}

Task<void> ManageConnectionsWindow::editSelectedAsync() {
    // The view model's edit runs on when the window goes and may tell of a name then.
    auto notifier = whileAlive(this, [this](QString name) -> Task<void> {
        auto shown = MessageWindow::showAsync(
            this, Loc::tr(QStringLiteral("error.connection_name_exists")),
            Loc::tr(QStringLiteral("error.connection_name_exists_text"), {{QStringLiteral("name"), name}}),
            {}, 0, -1, MessageIcon::Critical);
        co_await std::move(shown);
    });
    auto editing = viewModel_->editSelectedAsync(editor, notifier);
    co_await std::move(editing);
    list_->setFocus(Qt::OtherFocusReason);
}

Task<void> ManageConnectionsWindow::deleteSelectedAsync() {
    const std::optional<FtpConnectionInfo> selected = viewModel_->selectedConnection();
    if (!selected)
        co_return;
    auto asking = confirmDelete(selected->name);
    const bool yes = co_await std::move(asking);
    if (!yes)
        co_return;
    viewModel_->deleteSelected();
}

void ManageConnectionsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ListFocus::focusSelectedItem(list_);
    if (!viewModel_->hasSelection())
        close_->setFocus(Qt::OtherFocusReason);
}

Task<void> ManageConnectionsWindow::showAsync(QWidget* owner, ManageConnectionsViewModel* viewModel,
                                              IFileOpenDialog* picker) {
    QPointer<ManageConnectionsWindow> window = create(owner, viewModel, picker);
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    if (window)
        window->deleteLater();
}

} // namespace qb
