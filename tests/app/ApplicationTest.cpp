#include "app/Application.h"

#include "app/ShellTestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QWidget>

using namespace qb;

// Every window of the program shows its icon, and the desktop can match the windows to
// the installed entry.
TEST(ApplicationTest, BrandingGivesEveryWindowTheProgramsIcon) {
    test::ensureShellTestApplication();
    const QString name = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    const QString desktop = QGuiApplication::desktopFileName();
    const QIcon icon = QApplication::windowIcon();

    Application::brand();
    QWidget window;
    const QImage picture = window.windowIcon().pixmap(48, 48).toImage();
    const QString entry = QGuiApplication::desktopFileName();

    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
    QGuiApplication::setDesktopFileName(desktop);
    QApplication::setWindowIcon(icon);

    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), 48);
    // The icon's frame colour, drawn from the embedded picture.
    bool framed = false;
    for (int y = 0; y < picture.height() && !framed; ++y)
        for (int x = 0; x < picture.width() && !framed; ++x)
            framed = QColor(picture.pixel(x, y)).name() == QStringLiteral("#2f5d8a");
    EXPECT_TRUE(framed);
    EXPECT_EQ(entry, QStringLiteral("quillbarrow"));
}
