/*
 * Draws one demonstration text through a line transformer and two element generators, first
 * without and then with word wrap, and compares the two grabbed pictures. One editor serves both,
 * so text, selection and generators stay the same and the wrap setting makes the difference. The
 * checks cover document height, the number of pixels in one exact colour and the unchanged text;
 * saving the pictures is an extra step at the end.
 */
#include "EditorDemos.h"
#include "app/ShellTestApplication.h"

#include "app/views/editor/TextEditor.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace qb;
using namespace qb::test;

namespace {

// Renders a highlighted demonstration text wrapped and unwrapped. With
// QB_SCREENSHOT_DIR set (run under Xvfb with QT_QPA_PLATFORM=xcb) the pictures are
// written there for review: "editor-unwrapped.png" and "editor-wrapped.png".
class TextEditorScreenshotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureShellTestApplication(); }
};

QString demoText() {
    return QStringLiteral(
        "# Editor control\n"
        "Plain text, `inline code`, ~~struck~~ and _underlined_ words, a box [x] done and [ ] open.\n"
        "int main() { return compute(42) + other_value; } // a comment that runs on past the right edge of the window\n"
        "\tTabbed line with NUL \x01 and a picture ![img] inside the line.\n"
        "if (ready) { for (int i = 0; i < 10; ++i) total += i; } else { while (waiting) poll(); }\r\n"
        "Last line after a CR LF line end; café, naïve, 😀 emoji.");
}

// Compares exactly, so pixels blended at antialiased edges do not count and the result can be
// smaller than the area a shape covers. An empty image gives 0.
int countColoured(const QImage& image, QColor colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                ++count;
        }
    }
    return count;
}

TEST_F(TextEditorScreenshotTest, HighlightedTextWrappedAndUnwrapped) {
    DemoColorizer colorizer;
    ImageGenerator images;
    TextEditor editor;
    CheckboxGenerator boxes(editor.textArea());
    editor.resize(560, 300);
    editor.textView()->addLineTransformer(&colorizer);
    editor.textView()->insertElementGenerator(0, &images);
    editor.textView()->insertElementGenerator(1, &boxes);
    editor.setText(demoText());
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.textArea()->setFocus();
    editor.textArea()->select(6, 6);

    const QImage unwrapped = editor.grab().toImage();
    const qreal unwrappedHeight = editor.textView()->documentHeight();
    editor.setWordWrap(true);
    const QImage wrapped = editor.grab().toImage();

    // The height can grow only if at least one line is too wide for the 560 pixel editor, so the
    // demonstration text has to keep such a line.
    EXPECT_GT(editor.textView()->documentHeight(), unwrappedHeight);
    EXPECT_NE(unwrapped, wrapped);
    // The picture's blue and the box's blue are drawn in both.
    EXPECT_GT(countColoured(unwrapped, QColor(0x3D, 0x8B, 0xFD)), 100);
    EXPECT_GT(countColoured(wrapped, QColor(0x3D, 0x8B, 0xFD)), 100);
    // The text mixes LF with one CR LF, so this also checks that line ends survive display and
    // wrapping.
    EXPECT_EQ(editor.text(), demoText());

    const QString directory = qEnvironmentVariable("QB_SCREENSHOT_DIR");
    // An unset variable reads as an empty string, so an ordinary run writes no files.
    if (!directory.isEmpty()) {
        QDir().mkpath(directory);
        EXPECT_TRUE(unwrapped.save(QDir(directory).filePath(QStringLiteral("editor-unwrapped.png"))));
        EXPECT_TRUE(wrapped.save(QDir(directory).filePath(QStringLiteral("editor-wrapped.png"))));
    }
}

} // namespace
