#pragma once

#include <QObject>
#include <memory>

namespace qb {

class ICredentialStore;
class ILanService;
class SettingsStore;
class WindowController;

// The process's one set of shared objects: the settings store, the credential store
// and the LAN service, created once at start-up in that order, and the window
// controller that opens the first main window. The LAN service is disposed when the
// application quits or the process exits, whichever comes first.
class Application final : public QObject {
    Q_OBJECT

public:
    explicit Application(QObject* parent = nullptr);
    ~Application() override;

    // Brands the process, builds the shared objects and shows the first window.
    void start();

    SettingsStore* settingsStore() const { return store_.get(); }
    const std::shared_ptr<ICredentialStore>& credentials() const { return credentials_; }
    const std::shared_ptr<ILanService>& lanService() const { return lanService_; }
    WindowController* windowController() const { return windowController_; }

private:
    std::unique_ptr<SettingsStore> store_;
    std::shared_ptr<ICredentialStore> credentials_;
    std::shared_ptr<ILanService> lanService_;
    WindowController* windowController_ = nullptr;
};

} // namespace qb
