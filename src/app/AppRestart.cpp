#include "app/AppRestart.h"

#include "app/views/MainWindow.h"
#include "core/filesystems/LocalPath.h"

#include <QApplication>

#include <spawn.h>

extern char** environ;

namespace qb {

namespace {

std::optional<QString>& pending() {
    static std::optional<QString> program;
    return program;
}

} // namespace

bool AppRestart::closeWindowsAndRestart(const QString& program) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<MainWindow*>(widget);
        if (!window || !window->isVisible())
            continue;
        if (!window->close())
            return false;
    }
    pending() = program;
    // The last window's close quits the event loop already; this covers a process whose
    // windows were all hidden.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return true;
}

std::optional<QString> AppRestart::pendingProgram() {
    return pending();
}

void AppRestart::startPending() {
    if (!pending())
        return;
    const QByteArray program = LocalPath::encode(*pending());
    pending().reset();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the new program outlives this one and its terminal group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* arguments[] = {const_cast<char*>(program.constData()), nullptr};
    pid_t child = 0;
    posix_spawn(&child, program.constData(), nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
}

} // namespace qb
