#pragma once

#include <QApplication>

namespace qb::test {

// Widget tests share one application object for the whole test executable.
inline void ensureApplication() {
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "qb_app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

} // namespace qb::test
