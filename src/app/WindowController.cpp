#include "app/WindowController.h"

#include "app/controllers/SettingsFlow.h"
#include "app/controllers/SettingsSyncController.h"
#include "app/services/OperationHost.h"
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
#include <QDialog>
#include <QMenu>
#include <QTimer>

namespace qb {

WindowController::WindowController(SettingsStore* store, std::shared_ptr<ICredentialStore> credentials,
                                   LanguageProvider preferredLanguages,
                                   std::shared_ptr<ILanService> lanService, OperationHost* operations,
                                   QObject* parent)
    : QObject(parent), store_(store), credentials_(std::move(credentials)),
      preferredLanguages_(std::move(preferredLanguages)), lanService_(std::move(lanService)),
      operations_(operations) {
    if (!store_)
        throw ArgumentNullException(QStringLiteral("store"));
    if (!credentials_)
        throw ArgumentNullException(QStringLiteral("credentials"));
    if (!operations_)
        operations_ = new OperationHost(this);
    connect(operations_, &OperationHost::runningChanged, this, [this] {
        // Once the last operation has unwound, not inside its end.
        if (quitting_ && !readyToQuit_)
            QTimer::singleShot(0, this, &WindowController::finishQuitWhenIdle);
    });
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

Settings WindowController::settingsForNewWindow(SettingsStore* store,
                                                const LanguageProvider& preferredLanguages) {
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

MainWindow* WindowController::createWindow(std::shared_ptr<IFileSystem> localFileSystem,
                                           std::shared_ptr<IAppUpdates> updates) {
    Settings settings = settingsForNewWindow(store_, preferredLanguages_);
    if (!localFileSystem)
        localFileSystem = std::make_shared<LocalFileSystem>();
    auto* viewModel =
        new MainWindowViewModel(std::move(settings), store_, std::make_shared<DispatcherDelayScheduler>(),
                                std::move(localFileSystem));
    viewModel->setOperationHost(operations_);
    auto* window = new MainWindow(viewModel, credentials_, lanService_, std::move(updates));
    viewModel->setParent(window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    windows_.append(window);
    connect(window, &MainWindow::closed, this, [this, window] { onWindowClosed(window); });
    connect(window, &MainWindow::newWindowRequested, this, [this] { createWindow()->show(); });
    // Each window saves its own copy of the sections the settings dialog writes; the
    // others take what one window accepted, or their next save would undo it.
    if (SettingsFlow* flow = SettingsFlow::of(viewModel)) {
        connect(flow, &SettingsFlow::acceptedSettingsSaved, this, [this, viewModel](const Settings& saved) {
            for (MainWindow* other : std::as_const(windows_)) {
                MainWindowViewModel* model = other->viewModel();
                SettingsFlow* otherFlow = SettingsFlow::of(model);
                // A window that is closing takes nothing: the flow starts in its
                // cancelled scope and ends before its first line.
                if (model != viewModel && otherFlow)
                    model->keep(otherFlow->adoptSavedSettingsAsync(saved));
            }
        });
        connect(flow->syncController(), &SettingsSyncController::settingsImported, this,
                [this, viewModel](const Settings& saved) {
                    for (MainWindow* other : std::as_const(windows_)) {
                        MainWindowViewModel* model = other->viewModel();
                        SettingsFlow* otherFlow = SettingsFlow::of(model);
                        // A window that is closing takes nothing (see above).
                        if (model != viewModel && otherFlow)
                            model->keep(otherFlow->adoptImportedSettingsAsync(saved));
                    }
                });
    }
    return window;
}

void WindowController::onWindowClosed(MainWindow* window) {
    disconnect(window, nullptr, this, nullptr);
    windows_.removeOne(window);
    // The last window of a quit has written its archives and saved its settings.
    if (readyToQuit_ && windows_.isEmpty())
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void WindowController::quit() {
    if (quitting_)
        return;
    quitting_ = true;
    operations_->beginShutdown();
    dismissDialogs();
    finishQuitWhenIdle();
}

void WindowController::dismissDialogs() {
    // Each answers as its Cancel or Escape would, so the flow awaiting it unwinds instead
    // of holding the quit until someone answers.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    }
}

void WindowController::finishQuitWhenIdle() {
    if (!quitting_ || readyToQuit_)
        return;
    if (operations_->hasRunning()) {
        // An operation may ask once more as it unwinds.
        QTimer::singleShot(0, this, &WindowController::dismissDialogs);
        return;
    }
    readyToQuit_ = true;
    // Each window closes as F10 closes it: its archives written back, its settings saved,
    // its remote panels disconnected; the application quits once the last has gone.
    const QList<MainWindow*> open = windows_;
    for (MainWindow* window : open)
        window->close();
    if (windows_.isEmpty())
        QCoreApplication::quit();
}

bool WindowController::isReadyToQuit() const {
    return readyToQuit_;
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
