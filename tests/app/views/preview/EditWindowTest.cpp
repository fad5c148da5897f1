/*
 * Drives an EditWindow with simulated keys and clicks, then checks what the view model, the editor
 * and the nested prompts hold. Small builders put a text or a picture into an EditViewModel, and
 * the fixture opens a window on it over a shown owner and waits until that window is active.
 * Changes that pass through a prompt or a focus move are awaited, while plain state is checked
 * right after the key. A window has to be closed before the same test opens the next one, because
 * keys and focus belong to the active window.
 */
#include "app/views/preview/EditWindow.h"

#include "app/ShellTestApplication.h"
#include "app/imaging/ImageDocument.h"
#include "app/viewmodels/EditViewModel.h"
#include "app/views/MessageWindow.h"
#include "app/views/TextInputWindow.h"
#include "app/views/documents/TextSearchBar.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Fills in only the name and a made-up path under /data; the tests create no file there, so the
// content has to come from the caller.
FileEntry entryNamed(const QString& name) {
    FileEntry entry;
    entry.name = name;
    entry.path = QStringLiteral("/data/") + name;
    return entry;
}

// The line count is the number of line feeds plus one, so "one\ntwo\nthree\n" gives 4 although the
// go-to prompt is expected to offer 3. The size is counted in UTF-8 bytes, not in characters.
std::shared_ptr<EditViewModel> textModel(const QString& name, const QString& text) {
    FilePreviewContent content;
    content.kind = PreviewKind::Text;
    content.text = text;
    content.encoding = QStringLiteral("utf-8");
    content.lineCount = static_cast<qint32>(text.count(QLatin1Char('\n')) + 1);
    content.fileSize = text.toUtf8().size();
    return std::make_shared<EditViewModel>(entryNamed(name), content);
}

// The bitmap has a single colour, so that one left click can select the whole picture: 40 x 30
// gives 1200 selected pixels in the key test.
std::shared_ptr<EditViewModel> pictureModel(int width, int height) {
    FilePreviewContent content;
    content.kind = PreviewKind::Image;
    content.imageFormat = QStringLiteral("PNG");
    QImage bitmap(width, height, ImageDocument::workingFormat);
    bitmap.fill(Qt::darkGreen);
    return std::make_shared<EditViewModel>(entryNamed(QStringLiteral("p.png")), content,
                                           ImageDocument(bitmap, 24, false));
}

QString tenLines() {
    QString text;
    for (int i = 1; i <= 10; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    text.chop(1);
    return text;
}

// Looks an item up by its object name, which does not change with the language. It returns null
// for an unknown key, and the callers use the result at once, so the key has to match exactly.
QAction* menuItem(EditWindow& window, const char* key) {
    for (QAction* action : window.viewMenu()->actions())
        if (action->objectName() == QLatin1String(key))
            return action;
    return nullptr;
}

// Compares the whole visible text, so the callers rely on the English language scope of the
// fixture.
QPushButton* buttonWithText(QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

class EditWindowTest : public ::testing::Test {
protected:
    // Members are constructed in the order of their declaration. This one stands first because
    // owner_ is a widget, and Qt aborts when a widget is built before the QApplication.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override {
        owner_.resize(1000, 800);
        owner_.show();
    }
    // Returns a QPointer because a closed window may already be deleted; the closing checks
    // therefore accept a null pointer as well as a hidden window. The wait for activation comes
    // before any key, since the tests look at the focus widget.
    QPointer<EditWindow> open(std::shared_ptr<EditViewModel> model) {
        QPointer<EditWindow> window = EditWindow::create(&owner_, std::move(model));
        window->open();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }, 30000));
        return window;
    }
    // Answers the go-to prompt the window opened over itself.
    void answerGoTo(EditWindow& window, const QString& answer) {
        TextInputWindow* prompt = nullptr;
        // The assignment is part of the condition, so each look searches again until the key press
        // has brought up a prompt.
        QB_WAIT_TRUE((prompt = window.findChild<TextInputWindow*>()) && prompt->isVisible(), 30000);
        prompt->inputBox()->setText(answer);
        prompt->okButton()->click();
        // A closed prompt can remain as a hidden child for a while. Without this wait the next
        // call could pick up the old prompt instead of the new one.
        QB_WAIT_TRUE(window.findChildren<TextInputWindow*>().isEmpty() ||
                         !window.findChild<TextInputWindow*>()->isVisible(),
                     30000);
    }
    test::LanguageScope english_{"en"};
    QMainWindow owner_;
};

