/*
 * Drives the two sync dialogs, one asking for a passphrase and one previewing an import, as a user
 * would, with key presses, clicks and closing. Each dialog is opened by showAsync under the
 * fixture's owner widget, and the task it returns is awaited only after the test has found the
 * window and acted on it. The answer then comes back through the task: an optional text from the
 * passphrase window, a yes or no from the import window. Tests that show a dialog end by flushing
 * deferred deletions, because the next lookup searches the same owner and could otherwise find the
 * old window. Expected texts are English, so a language scope is held for the whole fixture.
 */
#include "app/viewmodels/SyncImportGroupViewModel.h"
#include "app/viewmodels/SyncImportItemViewModel.h"
#include "app/viewmodels/SyncImportViewModel.h"
#include "app/viewmodels/SyncPassphraseViewModel.h"
#include "app/views/SyncImportWindow.h"
#include "app/views/SyncPassphraseWindow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/sync/SyncPackage.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include "app/viewmodels/Task.h"
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

using namespace qb;

namespace {

// Builds one change for a preview. Only key, category and kind differ between the rows; the rest
// is filler, and the last TomlValue is left empty.
SyncChange change(const char* key, SyncCategory category, SyncChangeKind kind) {
    return SyncChange{
        SyncPackageEntry{
            QString::fromLatin1(key), QStringLiteral("x"), {}, false, std::nullopt, TomlValue("v")},
        kind, category, TomlValue()};
}

// Gives each test a visible owner window and helpers to find a dialog, type into it and press
// keys.
class SyncDialogWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // The owner is created here rather than as a plain member, because a QWidget must not be
        // built before the application exists.
        owner_ = std::make_unique<QWidget>();
        owner_->resize(700, 600);
        owner_->show();
    }

    // Lets queued events run, then takes the first child of the wanted type. A leftover window of
    // that type would match too, so only one may exist at a time. A helper that returns a value
    // cannot use ASSERT, so callers check for null again before using the pointer.
    template <typename Window> Window* openWindow() {
        QCoreApplication::processEvents();
        auto* window = owner_->findChild<Window*>();
        EXPECT_NE(window, nullptr);
        return window;
    }

    // Sends the key to the child that has the focus, as a real key press would go. A key that
    // child ignores then passes up to the window, which is how Enter and Escape get there from a
    // text box.
    static void press(QWidget* window, Qt::Key key) {
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, key);
    }

    // Adds to the text already in the box; it does not replace it. Typing "short" and then
    // "-enough" leaves "short-enough", so a test that wants a fresh text clears the box first.
    static void type(QLineEdit* box, const QString& text) {
        box->setFocus();
        QTest::keyClicks(box, text);
    }

    // Saved only when asked for (QB_SCREENSHOT_DIR), so a test run writes nothing.
    static void screenshot(QWidget* window, const QString& name) {
        const QByteArray dir = qgetenv("QB_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        // Pending layout and paint work is done first, so the picture shows the state just set.
        QCoreApplication::processEvents();
        // A failed save marks the test as failed, but ASSERT leaves only this helper and the test
        // goes on.
        ASSERT_TRUE(window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name)));
    }

    // Three changes in two categories, which the window shows as two groups of two rows and one
    // row. The kinds are chosen so that one row, the one changed later on this computer, starts
    // unchecked while the other two start checked.
    std::shared_ptr<SyncImportViewModel> preview() {
        SyncPackage package;
        package.deviceName = QStringLiteral("Studio");
        package.platform = QStringLiteral("linux");
        package.appVersion = QStringLiteral("1.4.0");
        package.exportedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
        return std::make_shared<SyncImportViewModel>(
            package,
            QList<SyncChange>{change("connection/a", SyncCategory::Connections, SyncChangeKind::Added),
                              change("connection/b", SyncCategory::Connections, SyncChangeKind::LocalNewer),
                              change("terminal/t", SyncCategory::Terminals, SyncChangeKind::Updated)},
            QStringLiteral("One item from another system was skipped."));
    }

    // Declared before owner_, so it is destroyed after it: the owner and its windows are gone
    // before the previous language returns.
    test::LanguageScope english{"en"};
    std::unique_ptr<QWidget> owner_;
};

} // namespace

TEST_F(SyncDialogWindowsTest, MissingArgumentsAreRefused) {
    // Both arguments are required, and each is left out in turn while the other is valid, so the
    // exception can only come from the missing one.
    EXPECT_THROW(SyncPassphraseWindow::create(nullptr, std::make_shared<SyncPassphraseViewModel>()),
                 ArgumentNullException);
    EXPECT_THROW(SyncPassphraseWindow::create(owner_.get(), nullptr), ArgumentNullException);
    EXPECT_THROW(SyncImportWindow::create(nullptr, preview()), ArgumentNullException);
    EXPECT_THROW(SyncImportWindow::create(owner_.get(), nullptr), ArgumentNullException);
}

