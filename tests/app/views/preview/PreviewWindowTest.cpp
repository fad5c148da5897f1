/*
 * Opens preview windows over a shown owner window, sends them real key presses, clicks and menu
 * actions, and checks both the widgets and the view model behind them. Small helpers build the
 * view models from in-memory text or a plain bitmap, and the large-text test alone reads a file
 * through a document session. A window is held in a QPointer where a test may go on after closing
 * it, because closing can end in deletion. Layout, focus and coroutine results arrive through the
 * event loop, so the checks that depend on them wait with a timeout instead of reading at once.
 */
#include "app/views/preview/PreviewWindow.h"

#include "app/ShellTestApplication.h"
#include "app/imaging/ImageDocument.h"
#include "app/viewmodels/PreviewViewModel.h"
#include "app/views/documents/HexDocumentView.h"
#include "app/views/documents/TextDocumentView.h"
#include "app/views/documents/TextSearchBar.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/markdown/MarkdownFonts.h"
#include "app/views/markdown/MarkdownView.h"
#include "core/Exception.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/TextCodec.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include "app/viewmodels/Task.h"
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <malloc.h>

namespace qb {
namespace {

// The path under /data is only a label: content reaches the model separately, so nothing has to
// exist on disk there.
FileEntry entryNamed(const QString& name) {
    FileEntry entry;
    entry.name = name;
    entry.path = QStringLiteral("/data/") + name;
    return entry;
}

// Lines are counted as newlines plus one, so "one\ntwo\n" gives 3, with the empty line after the
// last newline included. The file size is the UTF-8 byte count, which exceeds the character count
// for non-ASCII text.
std::shared_ptr<PreviewViewModel> textModel(const QString& name, const QString& text) {
    FilePreviewContent content;
    content.kind = PreviewKind::Text;
    content.text = text;
    content.encoding = QStringLiteral("utf-8");
    content.lineCount = static_cast<qint32>(text.count(QLatin1Char('\n')) + 1);
    content.fileSize = text.toUtf8().size();
    return std::make_shared<PreviewViewModel>(entryNamed(name), content);
}

// QImage leaves its pixels uninitialised when built from a size, so the fill is what makes the
// content defined.
std::shared_ptr<PreviewViewModel> pictureModel(int width, int height) {
    FilePreviewContent content;
    content.kind = PreviewKind::Image;
    content.imageFormat = QStringLiteral("PNG");
    QImage bitmap(width, height, ImageDocument::workingFormat);
    bitmap.fill(Qt::darkGreen);
    return std::make_shared<PreviewViewModel>(entryNamed(QStringLiteral("p.png")), content,
                                              ImageDocument(bitmap, 24, false));
}

// Both parameters are taken by value, so the coroutine frame owns them and they outlast the
// callback that started it. Any delta of zero or less gives a null model, which stands for having
// no neighbour on that side.
qb::Task<std::shared_ptr<PreviewViewModel>> stepTo(std::shared_ptr<PreviewViewModel> next, int delta) {
    co_return delta > 0 ? next : std::shared_ptr<PreviewViewModel>();
}

// Looks up actions by object name, so the search does not depend on the menu's language. Returns
// null when nothing matches; callers that dereference the result directly rely on the key being
// present.
QAction* menuItem(PreviewWindow& window, const char* key) {
    for (QAction* action : window.viewMenu()->actions())
        if (action->objectName() == QLatin1String(key))
            return action;
    return nullptr;
}

class PreviewWindowTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order and before SetUp runs. This one must stay ahead
    // of owner_, since a QMainWindow cannot be created without a QApplication.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override {
        owner_.resize(1000, 800);
        owner_.show();
    }
    // The titles, labels and accessible names compared below are English, so the language is fixed
    // for the whole life of the fixture.
    test::LanguageScope english_{"en"};
    QMainWindow owner_;
};