// The rejected values cover zero, a sign, a group separator, trailing text and 2147483648, one
// more than a signed 32-bit number holds. Blanks around a number are accepted, and a number past
// the end goes to the last line without an error.
TEST_F(EditWindowTest, TheLinePromptTakesOnlyPlainPositiveNumbers) {
    auto model = textModel(QStringLiteral("ten.txt"), tenLines());
    QPointer<EditWindow> window = open(model);
    TextEditor* editor = window->textEditor();
    for (const char* invalid : {"0", "+5", "1,000", "7 x", "2147483648"}) {
        SCOPED_TRACE(invalid);
        model->showError(QStringLiteral(""));
        QTest::keyClick(editor->textArea(), Qt::Key_L, Qt::ControlModifier);
        answerGoTo(*window, QString::fromLatin1(invalid));
        QB_WAIT_EQ(model->errorText(), QStringLiteral("Invalid value: %1").arg(QString::fromLatin1(invalid)),
                   30000);
        EXPECT_TRUE(window->errorLabel()->isVisible());
    }
    model->showError(QStringLiteral(""));
    QTest::keyClick(editor->textArea(), Qt::Key_L, Qt::ControlModifier);
    answerGoTo(*window, QStringLiteral(" 7 "));
    QB_WAIT_EQ(editor->textArea()->caretOffset(), editor->document()->lineByNumber(7).offset, 30000);
    QTest::keyClick(editor->textArea(), Qt::Key_L, Qt::ControlModifier);
    answerGoTo(*window, QStringLiteral("999999"));
    QB_WAIT_EQ(editor->textArea()->caretOffset(), editor->document()->lineByNumber(10).offset, 30000);
    EXPECT_TRUE(model->errorText().isEmpty());
    window->done(QDialog::Rejected);
}

