#include "app/AppRestart.h"
#include "app/Application.h"
#include "app/services/ReleaseFeedUpdates.h"
#include "core/platform/Utf8CharacterLocale.h"
#include "core/scheduling/ProcessEnd.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // After the application object, which took the locale from the environment.
    qb::Utf8CharacterLocale::ensure();
    try {
        // Before any window: leftovers of interrupted updates and unused versions go.
        qb::ReleaseFeedUpdates::runStartupHook();
        int code = 0;
        {
            qb::Application app;
            app.start();
            code = application.exec();
            // The last window has gone: what still runs has a few seconds to end.
            qb::ProcessEnd::begin();
        }
        // An update or install asked for the restart and every window has closed.
        qb::AppRestart::startPending();
        // Calls that hang on a mount do not keep the process: it ends within the grace.
        return qb::ProcessEnd::finish(code);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QuillBarrow: %s\n", error.what());
        return 1;
    }
}
