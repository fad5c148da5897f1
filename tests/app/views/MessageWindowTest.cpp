/*
 * Tests the message box, its icons and the text prompt by opening them under a shown owner window
 * and sending keys, clicks and close requests. showAsync returns a task; the test finds the window
 * as a child of the owner, acts on it, and then waits for the answer. A message box answers with a
 * button index, or -1 when it is closed without one, and the prompt answers with text or nothing.
 * Tests that open several windows in turn flush deferred deletions between them, because the
 * lookup takes the first child of the type.
 */
#include "app/views/MessageIcons.h"
#include "app/views/MessageWindow.h"
#include "app/views/TextInputWindow.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include "app/viewmodels/Task.h"
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace qb;

namespace {

class MessageWindowTest : public ::testing::Test {
protected:
    // The application is created before the owner. The owner is held by pointer so that no widget
    // is built earlier, when the fixture itself is constructed.
    void SetUp() override {
        test::ensureShellTestApplication();
        ownerWindow_ = std::make_unique<QWidget>();
        ownerWindow_->resize(600, 400);
        ownerWindow_->show();
    }

    // Opens the box, lets drive() act on it while it is shown, and returns its answer.
    int answer(const QStringList& labels, int defaultIndex, int cancelIndex,
               const std::function<void(MessageWindow*)>& drive) {
        auto task = MessageWindow::showAsync(ownerWindow_.get(), QStringLiteral("Title"), QStringLiteral("Message"), labels,
                                             defaultIndex, cancelIndex, MessageIcon::Question);
        auto* window = ownerWindow_->findChild<MessageWindow*>();
        EXPECT_NE(window, nullptr);
        // EXPECT_NE does not stop the function, so this guard avoids the null pointer. -100 cannot
        // be mistaken for a button index or for -1.
        if (!window)
            return -100;
        QCoreApplication::processEvents(); // the focus fix-up posted at opening
        drive(window);
        // Waiting runs the event loop until the box has answered, so drive() must have closed it
        // or the wait would not end.
        const int chosen = QCoro::waitFor(task);
        // Destroys the closed box now. Otherwise the next call could find the old one through
        // findChild and drive the wrong window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return chosen;
    }

    // Sends the key to the focused widget, as a real keyboard would, so button focus takes part in
    // the result. The window itself is the fallback when nothing has focus.
    static void press(MessageWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, key, modifiers);
    }

    // Escape, and a close when Escape left the box open (which then answers -1, not 0).
    static void escapeOrClose(MessageWindow* window) {
        // Escape may close and even destroy the box while events are processed, so it is watched
        // through a QPointer before being used again.
        QPointer<MessageWindow> box(window);
        press(window, Qt::Key_Escape);
        QCoreApplication::processEvents();
        if (box && box->isVisible())
            box->close();
    }

    std::unique_ptr<QWidget> ownerWindow_;
};

} // namespace

TEST_F(MessageWindowTest, KeyboardAndClosingTable) {
    test::LanguageScope english("en");
    const QStringList yesNo{QStringLiteral("Yes"), QStringLiteral("No")};
    // Each row gives the buttons, the default and cancel indices (-1 for no cancel button), the
    // action and the expected answer. With no labels the box still has one OK button, at index 0.
    const struct {
        const char* name;
        QStringList labels;
        int defaultIndex, cancelIndex;
        std::function<void(MessageWindow*)> drive;
        int expected;
    } cases[] = {
        {"no labels, Enter", {}, 0, -1, [](MessageWindow* w) { press(w, Qt::Key_Return); }, 0},
        // A box with only OK asks nothing: Escape acknowledges it like OK.
        {"no labels, Escape without cancel answers OK", {}, 0, -1, escapeOrClose, 0},
        {"one label, Escape without cancel answers it", {QStringLiteral("Close")}, 0, -1, escapeOrClose, 0},
        // A choice without a cancel button still needs an explicit answer.
        {"Yes/No without cancel, Escape then close",
         yesNo,
         0,
         -1,
         [](MessageWindow* w) {
             press(w, Qt::Key_Escape);
             // Escape has no button to stand for here, so the box must remain open; the close that
             // follows gives -1.
             EXPECT_TRUE(w->isVisible());
             w->close();
         },
         -1},
        {"no labels, Escape with cancel 0", {}, 0, 0, [](MessageWindow* w) { press(w, Qt::Key_Escape); }, 0},
        {"closed without a button", yesNo, 1, 1, [](MessageWindow* w) { w->close(); }, -1},
        {"Yes/No Enter on the default", yesNo, 1, 1, [](MessageWindow* w) { press(w, Qt::Key_Return); }, 1},
        {"Yes/No Right wraps then Enter",
         yesNo,
         1,
         1,
         [](MessageWindow* w) {
             // Focus starts on No at index 1, the last button. Right wraps to Yes at index 0,
             // which Enter then chooses.
             press(w, Qt::Key_Right);
             press(w, Qt::Key_Return);
         },
         0},
        {"Yes/No Escape", yesNo, 1, 1, [](MessageWindow* w) { press(w, Qt::Key_Escape); }, 1},
        {"Tab then Space", yesNo, 0, -1, [](MessageWindow* w) {
             // Starts on Yes at index 0, moves to No, and Space presses the focused button, giving
             // 1 and not the default 0.
             press(w, Qt::Key_Tab);
             press(w, Qt::Key_Space);
         }, 1},
        {"Shift+Tab wraps backwards", yesNo, 0, -1, [](MessageWindow* w) {
             // Going back from the first button wraps to the last, so the answer is 1. Enter on
             // the keypad has to work like Return.
             press(w, Qt::Key_Backtab, Qt::ShiftModifier);
             press(w, Qt::Key_Enter);
         }, 1},
        {"click", yesNo, 1, 1, [](MessageWindow* w) { QTest::mouseClick(w->buttons()[0], Qt::LeftButton); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.labels, c.defaultIndex, c.cancelIndex, c.drive), c.expected);
    }
}

