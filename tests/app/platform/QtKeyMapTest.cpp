/*
 * Checks the translation between Qt key events and the program's own shortcut gestures in both
 * directions, comparing gestures by their text form. Events reach the map either through a
 * recording widget or as direct calls with chosen key, modifiers and native codes. The direct
 * calls also pass the macOS flag, so both modifier conventions are tested on any host. A last test
 * sends every known key to Qt and back to show that the two directions agree.
 */
#include "app/platform/QtKeyMap.h"
#include "core/shortcuts/ShortcutRules.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// Keeps the gesture of every key press it receives, Tab and Backtab included (a plain
// QWidget would spend them on focus changes before keyPressEvent). Presses of the
// modifier keys themselves are skipped, as a shortcut dispatcher skips them.
class KeyRecorder : public QWidget {
public:
    QStringList texts;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            const auto gesture = QtKeyMap::fromKeyEvent(*static_cast<QKeyEvent*>(e));
            // A key with no gesture is recorded as well, so an unmapped press shows up in the
            // joined text instead of vanishing. QTest sends separate presses for the modifiers it
            // is given, and those are what the rule check filters out.
            if (!gesture || ShortcutRules::check(*gesture, Shortcuts::isMacOS()) != ShortcutProblem::Ignored)
                texts.append(ShortcutGesture::textOf(gesture));
            // Reporting the event as handled keeps QWidget from moving the focus on Tab.
            return true;
        }
        return QWidget::event(e);
    }
};

class QtKeyMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "qb_app_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    static QString textOf(const std::optional<ShortcutGesture>& gesture) {
        return ShortcutGesture::textOf(gesture);
    }
};

