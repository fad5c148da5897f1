/*
 * Shows the archive password and compress dialogs as child windows of a plain owner widget, drives
 * them with simulated keys and clicks, and checks what they answer. A test starts the window
 * through showAsync and keeps the task, finds the open window under owner_, acts on its child
 * widgets by object name, and then waits on the task for the answer. The input has to end the
 * dialog, or that wait would have nothing to return. Two tests run tables of cases with a fresh
 * model for each row, and flush deferred deletes between rows so that the search finds the new
 * window.
 */
#include "app/viewmodels/ArchivePasswordViewModel.h"
#include "app/viewmodels/CompressViewModel.h"
#include "app/views/ArchivePasswordWindow.h"
#include "app/views/CompressWindow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include "app/viewmodels/Task.h"
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace qb;

namespace {

class ArchiveDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object has to exist before the first QWidget is constructed.
        test::ensureShellTestApplication();
        owner_ = std::make_unique<QWidget>();
        owner_->resize(600, 400);
        owner_->show();
    }

    // Lets pending events run, then looks the window up by type among the children of owner_,
    // since showAsync hands back a task and not the window. The check is an EXPECT because ASSERT
    // macros need a function returning void, so callers repeat it as an ASSERT before they use the
    // pointer.
    template <typename Window> Window* openWindow() {
        QCoreApplication::processEvents();
        auto* window = owner_->findChild<Window*>();
        EXPECT_NE(window, nullptr);
        return window;
    }

    static void press(QWidget* window, Qt::Key key) {
        // Keys go to the widget that has the focus, as from a keyboard, so Backspace edits the box
        // last typed into. The window itself takes them when nothing has the focus.
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, key);
    }

    static void type(QLineEdit* box, const QString& text) {
        box->setFocus();
        QTest::keyClicks(box, text);
    }

    // Saved only when asked for (QB_SCREENSHOT_DIR), so a test run writes nothing.
    static void screenshot(QWidget* window, const QString& name) {
        const QByteArray dir = qgetenv("QB_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QCoreApplication::processEvents();
        ASSERT_TRUE(window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name)));
    }

    // Declared before owner_ and so destroyed after it: this scope is still in place when the
    // owner and its child windows go.
    test::LanguageScope english{"en"};
    std::unique_ptr<QWidget> owner_;
};

} // namespace

