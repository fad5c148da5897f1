#pragma once

#include <memory>

namespace qb {

class IAppUpdates;
class MainWindow;

// The update source a main window attaches: the release-feed updater with the build's
// settings, restarting through AppRestart.
class AppUpdates {
public:
    // A null window is an argument error naming "window".
    static std::shared_ptr<IAppUpdates> createDefault(MainWindow* window);
};

} // namespace qb
