#pragma once

#include <QString>
#include <optional>

namespace qb {

// The restart after an update or an install. The running program is not cut short:
// every main window goes through its own closing steps (runtime state saved, archives
// saved, operations asked about), and only when all of them closed does main start
// the new program, detached in a session of its own, just before the process ends.
class AppRestart {
public:
    // Closes every open main window; true when all closed, and then program starts
    // when the event loop has ended. False as soon as a window refuses (or holds its
    // close back), and then nothing starts.
    static bool closeWindowsAndRestart(const QString& program);
    static std::optional<QString> pendingProgram();
    // Called by main after the event loop: starts the pending program, if any.
    static void startPending();
};

} // namespace qb
