#include "app/AppRestart.h"
#include "app/Application.h"
#include "app/services/ReleaseFeedUpdates.h"

#include <QApplication>

#include <exception>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    try {
        // Before any window: leftovers of interrupted updates and unused versions go.
        qb::ReleaseFeedUpdates::runStartupHook();
        int code = 0;
        {
            qb::Application app;
            app.start();
            code = application.exec();
        }
        // An update or install asked for the restart and every window has closed.
        qb::AppRestart::startPending();
        return code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QuillBarrow: %s\n", error.what());
        return 1;
    }
}
