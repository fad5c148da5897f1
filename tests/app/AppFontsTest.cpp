/*
 * Checks that the fonts used for monospace text are fixed-pitch as drawn. Both tests ask
 * QFontInfo, which describes the font Qt resolved, because the family requested in a QFont may be
 * replaced by another.
 */
#include "app/AppFonts.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/markdown/MarkdownView.h"

#include "app/ShellTestApplication.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

#include <optional>
#include <vector>

using namespace qb;

namespace {

// The first installed family that is drawn proportionally, or none.
std::optional<QString> proportionalFamily() {
    for (const QString& family : QFontDatabase::families()) {
        // Both the database and the resolved font must call the family proportional, so a family
        // that is replaced by a fixed-pitch one is passed over.
        if (!QFontDatabase::isFixedPitch(family) && !QFontInfo(QFont(family)).fixedPitch())
            return family;
    }
    return std::nullopt;
}

} // namespace

// Wherever the program means monospace, the face actually drawn is fixed-pitch, whatever
// the family "monospace" resolves to with the fonts installed.
TEST(AppFontsTest, EveryMonospaceTextIsDrawnFixedPitch) {
    test::ensureShellTestApplication();
    TextEditor editor;
    struct Case {
        const char* what;
        QFont font;
    };
    std::vector<Case> cases = {
        {"the fixed font", AppFonts::fixedFont()},
        {"a text editor's font", editor.textFont()},
        {"the markdown view's code", QFont(MarkdownView::monospaceFamily())},
    };
    // Without a proportional family installed this case is left out and the other three still run.
    if (const std::optional<QString> proportional = proportionalFamily())
        cases.push_back({"a configured proportional family", AppFonts::fixedFont(*proportional)});
    for (const Case& c : cases)
        EXPECT_TRUE(QFontInfo(c.font).fixedPitch())
            << c.what << ": " << c.font.family().toStdString() << " is drawn as "
            << QFontInfo(c.font).family().toStdString();
}

TEST(AppFontsTest, AConfiguredFixedPitchFamilyIsKept) {
    test::ensureShellTestApplication();
    const QFont fixed = AppFonts::fixedFont();
    ASSERT_TRUE(QFontInfo(fixed).fixedPitch());
    // The resolved name is used, not the requested one, so the family passed back in is one that
    // can be drawn.
    const QString family = QFontInfo(fixed).family();
    EXPECT_EQ(QFontInfo(AppFonts::fixedFont(family)).family(), family);
}
