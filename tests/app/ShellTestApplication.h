#pragma once

#include <QApplication>
#include <QCoreApplication>

namespace qb::test {

// The shell's widget tests share one offscreen application, created on first use.
inline void ensureShellTestApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "qb_app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

} // namespace qb::test
