#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace qb {

class IAppUpdates;
class ICredentialStore;
class IFileSystem;
class ILanService;
class MainWindow;
class OperationHost;
class Settings;
class SettingsStore;

// Owns the list of open main windows of the process. Each window gets its own copy of
// the settings (defaults when the file cannot be read, with no message), its view
// model, timer scheduler and local file system; the store, credentials, LAN service
// and the operation host are shared. The process ends when the last window closes,
// or when it is asked to quit: then every operation is cancelled, and the windows
// close once all of them have ended.
class WindowController final : public QObject {
    Q_OBJECT

public:
    using LanguageProvider = std::function<QStringList()>;

    // store and credentials are required (ArgumentNullException "store", "credentials").
    // Without an operation host the controller makes one of its own.
    WindowController(SettingsStore* store, std::shared_ptr<ICredentialStore> credentials,
                     LanguageProvider preferredLanguages = {}, std::shared_ptr<ILanService> lanService = {},
                     OperationHost* operations = nullptr, QObject* parent = nullptr);
    ~WindowController() override;

    // A new window, not yet shown, already in the window list; its panels start on a
    // new local file system unless one is given, and it looks for updates at the
    // program's own source unless one is given.
    MainWindow* createWindow(std::shared_ptr<IFileSystem> localFileSystem = {},
                             std::shared_ptr<IAppUpdates> updates = {});
    OperationHost* operations() const { return operations_; }
    // The one way the process ends on a request (a signal, the session, the system's
    // quit command, the last window gone): every operation is cancelled and every open
    // dialog dismissed as its Cancel would, and once all operations have ended each
    // window closes as F10 closes it, writing its archives back and saving its settings;
    // the application quits after the last. Nothing is asked.
    void quit();
    // True once a quit has finished waiting and the windows are closing.
    bool isReadyToQuit() const;
    // The dock menu on macOS; nothing elsewhere, where the File menu carries the item.
    QMenu* installDockMenu(bool isMacOS);
    static Settings loadSettings(SettingsStore* store);
    // The settings a new window starts with: the file's, or defaults; a file that names
    // no language gets the first preferred system language the catalog knows.
    static Settings settingsForNewWindow(SettingsStore* store, const LanguageProvider& preferredLanguages);

    const QList<MainWindow*>& windows() const { return windows_; }

private:
    void onWindowClosed(MainWindow* window);
    void finishQuitWhenIdle();
    void dismissDialogs();
    void onLanguageChanged(const QString& propertyName);

    SettingsStore* store_;
    std::shared_ptr<ICredentialStore> credentials_;
    QList<MainWindow*> windows_;
    LanguageProvider preferredLanguages_;
    QAction* dockItem_ = nullptr;
    std::shared_ptr<ILanService> lanService_;
    QMenu* dockMenu_ = nullptr;
    OperationHost* operations_ = nullptr;
    bool quitting_ = false;
    bool readyToQuit_ = false;
};

} // namespace qb
