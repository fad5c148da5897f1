/*
 * Drives the search bar with real key events and clicks and checks what reaches the search model,
 * the selection and the count label. Each test binds the bar to the fixture's model first and,
 * where a search is run, attaches something to search: a text editor through a target adapter, or
 * a document pane showing bytes as hex. Text matches are checked right after typing, while the hex
 * search has to be waited for.
 */
#include "app/views/documents/TextSearchBar.h"

#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/TextSearchViewModel.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextEditor.h"
#include "core/Exception.h"
#include "core/documents/FileDocumentSession.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// Members are built in declaration order: the application object has to exist before any widget,
// and the language is set before the bar is built. On the way out the bar goes before the model it
// points to.
class TextSearchBarTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};
    TextSearchViewModel model_;
    TextSearchBar bar_;
};

TEST_F(TextSearchBarTest, SevenNamedColumnsWithTheCatalogTexts) {
    bar_.setViewModel(&model_);
    for (const char* name :
         {"SearchLabel", "ModeBox", "SearchBox", "CountLabel", "PreviousButton", "NextButton", "CloseButton"})
        EXPECT_NE(bar_.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(bar_.findChild<QLabel*>(QStringLiteral("SearchLabel"))->text(), QStringLiteral("Find:"));
    EXPECT_EQ(bar_.searchBox()->placeholderText(), QStringLiteral("Search text"));
    EXPECT_EQ(bar_.closeButton()->toolTip(), QStringLiteral("Close search (Esc)"));
    EXPECT_FALSE(bar_.previousButton()->isEnabled());
    EXPECT_FALSE(bar_.nextButton()->isEnabled());
    EXPECT_EQ(bar_.closeButton()->focusPolicy(), Qt::NoFocus);
    QSignalSpy closing(&bar_, &TextSearchBar::closeRequested);
    bar_.closeButton()->click();
    EXPECT_EQ(closing.size(), 1);
    EXPECT_THROW(bar_.attach(nullptr), ArgumentNullException);
    EXPECT_THROW(bar_.attachDocument(nullptr), ArgumentNullException);
}

TEST_F(TextSearchBarTest, EnterInTheQueryBoxActsAsNextInTheEditor) {
    TextEditor editor;
    editor.setText(QStringLiteral("alpha beta alpha"));
    TextEditorSearchTarget target(&editor);
    bar_.setViewModel(&model_);
    bar_.attach(&target);
    bar_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar_));
    bar_.focusSearchInput();
    // Upper case finds lower case here. The matches start at 0 and 11, and the first is selected
    // as 0 to 5 without Enter.
    QTest::keyClicks(bar_.searchBox(), QStringLiteral("ALPHA"));
    EXPECT_EQ(model_.matches().size(), 2);
    EXPECT_EQ(editor.textArea()->selectionStart(), 0);
    EXPECT_EQ(editor.textArea()->selectionEnd(), 5);
    EXPECT_TRUE(bar_.nextButton()->isEnabled());
    EXPECT_EQ(bar_.countLabel()->text(), QStringLiteral("1 / 2"));
    QTest::keyClick(bar_.searchBox(), Qt::Key_Return);
    EXPECT_EQ(editor.textArea()->selectionStart(), 11);
    EXPECT_EQ(bar_.countLabel()->text(), QStringLiteral("2 / 2"));
    // Outside the text (it shrank meanwhile): ignored.
    target.select(100, 3);
    EXPECT_EQ(editor.textArea()->selectionStart(), 11);
    // Replacing the text reruns the query without any typing, so the matches drop from 2 to 1.
    editor.setText(QStringLiteral("alpha"));
    EXPECT_EQ(model_.matches().size(), 1);
    EXPECT_FALSE(bar_.modeBox()->isVisible());
}

TEST_F(TextSearchBarTest, ADocumentPaneShowingHexOffersTheModeBoxAndSelectsMatches) {
    // The bytes 01 02 sit at offsets 2 and 3, so the match is selected as 2 to 4, end exclusive.
    // The letter y ends the \x02 escape because it is no hex digit.
    DocumentPaneViewModel pane(
        FileDocumentSession::openBytes("xx\x01\x02yy", TextCodec::forName(QStringLiteral("utf-8"))), true,
        true, true);
    pane.setShowHex(true);
    bar_.setViewModel(&model_);
    bar_.attachDocument(&pane);
    bar_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar_));
    EXPECT_TRUE(bar_.modeBox()->isVisible());
    // At index 1 the query "01 02" is read as two byte values instead of text.
    bar_.modeBox()->setCurrentIndex(1);
    EXPECT_EQ(model_.modeIndex(), 1);
    bar_.focusSearchInput();
    QTest::keyClicks(bar_.searchBox(), QStringLiteral("01 02"));
    QB_WAIT_TRUE(!model_.isSearching() && pane.hexModel()->selectionEnd() == 4, 30000);
    EXPECT_EQ(pane.hexModel()->selectionStart(), 2);
    EXPECT_EQ(bar_.countLabel()->text(), QStringLiteral("1 / 1"));
    // Attaching again after leaving the hex view puts the mode back to index 0, so the byte mode
    // does not carry over to a text search.
    pane.setShowHex(false);
    bar_.attachDocument(&pane);
    EXPECT_FALSE(bar_.modeBox()->isVisible());
    EXPECT_EQ(model_.modeIndex(), 0);
}

} // namespace