// A message holding a word wider than the box (a 255-byte file name with "File name too
// long") wraps inside the word: every character stays inside the box.
TEST_F(MessageWindowTest, AWordWiderThanTheBoxWrapsInsideIt) {
    // The run of 255 letters has no space to break at, so ordinary word wrapping alone would push
    // it past the edge.
    const QString message = QStringLiteral("Could not create the folder: ") + QString(255, QLatin1Char('n')) +
                            QStringLiteral(": File name too long");
    auto task = MessageWindow::showAsync(ownerWindow_.get(), QStringLiteral("F7"), message, {}, 0, -1,
                                         MessageIcon::Critical);
    auto* window = ownerWindow_->findChild<MessageWindow*>();
    ASSERT_NE(window, nullptr);
    QCoreApplication::processEvents();
    auto* text = window->findChild<QLabel*>(QStringLiteral("MessageText"));
    ASSERT_NE(text, nullptr);
    // Wrapping must not leave inserted break characters in the text that the label reports.
    EXPECT_EQ(text->text(), message) << "the message itself, as the accessibility interface reads it";
    EXPECT_LE(window->width(), 720);
    // The label's position is converted to window coordinates because it may sit inside nested
    // widgets, where its own geometry is relative to its parent.
    const QRect shown(text->mapTo(window, QPoint(0, 0)), text->size());
    EXPECT_TRUE(window->rect().contains(shown)) << "label outside the box";
    const int oneLine = text->fontMetrics().height();
    // Three line heights is the lower limit; a message that stayed on one or two lines would mean
    // that the long word was cut off or overflowed.
    EXPECT_GE(text->height(), 3 * oneLine) << "the long word did not wrap";
    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "a few lines need no scroll bar";
    escapeOrClose(window);
    EXPECT_EQ(QCoro::waitFor(task), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MessageWindowTest, DefaultButtonHasFocusWhenOpened) {
    // The default is the second button, so focus on the first one by mere creation order would
    // fail here.
    const int chosen = answer({QStringLiteral("Yes"), QStringLiteral("No")}, 1, 1, [](MessageWindow* w) {
        EXPECT_TRUE(w->buttons()[1]->hasFocus());
        EXPECT_TRUE(w->buttons()[1]->isDefault());
        press(w, Qt::Key_Escape);
    });
    EXPECT_EQ(chosen, 1);
}

TEST_F(MessageWindowTest, IndicesAreClampedOrDropped) {
    test::LanguageScope english("en");
    const QStringList two{QStringLiteral("A"), QStringLiteral("B")};
    // An out-of-range default moves to the nearest button: with two buttons, 7 becomes 1 and -3
    // becomes 0. An out-of-range cancel index becomes -1 instead, since moving it would let Escape
    // give an answer nobody assigned: 2 and -5 both end as -1.
    const struct {
        int defaultIndex, cancelIndex, expectedDefault, expectedCancel;
    } cases[] = {{7, 2, 1, -1}, {-3, 0, 0, 0}, {1, -5, 1, -1}};
    for (const auto& c : cases) {
        // These boxes are not shown. Each unique_ptr deletes its box before the owner goes, and Qt
        // then removes it from the owner's children.
        std::unique_ptr<MessageWindow> window(MessageWindow::create(ownerWindow_.get(), QStringLiteral("T"), QStringLiteral("M"),
                                                                    two, c.defaultIndex, c.cancelIndex,
                                                                    MessageIcon::None));
        EXPECT_EQ(window->defaultIndex(), c.expectedDefault);
        EXPECT_EQ(window->cancelIndex(), c.expectedCancel);
    }
    std::unique_ptr<MessageWindow> okOnly(
        MessageWindow::create(ownerWindow_.get(), QStringLiteral("T"), QStringLiteral("M"), {}, 0, -1, MessageIcon::None));
    ASSERT_EQ(okOnly->buttons().size(), 1);
    EXPECT_EQ(okOnly->buttons()[0]->text(), QStringLiteral("OK"));
    EXPECT_THROW(MessageWindow::create(nullptr, {}, {}, {}, 0, -1, MessageIcon::None), ArgumentNullException);
}

TEST_F(MessageWindowTest, IconsAndLinks) {
    const auto critical = MessageIcons::describe(MessageIcon::Critical);
    EXPECT_TRUE(critical.visible);
    EXPECT_EQ(critical.fill, QColor(0xD9, 0x30, 0x25));
    EXPECT_EQ(critical.glyph, QString(QChar(0x00D7)));
    EXPECT_EQ(MessageIcons::describe(MessageIcon::Warning).fill, QColor(0xE0, 0x9A, 0x1A));
    // The cast makes a value with no icon of its own, which must be reported as not visible
    // instead of failing.
    EXPECT_FALSE(MessageIcons::describe(static_cast<MessageIcon>(9)).visible);

    // An unknown icon creates no panel at all, and a link made only of spaces counts as no link.
    std::unique_ptr<MessageWindow> noIcon(MessageWindow::create(ownerWindow_.get(), QStringLiteral("T"), QStringLiteral("M"), {},
                                                                0, 0, static_cast<MessageIcon>(9),
                                                                QStringLiteral("   ")));
    EXPECT_EQ(noIcon->iconPanel(), nullptr);
    EXPECT_EQ(noIcon->linkButton(), nullptr);

    std::unique_ptr<MessageWindow> withLink(MessageWindow::create(ownerWindow_.get(), QStringLiteral("T"), QStringLiteral("M"), {},
                                                                  0, 0, MessageIcon::Critical,
                                                                  QStringLiteral("https://example.org/a b")));
    ASSERT_NE(withLink->linkButton(), nullptr);
    // The link text is shown exactly as given, with its space neither encoded nor cut.
    EXPECT_EQ(withLink->linkButton()->text(), QStringLiteral("https://example.org/a b"));
    EXPECT_NE(withLink->iconPanel(), nullptr);
}

TEST_F(MessageWindowTest, TextPromptAnswers) {
    const struct {
        const char* name;
        // Null and "" differ: null leaves the default text alone, while "" clears the box and
        // types nothing.
        const char* typed; // replaces the default text; null keeps it
        std::function<void(TextInputWindow*)> finish;
        // nullopt means the prompt was cancelled. An empty string is a real answer and must stay
        // distinct from it.
        std::optional<QString> expected;
    } cases[] = {
        {"OK on an empty box gives empty text", "",
         [](TextInputWindow* w) { QTest::mouseClick(w->okButton(), Qt::LeftButton); }, QString()},
        {"Enter keeps the text untrimmed", " name ",
         [](TextInputWindow* w) { QTest::keyClick(w->inputBox(), Qt::Key_Return); }, QStringLiteral(" name ")},
        {"Escape gives nothing", "x", [](TextInputWindow* w) { QTest::keyClick(w->inputBox(), Qt::Key_Escape); },
         std::nullopt},
        {"closing gives nothing", nullptr, [](TextInputWindow* w) { w->close(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = TextInputWindow::showAsync(ownerWindow_.get(), QStringLiteral("T"), QStringLiteral("P"),
                                               QStringLiteral("default"));
        auto* window = ownerWindow_->findChild<TextInputWindow*>();
        ASSERT_NE(window, nullptr);
        QCoreApplication::processEvents();
        // The default text starts selected, so a user's first keystroke replaces it.
        EXPECT_TRUE(window->inputBox()->hasSelectedText());
        if (c.typed) {
            window->inputBox()->clear();
            QTest::keyClicks(window->inputBox(), QString::fromUtf8(c.typed));
        }
        c.finish(window);
        const std::optional<QString> result = QCoro::waitFor(task);
        // Stops here on a mismatch, so the comparison below does not read an expected value that
        // is absent.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            // An accepted empty box must give an empty string that is not null, so isNull() cannot
            // be confused with a cancelled prompt. The first case's QString() is null and is
            // therefore turned into "" before comparing.
            EXPECT_FALSE(result->isNull());
            EXPECT_EQ(*result, c.expected->isNull() ? QString(QStringLiteral("")) : *c.expected);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A default-constructed QString is null, and a null title is refused even though the owner and
    // the other texts are valid.
    EXPECT_THROW(TextInputWindow::create(ownerWindow_.get(), QString(), QStringLiteral("p"), QStringLiteral("d")),
                 ArgumentNullException);
}