TEST_F(PreviewWindowTest, MarkdownOpensFormattedAndTheViewMenuSwitchesTextHexAndFormatted) {
    auto model = textModel(QStringLiteral("notes.md"), QStringLiteral("# Title\n\nSome *text*.\n"));
    QPointer<PreviewWindow> window = PreviewWindow::create(&owner_, model);
    ASSERT_TRUE(window);
    window->open();
    window->activateWindow();
    // QApplication::focusWidget(), used further down, gives null while no window of the program is
    // active, so activation has to be complete before any key is sent.
    QB_WAIT_TRUE(window->isActiveWindow(), 30000);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Preview — notes.md"));
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    auto* text = window->findChild<TextEditor*>(QStringLiteral("TextView"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isVisible());
    EXPECT_TRUE(text->isReadOnly());
    QAction* viewText = menuItem(*window, "dialog.document.view_text");
    QAction* viewHex = menuItem(*window, "dialog.document.view_hex");
    QAction* viewFormatted = menuItem(*window, "dialog.document.view_formatted");
    ASSERT_TRUE(viewText && viewHex && viewFormatted);
    EXPECT_TRUE(viewFormatted->isVisible());
    EXPECT_TRUE(viewFormatted->isChecked());
    EXPECT_FALSE(menuItem(*window, "dialog.preview.zoom_in")->isVisible());
    // Formatted markdown draws with its own body font of 14 units (10.5 points); the
    // editor's own 12 points come back with the plain text.
    EXPECT_DOUBLE_EQ(text->textFont().pointSizeF(),
                     MarkdownFonts::make(QStringLiteral("Sans"), MarkdownView::kBaseSize).pointSizeF());

    viewText->trigger();
    EXPECT_TRUE(viewText->isChecked());
    EXPECT_FALSE(model->showFormatted());
    EXPECT_DOUBLE_EQ(text->textFont().pointSizeF(), 12.0);
    viewHex->trigger();
    EXPECT_TRUE(model->isHexVisible());
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("HexPanel"))->isVisible());
    EXPECT_FALSE(text->isVisible());
    EXPECT_FALSE(viewText->isChecked());
    // Going straight from hex to formatted must bring back the same TextEditor widget, as
    // formatted and plain text share it.
    viewFormatted->trigger();
    EXPECT_TRUE(model->isTextVisible());
    EXPECT_TRUE(model->isFormattedViewChecked());
    EXPECT_TRUE(text->isVisible());

    // Ctrl+F opens the find bar; Escape there closes only the bar, a second one the window.
    QTest::keyClick(text->textArea(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(model->isSearchVisible());
    auto* bar = window->findChild<TextSearchBar*>(QStringLiteral("SearchBar"));
    ASSERT_TRUE(bar);
    QB_WAIT_TRUE(bar->isVisible(), 30000);
    // The key goes to whichever widget holds the focus, not to a field looked up by name, so the
    // test also relies on the find bar having taken the focus.
    QWidget* input = QApplication::focusWidget();
    ASSERT_TRUE(input);
    QTest::keyClick(input, Qt::Key_Escape);
    EXPECT_FALSE(model->isSearchOpen());
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(text->textArea(), Qt::Key_Escape);
    // The window may be merely hidden or already deleted by now. The QPointer turns null on
    // deletion, so it is tested before being dereferenced.
    QB_WAIT_TRUE(!window || !window->isVisible(), 30000);
}

TEST_F(PreviewWindowTest, ScreenReadersFindTheTextAreasByTheFileNameAndTheButtonsByWhatTheyDo) {
    auto model = pictureModel(40, 30);
    QPointer<PreviewWindow> window = PreviewWindow::create(&owner_, model);
    window->open();
    QB_WAIT_TRUE(window->isVisible(), 30000);
    // An ASSERT cannot be used here because it returns void from a lambda that returns a string. A
    // missing widget is therefore reported with its object name, and the empty string returned
    // then fails the caller's comparison too.
    const auto named = [&window](const char* object) {
        QWidget* widget = window->findChild<QWidget*>(QString::fromLatin1(object));
        EXPECT_TRUE(widget) << object;
        QAccessibleInterface* accessible = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(named("ZoomOutButton"), QStringLiteral("Zoom out"));
    EXPECT_EQ(named("ZoomInButton"), QStringLiteral("Zoom in"));
    EXPECT_EQ(named("ZoomResetButton"), QStringLiteral("Actual size (100%)"));
    EXPECT_EQ(named("CloseButton"), QStringLiteral("Close"));
    QAccessibleInterface* closeSearch =
        QAccessible::queryAccessibleInterface(window->searchBar()->closeButton());
    EXPECT_EQ(closeSearch->text(QAccessible::Name), QStringLiteral("Close search (Esc)"));
    // The casts give the braced list one element type. The model holds a picture, yet all three
    // text areas must already carry the file name and expose a text interface.
    for (QWidget* area : {static_cast<QWidget*>(window->textEditor()->textArea()),
                          static_cast<QWidget*>(window->textDocumentView()),
                          static_cast<QWidget*>(window->hexDocumentView())}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(area);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("p.png"));
        EXPECT_EQ(accessible->role(), QAccessible::EditableText);
        EXPECT_TRUE(accessible->textInterface());
    }
    window->done(QDialog::Rejected);
}

TEST_F(PreviewWindowTest, PlainTextIsShownInTheMonospaceFontAtTwelvePoints) {
    auto model = textModel(QStringLiteral("notes.txt"), QStringLiteral("one\ntwo\n"));
    QPointer<PreviewWindow> window = PreviewWindow::create(&owner_, model);
    ASSERT_TRUE(window);
    window->open();
    auto* text = window->findChild<TextEditor*>(QStringLiteral("TextView"));
    ASSERT_TRUE(text);
    // The size asked for, in points, whatever the screen's dots per inch make of it.
    EXPECT_DOUBLE_EQ(text->textFont().pointSizeF(), 12.0);
    // The style hint is only what was requested; QFontInfo describes the font the system actually
    // matched, so both are checked.
    EXPECT_EQ(text->textFont().styleHint(), QFont::Monospace);
    EXPECT_TRUE(QFontInfo(text->textFont()).fixedPitch());
    window->reject();
}

// Closing right after Ctrl+End in a large text: the scroll update the jump queued still
// asks the text view for its gutter, and so for the line count of the pane the closing
// has just ended. It used to read the gone pane and crash the program.
TEST_F(PreviewWindowTest, ClosingRightAfterAJumpInALargeTextReadsNoGonePane) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.log"));
    {
        // The inner scope closes the file, and so flushes its buffered tail, before the session
        // opens it and the size is read.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 100000; ++i)
            file.write("line " + QByteArray::number(i) + " of the large text\n");
    }
    auto session = std::shared_ptr<FileDocumentSession>(FileDocumentSession::openLocalFile(
        std::make_shared<LocalFileSystem>(), path, TextCodec::forName("utf-8")));
    FilePreviewContent content;
    content.kind = PreviewKind::Text;
    content.encoding = QStringLiteral("utf-8");
    content.fileSize = QFileInfo(path).size();
    // The content's text stays empty: the lines come from the session, and this is what makes the
    // model choose the large-text view.
    auto model = std::make_shared<PreviewViewModel>(entryNamed(QStringLiteral("big.log")), content,
                                                    std::nullopt, nullptr, session);
    ASSERT_TRUE(model->isLargeTextVisible());
    QPointer<PreviewWindow> window = PreviewWindow::create(&owner_, model);
    ASSERT_TRUE(window);
    window->open();
    TextDocumentView* view = window->textDocumentView();
    // The jump is sent only after rows have been drawn, so it acts on a view that is laid out and
    // reading from its pane.
    QB_WAIT_TRUE(view->isVisible() && !view->drawnRows().isEmpty(), 30000);
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QB_WAIT_TRUE(view->drawnRows().join(QLatin1Char('\n')).contains(QLatin1String("line 100000 of")), 30000);
    // Freed memory is scribbled over from here on, so a read of the gone pane fails at once.
    mallopt(M_PERTURB, 0xA5);
    // The mallopt setting applies to the whole process. Resetting it in a destructor restores it
    // on every way out of the test, so later tests run with normal allocation.
    struct Unperturb {
        ~Unperturb() { mallopt(M_PERTURB, 0); }
    } unperturb;
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Runs the event loop so that the scroll update still queued from the jump is delivered after
    // the close, which is the moment under test.
    QTest::qWait(200);
    // The view outlives the pane until the window is deleted; it asks for no count now.
    EXPECT_GT(view->gutterWidth(), 0.0);
}

