/*
 * Checks the rule that compares a drawable's size with its window frame, and how the windowing
 * object behaves on platforms without the native services. There its queries answer false or
 * nothing and its commands simply return, while null arguments are rejected on every platform.
 */
#include "app/platform/MacOsWindowing.h"

#include "core/Exception.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <limits>

using namespace qb;

TEST(MacOsWindowingTest, SurfaceMatches) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected drawable size is frame times scale, truncated, and both dimensions must agree.
    // A scale that is zero, negative or NaN counts as a match whatever the sizes; NaN fails every
    // ordered comparison, so a plain test for scale <= 0 would miss it.
    const struct {
        double drawableWidth, drawableHeight, frameWidth, frameHeight, scale;
        bool matches;
    } cases[] = {
        {801, 600, 400.6, 300, 2, true}, // 801.2 truncates to 801
        {800, 600, 400.6, 300, 2, false}, {800, 601, 400, 300, 2, false}, {1, 1, 400, 300, 0, true},
        {1, 1, 400, 300, -1, true},       {1, 1, 400, 300, nan, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacOsWindowing::surfaceMatches(c.drawableWidth, c.drawableHeight, c.frameWidth,
                                                 c.frameHeight, c.scale),
                  c.matches)
            << c.drawableWidth << "x" << c.drawableHeight << " scale " << c.scale;
}

TEST(MacOsWindowingTest, WithoutNativeServicesEveryCallAnswersNothing) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Declared before the widget, which needs a living application from construction to
    // destruction.
    QApplication app(argc, argv);
    QWidget window;
    auto windowing = MacOsWindowing::createNative();
#ifndef Q_OS_MACOS
    EXPECT_FALSE(windowing->attachToParentSpace(&window));
    EXPECT_EQ(windowing->isSurfaceUpToDate(&window), std::nullopt);
    EXPECT_FALSE(windowing->enableWindowList());
    windowing->requestRedraw(&window);
    windowing->setWindowListTitle(&window, QStringLiteral("Title"));
#endif
    EXPECT_THROW(windowing->attachToParentSpace(nullptr), ArgumentNullException);
    EXPECT_THROW(windowing->isSurfaceUpToDate(nullptr), ArgumentNullException);
    EXPECT_THROW(windowing->setWindowListTitle(&window, QString()), ArgumentNullException);
}