TEST_F(EditWindowTest, TheLinePromptOffersTheLinesTheInformationLineCounts) {
    const struct {
        const char* text;
        const char* prompt;
        int last;
    } cases[] = {
        // The empty remainder after the last line feed is no line; line 1 is always there.
        {"one\ntwo\nthree\n", "Line number (1–3):", 3},
        {"one\ntwo\nthree", "Line number (1–3):", 3},
        {"", "Line number (1–1):", 1},
        {"\n", "Line number (1–1):", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto model = textModel(QStringLiteral("lines.txt"), QString::fromLatin1(c.text));
        QPointer<EditWindow> window = open(model);
        TextEditor* editor = window->textEditor();
        QTest::keyClick(editor->textArea(), Qt::Key_L, Qt::ControlModifier);
        TextInputWindow* prompt = nullptr;
        QB_WAIT_TRUE((prompt = window->findChild<TextInputWindow*>()) && prompt->isVisible(), 30000);
        QStringList labels;
        for (const QLabel* label : prompt->findChildren<QLabel*>())
            labels << label->text();
        // The expected prompt contains an en dash, which Latin-1 does not have, so it is decoded
        // as UTF-8, unlike the case texts.
        EXPECT_TRUE(labels.contains(QString::fromUtf8(c.prompt)))
            << labels.join(QStringLiteral(" | ")).toStdString();
        answerGoTo(*window, QStringLiteral("99"));
        QB_WAIT_EQ(editor->textArea()->caretOffset(), editor->document()->lineByNumber(c.last).offset, 30000);
        window->done(QDialog::Rejected);
    }
}

TEST_F(EditWindowTest, KeysFollowTheirTable) {
    auto picture = pictureModel(40, 30);
    QPointer<EditWindow> window = open(picture);
    // Ctrl+F and Ctrl+L go on to the focused control in image mode.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(picture->isSearchOpen());
    EXPECT_EQ(window->findChild<TextInputWindow*>(), nullptr);
    QTest::keyClick(focus, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(picture->zoomText(), QStringLiteral("Zoom: 125%"));
    QTest::keyClick(focus, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(picture->zoomText(), QStringLiteral("Zoom: 100%"));
    // The picture reports left clicks in its own pixels; other buttons do nothing.
    QLabel* image = window->imageView();
    QTest::mouseClick(image, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(picture->selectedPixelCount(), 0);
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(picture->selectedPixelCount(), 40 * 30);
    window->done(QDialog::Rejected);

    auto text = textModel(QStringLiteral("a.txt"), QStringLiteral("abc"));
    window = open(text);
    TextEditor* editor = window->textEditor();
    // Ctrl+0 in text mode is consumed and changes nothing.
    QTest::keyClick(editor->textArea(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("abc"));
    EXPECT_FALSE(text->isModified());
    // Escape in the find bar closes only the bar and the focus goes back to the editor.
    QTest::keyClick(editor->textArea(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(text->isSearchVisible());
    QB_WAIT_TRUE(window->searchBar()->isAncestorOf(QApplication::focusWidget()), 30000);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(text->isSearchOpen());
    EXPECT_TRUE(window->isVisible());
    QB_WAIT_TRUE(editor->textArea()->hasFocus(), 30000);
    // Escape in an unmodified editor closes it at once.
    QTest::keyClick(editor->textArea(), Qt::Key_Escape);
    // Closing may hide the window or delete it, and either counts as closed.
    QB_WAIT_TRUE(!window || !window->isVisible(), 30000);
}

// Goes through the three answers in turn: Cancel leaves window and text alone, Save closes after
// the handler reported success, and Don't Save closes without it. The second round needs no new
// typing, because the cancelled close left the model modified.
TEST_F(EditWindowTest, ClosingUnsavedWorkAsksAndCancelKeepsIt) {
    auto model = textModel(QStringLiteral("a.txt"), QStringLiteral("abc"));
    QPointer<EditWindow> window = open(model);
    TextEditor* editor = window->textEditor();
    QTest::keyClicks(editor->textArea(), QStringLiteral("X"));
    ASSERT_TRUE(model->isModified());
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral("(Unsaved changes)")));

    QTest::keyClick(editor->textArea(), Qt::Key_Escape);
    MessageWindow* question = nullptr;
    QB_WAIT_TRUE((question = window->findChild<MessageWindow*>()) && question->isVisible(), 30000);
    EXPECT_EQ(question->defaultIndex(), 2);
    EXPECT_EQ(question->cancelIndex(), 2);
    QPushButton* cancel = buttonWithText(question, QStringLiteral("Cancel"));
    ASSERT_TRUE(cancel);
    cancel->click();
    // Gone once the question's answer has been taken.
    QB_WAIT_TRUE(window->findChildren<MessageWindow*>().isEmpty(), 30000);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("Xabc"));

    // Saving from the question closes after the save succeeded.
    int saves = 0;
    // The handler is a coroutine that reaches the counter through its capture, so both the lambda
    // object and the local variable must outlive the save.
    model->setSaveHandler([&saves](FileEditSaveRequest) -> qb::Task<bool> {
        ++saves;
        co_return true;
    });
    window->reject();
    QB_WAIT_TRUE((question = window->findChild<MessageWindow*>()) && question->isVisible(), 30000);
    QPushButton* save = buttonWithText(question, QStringLiteral("Save"));
    ASSERT_TRUE(save);
    save->click();
    QB_WAIT_TRUE(!window || !window->isVisible(), 30000);
    EXPECT_EQ(saves, 1);

    auto dropped = textModel(QStringLiteral("b.txt"), QStringLiteral("abc"));
    window = open(dropped);
    // Here the change comes from the model instead of the keyboard; the editor has to follow it,
    // and it must count as unsaved work too.
    dropped->setText(QStringLiteral("changed"));
    EXPECT_EQ(window->textEditor()->text(), QStringLiteral("changed"));
    window->reject();
    QB_WAIT_TRUE((question = window->findChild<MessageWindow*>()) && question->isVisible(), 30000);
    QPushButton* dontSave = buttonWithText(question, QStringLiteral("Don't Save"));
    ASSERT_TRUE(dontSave);
    dontSave->click();
    QB_WAIT_TRUE(!window || !window->isVisible(), 30000);
}

// A new text file opens on an empty editor, which the find bar searches too.
TEST_F(EditWindowTest, AnEmptyFileOpensAndTakesText) {
    auto model = textModel(QStringLiteral("notes.txt"), QStringLiteral(""));
    QPointer<EditWindow> window = open(model);
    ASSERT_TRUE(window);
    TextEditor* editor = window->textEditor();
    QTest::keyClick(editor->textArea(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(model->isSearchVisible());
    editor->textArea()->setFocus();
    QTest::keyClicks(editor->textArea(), QStringLiteral("hi"));
    EXPECT_EQ(model->text(), QStringLiteral("hi"));
    EXPECT_TRUE(model->isModified());
    window->done(QDialog::Rejected);
}

// The formatted view wraps although the model's own word wrap setting is off, and leaving it must
// bring back the unwrapped editor. Switching between text, hex and formatted must not mark the
// document as modified.
TEST_F(EditWindowTest, FormattedMarkdownWrapsAndTheTextViewRestoresTheUnwrappedEditor) {
    auto model = textModel(QStringLiteral("read.md"), QStringLiteral("# Title\n\nA long paragraph.\n"));
    QPointer<EditWindow> window = open(model);
    EXPECT_FALSE(model->wordWrap());
    EXPECT_TRUE(model->showFormatted());
    EXPECT_TRUE(window->textEditor()->wordWrap());
    menuItem(*window, "dialog.document.view_text")->trigger();
    EXPECT_FALSE(model->showFormatted());
    EXPECT_FALSE(window->textEditor()->wordWrap());
    EXPECT_TRUE(menuItem(*window, "dialog.document.word_wrap")->isVisible());
    menuItem(*window, "dialog.document.view_hex")->trigger();
    EXPECT_TRUE(model->isHexVisible());
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("HexPanel"))->isVisible());
    menuItem(*window, "dialog.document.view_formatted")->trigger();
    EXPECT_TRUE(model->isTextVisible());
    EXPECT_TRUE(window->textEditor()->wordWrap());
    EXPECT_FALSE(model->isModified());
    window->done(QDialog::Rejected);
    EXPECT_THROW(EditWindow::create(nullptr, model), ArgumentNullException);
    EXPECT_THROW(EditWindow::create(&owner_, nullptr), ArgumentNullException);
}

} // namespace
} // namespace qb