TEST_F(PreviewWindowTest, ZoomKeysActOnPicturesAndAreSwallowedInText) {
    auto model = pictureModel(4000, 3000);
    QPointer<PreviewWindow> window = PreviewWindow::create(&owner_, model);
    window->open();
    // The fit zoom is known only after layout. A value below 0.3 means the 4000 by 3000 picture is
    // drawn smaller than 1200 by 900.
    QB_WAIT_TRUE(model->fitToWindow() && model->zoom() < 0.3, 30000);
    auto* zoomLabel = window->findChild<QLabel*>(QStringLiteral("ZoomLabel"));
    ASSERT_TRUE(zoomLabel);
    EXPECT_TRUE(zoomLabel->isVisible());
    // Going to exactly 1.0 first gives the next step a known start, since the fit zoom depends on
    // the window size. One step then leads from 1.0 to 1.25.
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(model->zoom(), 1.0);
    EXPECT_EQ(zoomLabel->text(), QStringLiteral("Zoom: 100%"));
    QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(model->zoom(), 1.25);
    QTest::keyClick(window, Qt::Key_9, Qt::ControlModifier);
    EXPECT_TRUE(model->fitToWindow());
    window->reject();

    auto text = textModel(QStringLiteral("a.txt"), QStringLiteral("plain"));
    QPointer<PreviewWindow> second = PreviewWindow::create(&owner_, text);
    second->open();
    auto* editor = second->findChild<TextEditor*>(QStringLiteral("TextView"));
    // The same shortcut in a text preview must neither type into the editor nor close the window.
    QTest::keyClick(editor->textArea(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), QStringLiteral("plain"));
    EXPECT_TRUE(second->isVisible());
    second->reject();
}

