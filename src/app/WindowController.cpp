#include "app/WindowController.h"

#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/DialogWindows.h"
#include "app/views/MainWindow.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/scheduling/DispatcherDelayScheduler.h"
#include "network/credentials/ICredentialStore.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

namespace qb {

WindowController::WindowController(SettingsStore* store, std::shared_ptr<ICredentialStore> credentials,
                                   LanguageProvider preferredLanguages, std::shared_ptr<ILanService> lanService,
                                   QObject* parent)
    : QObject(parent), store_(store), credentials_(std::move(credentials)),
      preferredLanguages_(std::move(preferredLanguages)), lanService_(std::move(lanService)) {
    if (!store_)
        throw ArgumentNullException(QStringLiteral("store"));
    if (!credentials_)
        throw ArgumentNullException(QStringLiteral("credentials"));
}

WindowController::~WindowController() {
    for (MainWindow* window : windows_)
        disconnect(window, nullptr, this, nullptr);
    delete dockMenu_;
}

Settings WindowController::loadSettings(SettingsStore* store) {
    if (!store)
        throw ArgumentNullException(QStringLiteral("store"));
    return store->load();
}

Settings WindowController::settingsForNewWindow(SettingsStore* store, const LanguageProvider& preferredLanguages) {
    std::optional<Settings> loaded;
    try {
        loaded = loadSettings(store);
    } catch (const std::exception&) {
        // Unreadable, malformed or locked: the window opens with defaults, silently.
    }
    Settings settings = loaded ? std::move(*loaded) : Settings::defaults();
    if (!settings.hasExplicitLanguage && preferredLanguages)
        settings.general.language = Loc::preferredLanguage(preferredLanguages());
    return settings;
}

MainWindow* WindowController::createWindow() {
    Settings settings = settingsForNewWindow(store_, preferredLanguages_);
    auto* viewModel = new MainWindowViewModel(std::move(settings), store_,
                                              std::make_shared<DispatcherDelayScheduler>(),
                                              std::make_shared<LocalFileSystem>());
    auto* window = new MainWindow(viewModel, credentials_, lanService_);
    viewModel->setParent(window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    windows_.append(window);
    connect(window, &MainWindow::closed, this, [this, window] { onWindowClosed(window); });
    connect(window, &MainWindow::newWindowRequested, this, [this] { createWindow()->show(); });
    return window;
}

void WindowController::onWindowClosed(MainWindow* window) {
    disconnect(window, nullptr, this, nullptr);
    windows_.removeOne(window);
}

QMenu* WindowController::installDockMenu(bool isMacOS) {
    if (!isMacOS || !QApplication::instance())
        return nullptr;
    DialogWindows::windowing().enableWindowList();
    dockItem_ = new QAction(MenuText::strip(Loc::tr(QStringLiteral("action.new_window"))), this);
    connect(dockItem_, &QAction::triggered, this, [this] { createWindow()->show(); });
    connect(&Loc::instance(), &Loc::propertyChanged, this, &WindowController::onLanguageChanged);
    dockMenu_ = new QMenu();
    dockMenu_->addAction(dockItem_);
#ifdef Q_OS_MACOS
    dockMenu_->setAsDockMenu();
#endif
    return dockMenu_;
}

void WindowController::onLanguageChanged(const QString& propertyName) {
    if (dockItem_ && (propertyName == QLatin1String("Item[]") || propertyName == QLatin1String("Item")))
        dockItem_->setText(MenuText::strip(Loc::tr(QStringLiteral("action.new_window"))));
}

} // namespace qb