// Uses the host's own modifier convention, hence the two expected texts. Backtab and Tab with
// Shift must give the same gesture, and the keypad flag is all that separates NumPad5 from D5.
TEST_F(QtKeyMapTest, KeyEventsFromQTestBecomeGestures) {
    KeyRecorder recorder;
    QTest::keyClick(&recorder, Qt::Key_F6);
    QTest::keyClick(&recorder, Qt::Key_5, Qt::ControlModifier | Qt::KeypadModifier);
    QTest::keyClick(&recorder, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(&recorder, Qt::Key_Tab, Qt::ShiftModifier);
    QTest::keyClick(&recorder, Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(&recorder, Qt::Key_5, Qt::ControlModifier);

    // Comparing one joined string checks order and number of gestures together; an extra modifier
    // press would break it.
    const std::string texts = recorder.texts.join(QLatin1Char(' ')).toStdString();
    if (Shortcuts::isMacOS()) {
        // Qt's Control modifier is the Command key there.
        EXPECT_EQ(texts, "F6 Cmd+NumPad5 Shift+Tab Shift+Tab Cmd+OemComma Cmd+D5");
    } else {
        EXPECT_EQ(texts, "F6 Ctrl+NumPad5 Shift+Tab Shift+Tab Ctrl+OemComma Ctrl+D5");
    }
}

TEST_F(QtKeyMapTest, ControlAndMetaSwapOnlyOnMacOS) {
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::MetaModifier;
    EXPECT_EQ(textOf(QtKeyMap::fromKey(Qt::Key_R, Qt::ControlModifier, 0, 0, true)), QStringLiteral("Cmd+R"));
    EXPECT_EQ(textOf(QtKeyMap::fromKey(Qt::Key_R, Qt::MetaModifier, 0, 0, true)), QStringLiteral("Ctrl+R"));
    EXPECT_EQ(textOf(QtKeyMap::fromKey(Qt::Key_R, Qt::ControlModifier, 0, 0, false)),
              QStringLiteral("Ctrl+R"));
    EXPECT_EQ(textOf(QtKeyMap::fromKey(Qt::Key_R, Qt::MetaModifier, 0, 0, false)), QStringLiteral("Cmd+R"));
    // The text lists modifiers in a fixed order, however the flags were combined.
    EXPECT_EQ(textOf(QtKeyMap::fromKey(Qt::Key_R, both | Qt::AltModifier | Qt::ShiftModifier, 0, 0, false)),
              QStringLiteral("Ctrl+Shift+Alt+Cmd+R"));
    EXPECT_EQ(QtKeyMap::qtModifiersOf(ShortcutModifier::Control, true), Qt::MetaModifier);
    EXPECT_EQ(QtKeyMap::qtModifiersOf(ShortcutModifier::Control, false), Qt::ControlModifier);
}

// Keys pressed with no native code, as QTest and the offscreen platform send them.
TEST_F(QtKeyMapTest, KeysWithoutNativeCodesFollowAUsLayout) {
    // A shifted character is traced back to its key while Shift stays in the gesture: "!" becomes
    // Shift+D1. Qt::Key_Shift does not say which side was pressed, so it is taken as the left one.
    const std::pair<int, const char*> cases[] = {
        {Qt::Key_Exclam, "Shift+D1"},    {Qt::Key_ParenRight, "Shift+D0"},
        {Qt::Key_Plus, "Shift+OemPlus"}, {Qt::Key_Question, "Shift+OemQuestion"},
        {Qt::Key_Bar, "Shift+OemPipe"},  {Qt::Key_Print, "Shift+Snapshot"},
        {Qt::Key_Enter, "Shift+Return"}, {Qt::Key_F24, "Shift+F24"},
        {Qt::Key_Menu, "Shift+Apps"},    {Qt::Key_Shift, "Shift+LeftShift"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(textOf(QtKeyMap::fromKey(key, Qt::ShiftModifier, 0, 0, false)),
                  QString::fromLatin1(expected))
            << expected;
    // "=" and "+" share a key on a US keyboard, so both map to OemPlus and only Shift tells them
    // apart.
    EXPECT_EQ(textOf(QtKeyMap::fromKey(Qt::Key_Equal, Qt::ControlModifier, 0, 0, false)),
              QStringLiteral("Ctrl+OemPlus"));
    // Keys the model has no name for.
    EXPECT_FALSE(QtKeyMap::fromKey(Qt::Key_Adiaeresis, Qt::ControlModifier, 0, 0, false).has_value());
    EXPECT_FALSE(QtKeyMap::fromKey(Qt::Key_VolumeUp, Qt::NoModifier, 0, 0, false).has_value());
    EXPECT_FALSE(QtKeyMap::fromKey(0, Qt::NoModifier, 0, 0, false).has_value());
}

TEST_F(QtKeyMapTest, KeypadKeysByTheKeypadModifier) {
    // The modifier selects the keypad name and then disappears from the gesture: Plus gives Add
    // here but OemPlus without it. Enter, Home and Left keep their ordinary names, so a shortcut
    // on them works from either block.
    const std::pair<int, const char*> cases[] = {
        {Qt::Key_0, "NumPad0"},    {Qt::Key_9, "NumPad9"},      {Qt::Key_Asterisk, "Multiply"},
        {Qt::Key_Plus, "Add"},     {Qt::Key_Minus, "Subtract"}, {Qt::Key_Period, "Decimal"},
        {Qt::Key_Slash, "Divide"}, {Qt::Key_Enter, "Return"},   {Qt::Key_Home, "Home"},
        {Qt::Key_Left, "Left"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(textOf(QtKeyMap::fromKey(key, Qt::KeypadModifier, 0, 0, false)),
                  QString::fromLatin1(expected))
            << expected;
}

#if defined(Q_OS_LINUX)
// What xcb and Wayland deliver: the XKB key code of the physical key.
TEST_F(QtKeyMapTest, DigitsAndPunctuationByPhysicalKeyOnOtherLayouts) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        const char* expected;
    };
    // The scan code decides for digits and punctuation, so code 10 is D1 whether the layout types
    // "&" or "+". Letters ignore it: Key_M with code 47, the semicolon position on a US keyboard,
    // stays M. A code the map does not know falls back to the Qt key.
    const Case cases[] = {
        {Qt::Key_Ampersand, Qt::ControlModifier, 10, "Ctrl+D1"},      // AZERTY "1" key types "&"
        {Qt::Key_Eacute, Qt::ControlModifier, 11, "Ctrl+D2"},         // AZERTY "2" key types "é"
        {Qt::Key_Plus, Qt::ControlModifier, 10, "Ctrl+D1"},           // Czech "1" key types "+"
        {Qt::Key_M, Qt::ControlModifier, 47, "Ctrl+M"},               // letters follow the layout
        {Qt::Key_Z, Qt::ControlModifier, 29, "Ctrl+Z"},               // German Z on the US Y key
        {Qt::Key_ssharp, Qt::ControlModifier, 20, "Ctrl+OemMinus"},   // German "ß" key
        {Qt::Key_Less, Qt::ControlModifier, 94, "Ctrl+OemBackslash"}, // ISO key beside left Shift
        {Qt::Key_Comma, Qt::KeypadModifier, 91, "Decimal"},           // keypad decimal comma
        {Qt::Key_Comma, Qt::ControlModifier, 200, "Ctrl+OemComma"},   // unknown code: US fallback
    };
    for (const Case& c : cases) {
        // The scan code is the first of the three native values; virtual key and native modifiers
        // stay 0.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
        EXPECT_EQ(textOf(QtKeyMap::fromKeyEvent(event, false)), QString::fromLatin1(c.expected))
            << c.expected;
    }
}
#endif

TEST_F(QtKeyMapTest, EveryKnownKeyGoesToQtAndBack) {
    // Keys that do not survive the round trip because Qt cannot express the difference.
    // RightShift, for example, becomes Qt::Key_Shift, which is read back as LeftShift. They must
    // still have a Qt key, except Oem8, which has none.
    const QStringList lossy = {QStringLiteral("Oem8"), QStringLiteral("OemBackslash"),
                               QStringLiteral("RightCtrl"), QStringLiteral("RightShift"),
                               QStringLiteral("RWin")};
    // Control and Meta are swapped on the way out and again on the way back, so the result must
    // equal the start under both conventions.
    for (const bool isMacOS : {true, false}) {
        for (const QString& key : ShortcutGesture::knownKeys()) {
            const auto gesture =
                ShortcutGesture::fromKey(key, ShortcutModifier::Control | ShortcutModifier::Alt);
            ASSERT_TRUE(gesture.has_value());
            const QKeyCombination combination = QtKeyMap::toKeyCombination(*gesture, isMacOS);
            if (key == QLatin1String("Oem8")) {
                EXPECT_EQ(combination.key(), Qt::Key_unknown);
                // A key without a Qt counterpart must give an empty sequence, not one built around
                // Key_unknown.
                EXPECT_TRUE(QtKeyMap::toKeySequence(gesture, isMacOS).isEmpty());
                continue;
            }
            EXPECT_NE(combination.key(), Qt::Key_unknown) << key.toStdString();
            if (lossy.contains(key))
                continue;
            const auto back =
                QtKeyMap::fromKey(combination.key(), combination.keyboardModifiers(), 0, 0, isMacOS);
            EXPECT_EQ(back, gesture) << key.toStdString() << " came back as " << textOf(back).toStdString();
        }
    }
    // No gesture at all gives an empty sequence too, so callers can pass an unassigned shortcut
    // directly.
    EXPECT_TRUE(QtKeyMap::toKeySequence(std::nullopt).isEmpty());
    EXPECT_EQ(QtKeyMap::toKeySequence(ShortcutGesture::tryParse(QStringLiteral("Ctrl+OemComma")), false),
              QKeySequence(Qt::ControlModifier | Qt::Key_Comma));
}

} // namespace