TEST_F(PreviewWindowTest, ClosingDisposesTheModelAndShowAsyncEnds) {
    auto model = pictureModel(64, 48);
    bool ended = false;
    // The captures live in the lambda object, not in the coroutine frame. The lambda is therefore
    // kept in a named variable: called as a temporary, it would be gone when the coroutine resumes
    // after the co_await.
    auto body = [&]() -> qb::Task<void> {
        auto showing = PreviewWindow::showAsync(&owner_, model);
        co_await std::move(showing);
        ended = true;
    };
    auto running = body();
    // showAsync hands back a task and no window, so the window is found among the owner's
    // children.
    QB_WAIT_TRUE(owner_.findChild<PreviewWindow*>() != nullptr, 30000);
    auto* window = owner_.findChild<PreviewWindow*>();
    ASSERT_TRUE(window);
    window->findChild<QPushButton*>(QStringLiteral("CloseButton"))->click();
    QB_WAIT_TRUE(ended, 30000);
    // The test still holds its own reference to the model, so an empty bitmap shows that closing
    // disposed it, not that it was merely destroyed.
    EXPECT_TRUE(model->displayedBitmap().isNull());
    EXPECT_THROW(PreviewWindow::create(nullptr, model), ArgumentNullException);
    EXPECT_THROW(PreviewWindow::create(&owner_, nullptr), ArgumentNullException);
}

TEST_F(PreviewWindowTest, ArrowsStepToTheNeighbourAndTheOldModelIsLetGo) {
    auto first = pictureModel(40, 30);
    std::shared_ptr<PreviewViewModel> second = pictureModel(80, 60);
    int steps = 0;
    // The counter rises for each request, including one that finds no neighbour. The second model
    // is captured by value, so the callback keeps it alive.
    first->setShowSiblingAsync([&steps, second](int delta) {
        ++steps;
        return stepTo(second, delta);
    });
    QPointer<PreviewWindow> window = PreviewWindow::create(&owner_, first);
    window->open();
    // Left leads to a null neighbour: the request is counted, but the window must keep the first
    // model.
    QTest::keyClick(window, Qt::Key_Left);
    QB_WAIT_EQ(steps, 1, 30000);
    EXPECT_EQ(window->viewModel(), first.get());
    QTest::keyClick(window, Qt::Key_Right);
    QB_WAIT_EQ(window->viewModel(), second.get(), 30000);
    EXPECT_EQ(steps, 2);
    // The local pointer keeps the first model alive, so its empty bitmap proves that the window
    // disposed it when it moved on.
    EXPECT_TRUE(first->displayedBitmap().isNull());
    window->reject();
}

} // namespace
} // namespace qb
