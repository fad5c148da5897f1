#pragma once

#include <QObject>
#include <QString>
#include "app/viewmodels/Task.h"

namespace qb {

class FilePanelViewModel;
class MainWindowViewModel;
class WindowConfiguration;

// The panels' places at start: each saved path ("~" expanded) is checked off the UI
// thread and opened, the left panel first; a path that is gone, is no directory or
// fails to open gives the home directory. Saving stays off meanwhile, and the places
// reached go into the window's settings copy only; until then that copy keeps the saved
// places, which a save on closing the window must not replace with where the panels
// happened to start.
class StartupRestore final : public QObject {
    Q_OBJECT

public:
    StartupRestore(MainWindowViewModel& window, WindowConfiguration& settings);

    Task<void> restoreAsync();
    // While restoreAsync runs: the panels do not stand at the places to remember yet.
    bool isRunning() const { return running_; }
    // The panel's path afterwards.
    Task<QString> restorePanelAsync(FilePanelViewModel* panel, QString savedPath);
    // A directory path: the saved one when it is a local directory, else the home directory.
    Task<QString> resolveLocalPathAsync(QString savedPath);

private:
    MainWindowViewModel& window_;
    WindowConfiguration& settings_;
    bool running_ = false;
};

} // namespace qb
