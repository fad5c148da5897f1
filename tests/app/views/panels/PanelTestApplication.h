#pragma once

#include <QApplication>
#include <QFont>

namespace qb::test {

// The widget tests share one offscreen application; the font is fixed so that text
// measurements do not depend on the machine's default font.
inline void ensurePanelTestApplication() {
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "qb_app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
}

} // namespace qb::test

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace qb::test {

// Pumps events until done() holds or the time is up; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

} // namespace qb::test