TEST_F(ArchiveDialogsTest, PasswordWindowAnswers) {
    // One argument is null at a time, so the exception can be put down to that argument.
    EXPECT_THROW(ArchivePasswordWindow::create(
                     nullptr, std::make_shared<ArchivePasswordViewModel>(QStringLiteral("a"), false)),
                 ArgumentNullException);
    EXPECT_THROW(ArchivePasswordWindow::create(owner_.get(), nullptr), ArgumentNullException);
    const struct {
        const char* name;
        bool wrong;
        std::function<void(ArchivePasswordWindow*)> drive;
        // nullopt stands for a dialog left without an answer; it does not compare equal to a
        // returned string, not even an empty one.
        std::optional<QString> expected;
    } cases[] = {
        {"Enter on an empty box does nothing, then typed blanks are returned", false,
         [](ArchivePasswordWindow* w) {
             EXPECT_FALSE(w->findChild<QPushButton*>(QStringLiteral("OkButton"))->isEnabled());
             EXPECT_FALSE(w->findChild<QLabel*>(QStringLiteral("ErrorText"))->isVisible());
             press(w, Qt::Key_Return);
             EXPECT_TRUE(w->isVisible());
             // The blanks belong to the password: five characters go in and the same five must
             // come back, untrimmed.
             type(w->passwordBox(), QStringLiteral("  pw "));
             press(w, Qt::Key_Return);
         },
         QStringLiteral("  pw ")},
        {"the refusal line goes while typing and comes back when emptied", true,
         [](ArchivePasswordWindow* w) {
             auto* error = w->findChild<QLabel*>(QStringLiteral("ErrorText"));
             EXPECT_TRUE(error->isVisible());
             EXPECT_EQ(error->text(), QStringLiteral("Wrong password. Try again."));
             type(w->passwordBox(), QStringLiteral("x"));
             EXPECT_FALSE(error->isVisible());
             // Removes the single x, so the box is empty again and the refusal has to return in
             // the same open window.
             press(w, Qt::Key_Backspace);
             EXPECT_TRUE(error->isVisible());
             press(w, Qt::Key_Escape);
         },
         std::nullopt},
        {"closing the window gives none", false,
         [](ArchivePasswordWindow* w) {
             // Text is already in the box, so the row shows that closing discards it rather than
             // returning it.
             type(w->passwordBox(), QStringLiteral("typed"));
             w->close();
         },
         std::nullopt},
        {"the masked box shows clear text on request", false,
         [](ArchivePasswordWindow* w) {
             EXPECT_EQ(w->passwordBox()->echoMode(), QLineEdit::Password);
             w->findChild<QCheckBox*>(QStringLiteral("ShowPasswordBox"))->setChecked(true);
             EXPECT_EQ(w->passwordBox()->echoMode(), QLineEdit::Normal);
             w->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<ArchivePasswordViewModel>(QStringLiteral("secret.zip"), c.wrong);
        auto task = ArchivePasswordWindow::showAsync(owner_.get(), model);
        auto* window = openWindow<ArchivePasswordWindow>();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->focusWidget(), window->passwordBox());
        c.drive(window);
        // Runs the event loop until the dialog's task finishes, which relies on drive having ended
        // the dialog.
        const std::optional<QString> answer = QCoro::waitFor(task);
        EXPECT_EQ(answer, c.expected);
        // processEvents does not by itself carry out deferred deletes, so they are sent by hand. A
        // closed window still waiting for its delete would remain a child of owner_, and findChild
        // could return it for the next row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ArchiveDialogsTest, PasswordWindowFollowsTheLanguage) {
    auto model = std::make_shared<ArchivePasswordViewModel>(QStringLiteral("secret.zip"), true);
    auto task = ArchivePasswordWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<ArchivePasswordWindow>();
    ASSERT_NE(window, nullptr);
    const QString title = window->windowTitle();
    {
        // The language changes while the window is open, so its texts must be replaced in place.
        // Checking first that the title differs from the English one rules out a pass in which
        // both sides simply stayed English.
        test::LanguageScope german("de");
        EXPECT_NE(window->windowTitle(), title);
        EXPECT_EQ(window->windowTitle(), Loc::tr(QStringLiteral("dialog.archive_password.title")));
        EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("ErrorText"))->text(),
                  Loc::tr(QStringLiteral("dialog.archive_password.wrong")));
    }
    window->reject();
    EXPECT_FALSE(QCoro::waitFor(task).has_value());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ArchiveDialogsTest, CompressWindowBindsAndAnswers) {
    EXPECT_THROW(CompressWindow::create(owner_.get(), nullptr), ArgumentNullException);
    const struct {
        const char* name;
        std::function<void(CompressWindow*, CompressViewModel*)> drive;
        bool accepted;
    } cases[] = {
        {"Enter accepts the plain default",
         [](CompressWindow* w, CompressViewModel*) {
             auto* name = w->findChild<QLineEdit*>(QStringLiteral("TargetBox"));
             EXPECT_EQ(w->focusWidget(), name);
             // The model is made from "photos" and the default format gives "photos.zip"; the
             // selection covers the extension as well.
             EXPECT_EQ(name->selectedText(), QStringLiteral("photos.zip"));
             press(w, Qt::Key_Return);
         },
         true},
        {"Escape refuses", [](CompressWindow* w, CompressViewModel*) { press(w, Qt::Key_Escape); }, false},
        {"encryption on: focus moves to the password, Enter waits for the confirmation",
         [](CompressWindow* w, CompressViewModel* model) {
             auto* password = w->findChild<QLineEdit*>(QStringLiteral("PasswordBox"));
             auto* confirmation = w->findChild<QLineEdit*>(QStringLiteral("ConfirmationBox"));
             auto* panel = w->findChild<QWidget*>(QStringLiteral("EncryptionPanel"));
             EXPECT_FALSE(panel->isVisible());
             w->findChild<QCheckBox*>(QStringLiteral("EncryptBox"))->setChecked(true);
             EXPECT_TRUE(panel->isVisible());
             // The focus may move only after the checkbox handler has returned, hence the wait.
             // The keys then go to the box without type(), which would set the focus itself and
             // hide a missing move.
             QB_WAIT_TRUE(w->focusWidget() == password, 30000);
             QTest::keyClicks(password, QStringLiteral("secret"));
             press(w, Qt::Key_Return);
             EXPECT_TRUE(w->isVisible());
             // Differs from "secret" only in the case of its last letter, so the comparison must
             // be case-sensitive.
             type(confirmation, QStringLiteral("secreT"));
             auto* error = w->findChild<QLabel*>(QStringLiteral("PasswordErrorText"));
             EXPECT_TRUE(error->isVisible());
             EXPECT_EQ(error->text(), QStringLiteral("The passwords do not match."));
             // Backspace leaves "secre" and the typed t makes it "secret", which equals the
             // password and must clear the error.
             press(w, Qt::Key_Backspace);
             type(confirmation, QStringLiteral("t"));
             EXPECT_FALSE(error->isVisible());
             EXPECT_TRUE(w->findChild<QPushButton*>(QStringLiteral("OkButton"))->isEnabled());
             screenshot(w, QStringLiteral("compress-dialog-encrypted.png"));
             press(w, Qt::Key_Return);
             EXPECT_EQ(model->options().password, QStringLiteral("secret"));
         },
         true},
        {"a format change renames and hides encryption",
         [](CompressWindow* w, CompressViewModel* model) {
             auto* format = w->findChild<QComboBox*>(QStringLiteral("FormatBox"));
             // Setting the index from code emits currentIndexChanged just as a user's choice does.
             // The old extension must be replaced, not extended: "photos.zip" becomes
             // "photos.tar.gz".
             format->setCurrentIndex(2);
             EXPECT_EQ(w->findChild<QLineEdit*>(QStringLiteral("TargetBox"))->text(),
                       QStringLiteral("photos.tar.gz"));
             EXPECT_FALSE(w->findChild<QCheckBox*>(QStringLiteral("EncryptBox"))->isEnabled());
             EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("EncryptNote"))->isVisible());
             EXPECT_EQ(w->findChild<QComboBox*>(QStringLiteral("LevelBox"))->count(), 3);
             {
                 // Refilling a combo box with translated entries can reset its index, so the
                 // choice must survive the switch in both the box and the model.
                 test::LanguageScope french("fr");
                 EXPECT_EQ(format->currentIndex(), 2);
                 EXPECT_EQ(model->selectedFormatIndex(), 2);
                 EXPECT_EQ(w->windowTitle(), Loc::tr(QStringLiteral("dialog.compress.title")));
             }
             w->close();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<CompressViewModel>(QStringLiteral("photos"));
        auto task = CompressWindow::showAsync(owner_.get(), model);
        auto* window = openWindow<CompressWindow>();
        ASSERT_NE(window, nullptr);
        c.drive(window, model.get());
        EXPECT_EQ(QCoro::waitFor(task), c.accepted);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
