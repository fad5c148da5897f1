#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace qb {

class ICredentialStore;
class ILanService;
class MainWindow;
class Settings;
class SettingsStore;

// Owns the list of open main windows of the process. Each window gets its own copy of
// the settings (defaults when the file cannot be read, with no message), its view
// model, timer scheduler and local file system; the store, credentials and LAN
// service are shared. The process ends when the last window closes.
class WindowController final : public QObject {
    Q_OBJECT

public:
    using LanguageProvider = std::function<QStringList()>;

    // store and credentials are required (ArgumentNullException "store", "credentials").
    WindowController(SettingsStore* store, std::shared_ptr<ICredentialStore> credentials,
                     LanguageProvider preferredLanguages = {}, std::shared_ptr<ILanService> lanService = {},
                     QObject* parent = nullptr);
    ~WindowController() override;

    // A new window, not yet shown, already in the window list.
    MainWindow* createWindow();
    // The dock menu on macOS; nothing elsewhere, where the File menu carries the item.
    QMenu* installDockMenu(bool isMacOS);
    static Settings loadSettings(SettingsStore* store);
    // The settings a new window starts with: the file's, or defaults; a file that names
    // no language gets the first preferred system language the catalog knows.
    static Settings settingsForNewWindow(SettingsStore* store, const LanguageProvider& preferredLanguages);

    const QList<MainWindow*>& windows() const { return windows_; }

private:
    void onWindowClosed(MainWindow* window);
    void onLanguageChanged(const QString& propertyName);

    SettingsStore* store_;
    std::shared_ptr<ICredentialStore> credentials_;
    QList<MainWindow*> windows_;
    LanguageProvider preferredLanguages_;
    QAction* dockItem_ = nullptr;
    std::shared_ptr<ILanService> lanService_;
    QMenu* dockMenu_ = nullptr;
};

} // namespace qb