// Walks one window through each refused state before the accepted one, so it also shows that an
// earlier refusal does not stick.
TEST_F(SyncDialogWindowsTest, ExportPassphraseNeedsTwoEqualTextsAndEnterWaitsForThem) {
    auto model = std::make_shared<SyncPassphraseViewModel>();
    model->setRequiresConfirmation(true);
    model->setFileName(QStringLiteral("home.qbsync"));
    auto task = SyncPassphraseWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<SyncPassphraseWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->width(), SyncPassphraseWindow::windowWidth);
    // The first box has the focus without a click, so the user can type at once.
    EXPECT_EQ(window->focusWidget(), window->passphraseBox());
    EXPECT_TRUE(window->confirmationPanel()->isVisible());
    EXPECT_TRUE(window->hintLabel()->isVisible());
    EXPECT_FALSE(window->keychainNoticeLabel()->isVisible());
    EXPECT_EQ(window->passphraseBox()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(window->passphraseBox()->styleSheet().contains(QStringLiteral("9679")));

    // Five characters are under the minimum of eight. The error appears while typing, before OK is
    // tried.
    type(window->passphraseBox(), QStringLiteral("short"));
    EXPECT_TRUE(window->errorLabel()->isVisible());
    EXPECT_EQ(window->errorLabel()->text(), QStringLiteral("The password must have at least 8 characters."));
    // Enter must not get round the disabled OK button: the window stays open while the texts are
    // refused.
    press(window, Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    type(window->passphraseBox(), QStringLiteral("-enough"));
    // Differs from the first text only in its capital S, so the comparison has to be
    // case-sensitive.
    type(window->confirmationBox(), QStringLiteral("Short-enough"));
    EXPECT_EQ(window->errorLabel()->text(), QStringLiteral("The passwords do not match."));
    EXPECT_FALSE(window->okButton()->isEnabled());
    press(window, Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    // The one check box also governs the confirmation box, not just the first.
    window->showCharactersCheck()->setChecked(true);
    EXPECT_EQ(window->confirmationBox()->echoMode(), QLineEdit::Normal);
    screenshot(window, QStringLiteral("sync-passphrase.png"));
    // Cleared because type() would append to the wrong text.
    window->confirmationBox()->clear();
    type(window->confirmationBox(), QStringLiteral("short-enough"));
    EXPECT_FALSE(window->errorLabel()->isVisible());
    EXPECT_TRUE(window->okButton()->isEnabled());
    // The boxes are emptied as the window closes; the window may be gone by the time
    // the answer arrives, so their last texts are followed rather than read afterwards.
    QString firstText = window->passphraseBox()->text();
    QString secondText = window->confirmationBox()->text();
    QObject::connect(window->passphraseBox(), &QLineEdit::textChanged, [&](const QString& text) { firstText = text; });
    QObject::connect(window->confirmationBox(), &QLineEdit::textChanged,
                     [&](const QString& text) { secondText = text; });
    press(window, Qt::Key_Return);
    const std::optional<QString> answer = QCoro::waitFor(task);
    // The answer keeps the full text although both boxes were emptied, so it has to be taken
    // before they are cleared.
    EXPECT_EQ(answer, QStringLiteral("short-enough"));
    EXPECT_TRUE(firstText.isEmpty());
    EXPECT_TRUE(secondText.isEmpty());
    // Deferred deletions are not run by processEvents outside an event loop, so they are sent by
    // hand. This also happens while the strings captured by the lambdas above still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens a new window for each way of ending the dialog. Without confirmation the eight-character
// minimum does not apply, since an existing file may have been saved with any password.
TEST_F(SyncDialogWindowsTest, ImportPassphraseShowsThePreviousErrorUntilTyping) {
    const struct {
        const char* name;
        std::function<void(SyncPassphraseWindow*)> drive;
        std::optional<QString> expected;
    } cases[] = {
        {"one character is enough",
         [](SyncPassphraseWindow* w) {
             // The error given in advance is visible before any typing, yet the empty box alone
             // keeps OK disabled and Enter without effect.
             EXPECT_FALSE(w->confirmationPanel()->isVisible());
             EXPECT_TRUE(w->errorLabel()->isVisible());
             EXPECT_FALSE(w->okButton()->isEnabled());
             press(w, Qt::Key_Return);
             EXPECT_TRUE(w->isVisible());
             type(w->passphraseBox(), QStringLiteral("x"));
             // A single character is enough to remove the old error and make the text acceptable.
             EXPECT_FALSE(w->errorLabel()->isVisible());
             press(w, Qt::Key_Return);
         },
         QStringLiteral("x")},
        {"Escape gives none",
         [](SyncPassphraseWindow* w) {
             // Text is entered first, to show that leaving this way drops it rather than returning
             // it.
             type(w->passphraseBox(), QStringLiteral("typed"));
             press(w, Qt::Key_Escape);
         },
         std::nullopt},
        {"the close control gives none",
         [](SyncPassphraseWindow* w) {
             type(w->passphraseBox(), QStringLiteral("typed"));
             w->close();
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<SyncPassphraseViewModel>();
        model->setFileName(QStringLiteral("home.qbsync"));
        model->setInitialError(QStringLiteral("Wrong password, or the file has been modified."));
        auto task = SyncPassphraseWindow::showAsync(owner_.get(), model);
        auto* window = openWindow<SyncPassphraseWindow>();
        ASSERT_NE(window, nullptr);
        c.drive(window);
        const std::optional<QString> answer = QCoro::waitFor(task);
        EXPECT_EQ(answer, c.expected);
        // Needed in each round: otherwise the next openWindow could pick up the window that has
        // just closed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the same steps twice and ends once with Enter and once with Escape, so only the last key
// can account for the different answer.
TEST_F(SyncDialogWindowsTest, PreviewRowsChecksAndAnswers) {
    for (const bool apply : {true, false}) {
        SCOPED_TRACE(apply);
        auto model = preview();
        auto task = SyncImportWindow::showAsync(owner_.get(), model);
        auto* window = openWindow<SyncImportWindow>();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Changes from the Settings File"));
        // Only the start is compared, because the saved time follows and its form can depend on
        // the machine.
        EXPECT_TRUE(
            window->sourceLabel()->text().startsWith(QStringLiteral("File from Studio (Linux), saved ")));
        EXPECT_TRUE(window->notesLabel()->isVisible());
        QTreeWidget* list = window->changesList();
        // One top-level row for each category, not for each change.
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("FTP/SFTP servers"));
        ASSERT_EQ(list->topLevelItem(0)->childCount(), 2);
        // Row 1 of the first group is "connection/b", whose local copy is newer. It starts
        // unchecked, so applying without a closer look does not overwrite the later local change.
        QTreeWidgetItem* newer = list->topLevelItem(0)->child(1);
        EXPECT_EQ(newer->checkState(0), Qt::Unchecked);
        EXPECT_TRUE(newer->text(0).contains(QStringLiteral("  \u00B7  ")));
        EXPECT_TRUE(newer->text(0).contains(QStringLiteral("Changed on this computer later")));
        EXPECT_EQ(list->topLevelItem(0)->child(0)->checkState(0), Qt::Checked);
        screenshot(window, QStringLiteral("sync-import-preview.png"));
        // A click on the row's box reaches the model, and the model's change the row.
        newer->setCheckState(0, Qt::Checked);
        EXPECT_TRUE(model->groups()[0]->items()[1]->isChecked());
        // The opposite direction: the row has to follow a change made in the model by someone
        // else.
        model->groups()[1]->items()[0]->setIsChecked(false);
        EXPECT_EQ(list->topLevelItem(1)->child(0)->checkState(0), Qt::Unchecked);
        if (apply)
            press(window, Qt::Key_Return);
        else
            press(window, Qt::Key_Escape);
        EXPECT_EQ(QCoro::waitFor(task), apply);
        // The choice began as a and t and is now a and b, two either way. It is the same after
        // Escape, because cancelling changes the answer and not the marks in the model.
        EXPECT_EQ(model->chosenChanges().size(), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Switches the language while each dialog is open. The notes were handed to the model as finished
// text, so there is nothing to translate again.
TEST_F(SyncDialogWindowsTest, BothDialogsFollowTheLanguageButTheNotesStay) {
    auto model = preview();
    auto task = SyncImportWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<SyncImportWindow>();
    ASSERT_NE(window, nullptr);
    // Kept in English to compare twice: it must differ inside the German scope and be equal again
    // after it.
    const QString row = window->changesList()->topLevelItem(0)->child(1)->text(0);
    {
        test::LanguageScope german("de");
        EXPECT_NE(window->windowTitle(), QStringLiteral("Changes from the Settings File"));
        EXPECT_NE(window->changesList()->topLevelItem(0)->child(1)->text(0), row);
        EXPECT_NE(window->applyButton()->text(), QStringLiteral("Apply"));
        EXPECT_EQ(window->notesLabel()->text(), QStringLiteral("One item from another system was skipped."));
    }
    EXPECT_EQ(window->changesList()->topLevelItem(0)->child(1)->text(0), row);
    window->cancelButton()->click();
    EXPECT_FALSE(QCoro::waitFor(task));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto passphrase = std::make_shared<SyncPassphraseViewModel>();
    passphrase->setRequiresConfirmation(true);
    auto asking = SyncPassphraseWindow::showAsync(owner_.get(), passphrase);
    auto* dialog = openWindow<SyncPassphraseWindow>();
    ASSERT_NE(dialog, nullptr);
    {
        test::LanguageScope french("fr");
        EXPECT_NE(dialog->windowTitle(), QStringLiteral("Settings File Password"));
        // "At least" is eight characters long, so only the opening words are compared and the rest
        // of the hint does not matter.
        EXPECT_NE(dialog->hintLabel()->text().left(8), QStringLiteral("At least"));
    }
    dialog->cancelButton()->click();
    EXPECT_FALSE(QCoro::waitFor(asking).has_value());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
