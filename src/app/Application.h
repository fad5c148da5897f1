#pragma once

#include "app/viewmodels/Task.h"

#include <QObject>
#include <memory>

namespace qb {

class ICredentialStore;
class ILanService;
class OperationHost;
class SettingsStore;
class WindowController;

// The process's one set of shared objects: the settings store, the credential store,
// the LAN service and the operation host that owns every long operation, created once
// at start-up, and the window controller that opens the first main window. A request
// to quit cancels every operation first and goes ahead once all of them have ended.
// The LAN service is disposed when the application quits or the process exits,
// whichever comes first.
// At start it removes the temporaries an earlier process left on a mount that did not
// answer. Its own tasks run in its scope, cancelled at its end after the windows; then it
// waits, within the process's grace, for every worker that may still use the store (the
// closed windows' last settings writes, work left on the blocking pool) before the
// store goes.
class Application final : public QObject {
    Q_OBJECT

public:
    explicit Application(QObject* parent = nullptr);
    ~Application() override;

    // Brands the process, builds the shared objects and shows the first window.
    void start();
    // The process's name, version, desktop entry ("quillbarrow") and the icon every
    // window shows; part of start().
    static void brand();

    SettingsStore* settingsStore() const { return store_.get(); }
    const std::shared_ptr<ICredentialStore>& credentials() const { return credentials_; }
    const std::shared_ptr<ILanService>& lanService() const { return lanService_; }
    WindowController* windowController() const { return windowController_; }
    OperationHost* operations() const { return operations_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<SettingsStore> store_;
    std::shared_ptr<ICredentialStore> credentials_;
    std::shared_ptr<ILanService> lanService_;
    WindowController* windowController_ = nullptr;
    OperationHost* operations_ = nullptr;
    // Last: it ends first.
    TaskScope tasks_{this};
};

} // namespace qb
