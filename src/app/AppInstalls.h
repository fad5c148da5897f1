#pragma once

#include <memory>

namespace qb {

class IAppInstall;

// The install offer a main window attaches: the macOS bundle install on macOS, the
// per-user install of an unpacked release elsewhere; both restart through AppRestart.
class AppInstalls {
public:
    static std::shared_ptr<IAppInstall> createDefault();
};

} // namespace qb
