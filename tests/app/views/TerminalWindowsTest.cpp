/*
 * Tests the dialog that edits one terminal connection and the window that manages the list of
 * them. Controls are found by object name, so renaming one breaks these tests. The manager starts
 * its dialogs and message boxes without blocking, so a test clicks, waits until the expected child
 * window is visible, acts on it and then waits for the model to change. The tests delete the
 * windows themselves, while the view model, picker and owner are still alive. Behaviour on a small
 * screen is checked in a second process, because the screen has to be set before the application
 * starts.
 */
#include "app/views/TerminalConnectionWindow.h"
#include "app/views/TerminalManageWindow.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/IFileOpenDialog.h"
#include "app/viewmodels/TerminalConnectionViewModel.h"
#include "app/viewmodels/TerminalManageViewModel.h"
#include "app/views/MessageWindow.h"
#include "app/views/OptionalInputBoxes.h"
#include "core/Exception.h"
#include "support/ChildTestEnvironment.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"
#include "support/ScopedEnvironment.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Gives a connection only a name and a host; the other fields keep their defaults.
TerminalConnectionInfo terminal(const char* name) {
    TerminalConnectionInfo info;
    info.name = QString::fromUtf8(name);
    info.host = QStringLiteral("h.example");
    return info;
}

// Replaces the file dialog: it notes the folder it was asked to start in and returns the prepared
// answer without waiting for anyone.
class RecordingPicker final : public IFileOpenDialog {
public:
    QStringList startFolders;
    std::optional<QString> answer;
    qb::Task<std::optional<QString>> pickAsync(QString, QString initialDirectory, QString) override {
        startFolders.append(initialDirectory);
        co_return answer;
    }
};

// Skips hidden children, because a dialog that has closed can still be a child of its parent when
// the next one of the same type opens. Returns null when there is none yet, which lets a wait call
// it again and again.
template <typename T> T* visibleChild(QWidget* parent) {
    for (T* child : parent->findChildren<T*>())
        if (child->isVisible())
            return child;
    return nullptr;
}

class TerminalWindowsTest : public ::testing::Test {
protected:
    // First member on purpose: members are built in order, and owner_ is a widget that needs the
    // application.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override {
        owner_.resize(800, 600);
        owner_.show();
    }
    test::LanguageScope english_{"en"};
    QMainWindow owner_;
};

// Uses one dialog from start to end: refused input, switching the protocol, and last an accepted
// entry made of defaults.
TEST_F(TerminalWindowsTest, TheDialogStaysOpenOnARefusedHostOrUserWithTheFocusInTheHostBox) {
    TerminalConnectionWindow* window = TerminalConnectionWindow::create(&owner_, std::nullopt, nullptr, {});
    window->show();
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("NameBox"));
    auto* host = window->findChild<QLineEdit*>(QStringLiteral("HostBox"));
    auto* user = window->findChild<QLineEdit*>(QStringLiteral("UsernameBox"));
    auto* key = window->findChild<QLineEdit*>(QStringLiteral("SshKeyBox"));
    auto* browse = window->findChild<QPushButton*>(QStringLiteral("SshKeyButton"));
    auto* port = window->findChild<OptionalNumberBox*>(QStringLiteral("PortBox"));
    auto* protocol = window->findChild<QComboBox*>(QStringLiteral("ProtocolBox"));
    auto* ok = window->findChild<QPushButton*>(QStringLiteral("OkButton"));
    // Checks all lookups at once, so a missing or renamed control stops the test here and not in a
    // crash further down.
    ASSERT_TRUE(name && host && user && key && browse && port && protocol && ok);
    QB_WAIT_TRUE(window->focusWidget() == name, 30000);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SSH / Telnet Terminal"));
    EXPECT_EQ(window->width(), 300);
    // An ampersand in a label would mean that a shortcut mark is shown to the user as text.
    for (QLabel* label : window->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1Char('&'))) << label->text().toStdString();
    EXPECT_EQ(port->optionalValue(), std::optional<double>(22));

    // Each row has exactly one fault: no host, a space in it, a slash in it, or an @ in the user.
    // The last has a good host, and yet the focus is expected in the host box there too.
    const struct {
        const char* host;
        const char* user;
    } refused[] = {{"", "me"}, {"a b", "me"}, {"a/b", "me"}, {"lab", "me@lab"}};
    for (const auto& c : refused) {
        host->clear();
        user->clear();
        QTest::keyClicks(host, QString::fromUtf8(c.host));
        QTest::keyClicks(user, QString::fromUtf8(c.user));
        // Moves the focus away first; otherwise it could be in the host box without the refusal
        // having put it there.
        name->setFocus();
        ok->click();
        EXPECT_TRUE(window->isVisible()) << c.host << " " << c.user;
        EXPECT_EQ(window->focusWidget(), host) << c.host << " " << c.user;
        EXPECT_FALSE(window->result().has_value());
    }

    // Telnet: the user and key are emptied and disabled; the port follows the protocol.
    protocol->setCurrentIndex(1);
    EXPECT_FALSE(user->isEnabled() || key->isEnabled() || browse->isEnabled());
    EXPECT_EQ(user->text(), QString());
    EXPECT_EQ(port->optionalValue(), std::optional<double>(23));
    // The port goes from 22 to 23 and back, as it still held the default of the protocol being
    // left.
    protocol->setCurrentIndex(0);
    EXPECT_TRUE(user->isEnabled() && key->isEnabled());
    EXPECT_EQ(port->optionalValue(), std::optional<double>(22));

    // An empty port box is the protocol's default; an empty name is the host.
    host->clear();
    QTest::keyClicks(host, QStringLiteral("lab.example"));
    // Removes the number as a user would. The box then has no value at all, which is different
    // from zero.
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Delete);
    EXPECT_FALSE(port->optionalValue().has_value());
    ok->click();
    EXPECT_FALSE(window->isVisible());
    // The result is read after the dialog has closed, so closing must not delete the window; the
    // test does that itself.
    ASSERT_TRUE(window->result().has_value());
    EXPECT_EQ(window->result()->name, QStringLiteral("lab.example"));
    EXPECT_EQ(window->result()->port, 22);
    delete window;
    EXPECT_THROW(TerminalConnectionWindow::create(nullptr, std::nullopt, nullptr, {}), ArgumentNullException);
    // The constructor is checked as well as create(), since it can be called directly.
    EXPECT_THROW(TerminalConnectionWindow(nullptr, nullptr), ArgumentNullException);
}

TEST_F(TerminalWindowsTest, BrowseStartsInTheKeysFolderAndTakesThePickedPath) {
    QTemporaryDir home;
    // Points HOME at an empty folder, so that what "~" becomes is known and the user's real files
    // play no part.
    test::ScopedEnvironment environment("HOME", home.path().toUtf8());
    TerminalConnectionInfo info = terminal("lab");
    info.sshKeyPath = QStringLiteral("~/keys/id");
    // No list of categories with this name is passed to the dialog, but the connection's own
    // category must still be shown, or saving would lose it.
    info.category = QStringLiteral("Gone");
    RecordingPicker picker;
    picker.answer = QStringLiteral("/tmp/other key");
    // The picker lives on this stack and is passed by address, so the window is deleted before the
    // function ends.
    TerminalConnectionWindow* window = TerminalConnectionWindow::create(&owner_, info, &picker, {});
    window->show();
    auto* category = window->findChild<QComboBox*>(QStringLiteral("CategoryBox"));
    ASSERT_TRUE(category);
    EXPECT_EQ(category->currentText(), QStringLiteral("Gone"));
    window->findChild<QPushButton*>(QStringLiteral("SshKeyButton"))->click();
    // The click only starts the picking; the path arrives through a task, so the text is waited
    // for.
    QB_WAIT_EQ(window->findChild<QLineEdit*>(QStringLiteral("SshKeyBox"))->text(),
               QStringLiteral("/tmp/other key"), 30000);
    // "~/keys/id" becomes the folder "keys" under the temporary home, with the file name dropped,
    // although neither exists on disk. Comparing the whole list also shows that the picker was
    // asked just once.
    EXPECT_EQ(picker.startFolders, QStringList{home.path() + QStringLiteral("/keys")});
    delete window;
}

TEST_F(TerminalWindowsTest, AnEmptyManagerOffersOnlyAddAndHasItsFocus) {
    TerminalManageViewModel model({});
    // A QPointer becomes null if the window is deleted elsewhere, so the delete at the end cannot
    // free it twice.
    QPointer<TerminalManageWindow> window = TerminalManageWindow::create(&owner_, &model, nullptr);
    window->show();
    auto* add = window->findChild<QPushButton*>(QStringLiteral("AddButton"));
    ASSERT_TRUE(add);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SSH / Telnet Terminals"));
    for (const char* name : {"ConnectButton", "EditButton", "DeleteButton"})
        EXPECT_FALSE(window->findChild<QPushButton*>(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_TRUE(add->isEnabled());
    // With no terminals there is no row to focus, so the one button that works gets it. Focus
    // settles only after the window is shown, hence the wait.
    QB_WAIT_TRUE(window->focusWidget() == add, 30000);
    EXPECT_EQ(window->width(), 520);
    EXPECT_EQ(window->minimumWidth(), 480);
    delete window;
    EXPECT_THROW(TerminalManageWindow::create(nullptr, &model, nullptr), ArgumentNullException);
    EXPECT_THROW(TerminalManageWindow::create(&owner_, nullptr, nullptr), ArgumentNullException);
}

// Follows one addition through refusal, message and second attempt.
TEST_F(TerminalWindowsTest, AnotherTerminalsNameInOtherCaseIsRefusedAndTheDialogReopensWithTheEnteredValues) {
    TerminalManageViewModel model({terminal("Shell")});
    QPointer<TerminalManageWindow> window = TerminalManageWindow::create(&owner_, &model, nullptr);
    window->show();
    // With a terminal present the list has the focus, unlike in the empty manager.
    QB_WAIT_TRUE(window->focusWidget() == window->list(), 30000);
    window->findChild<QPushButton*>(QStringLiteral("AddButton"))->click();
    TerminalConnectionWindow* dialog = nullptr;
    // The assignment is inside the condition, so each poll looks again and the last one leaves the
    // found dialog in the variable.
    QB_WAIT_TRUE((dialog = visibleChild<TerminalConnectionWindow>(window)) != nullptr, 30000);
    // Differs from "Shell" in case and by a leading space. The space is trimmed before the
    // comparison, and the message below quotes the trimmed name.
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("NameBox")), QStringLiteral(" sHELL"));
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("HostBox")),
                     QStringLiteral("second.example"));
    dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();

    MessageWindow* box = nullptr;
    QB_WAIT_TRUE((box = visibleChild<MessageWindow>(window)) != nullptr, 30000);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Terminal already exists"));
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("MessageText"))->text(),
              QStringLiteral("A terminal named 'sHELL' already exists. Choose a different name."));
    EXPECT_EQ(box->icon(), MessageIcon::Critical);
    // The next dialog appears only after the message has been answered.
    box->buttons().first()->click();

    TerminalConnectionWindow* again = nullptr;
    // Looks for a visible dialog, so the refused one is not mistaken for the new one if it still
    // exists.
    QB_WAIT_TRUE((again = visibleChild<TerminalConnectionWindow>(window)) != nullptr, 30000);
    auto* name = again->findChild<QLineEdit*>(QStringLiteral("NameBox"));
    // The entered values come back, in the trimmed form, so only the name has to be corrected.
    EXPECT_EQ(name->text(), QStringLiteral("sHELL"));
    EXPECT_EQ(again->findChild<QLineEdit*>(QStringLiteral("HostBox"))->text(),
              QStringLiteral("second.example"));
    name->clear();
    QTest::keyClicks(name, QStringLiteral("second"));
    again->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
    QB_WAIT_EQ(model.connections().size(), qsizetype(2), 30000);
    EXPECT_EQ(model.connections().last().name, QStringLiteral("second"));
    // The new terminal is added at the end and selected: row 1 of two.
    EXPECT_EQ(window->list()->currentRow(), 1);
    EXPECT_TRUE(model.changed());
    delete window;
}

TEST_F(TerminalWindowsTest, DeletingTheOnlyTerminalLeavesNothingSelectedAndAConnectCloses) {
    TerminalManageViewModel model({terminal("only")});
    QPointer<TerminalManageWindow> window = TerminalManageWindow::create(&owner_, &model, nullptr);
    QStringList asked;
    // Answers the question about deleting without showing a box. The coroutine reads its capture
    // from the lambda object, which must therefore stay alive while it runs; being stored in the
    // window does that. The name is taken by value, so the coroutine has its own copy.
    window->confirmDelete = [&asked](QString name) -> qb::Task<bool> {
        asked.append(name);
        co_return true;
    };
    window->show();
    window->findChild<QPushButton*>(QStringLiteral("DeleteButton"))->click();
    QB_WAIT_TRUE(model.connections().isEmpty(), 30000);
    EXPECT_EQ(asked, QStringList{QStringLiteral("only")});
    // Both model and list must say -1. An old index 0 would point into an empty list and leave
    // Edit enabled.
    EXPECT_EQ(model.selectedIndex(), -1);
    EXPECT_EQ(window->list()->currentRow(), -1);
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("EditButton"))->isEnabled());
    EXPECT_TRUE(model.changed());
    // Deleted by hand because the pointer is about to take a second window.
    delete window;

    // A double click on a terminal chooses it and closes the window.
    TerminalManageViewModel two({terminal("one"), terminal("two")});
    window = TerminalManageWindow::create(&owner_, &two, nullptr);
    window->show();
    QListWidget* list = window->list();
    list->setCurrentRow(1);
    // Emits the signal directly, which avoids having to work out where the row is on the screen.
    Q_EMIT list->itemDoubleClicked(list->item(1));
    EXPECT_FALSE(window->isVisible());
    // The choice is kept in the model, so it can be read after the window has closed.
    ASSERT_TRUE(two.connectionToOpen().has_value());
    EXPECT_EQ(two.connectionToOpen()->name, QStringLiteral("two"));
    delete window;
}

// Run in a child process whose offscreen screen is 500 x 380.
TEST_F(TerminalWindowsTest, DISABLED_ManagerOnASmallScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    // Stops the test on an ordinary screen. 568 is the normal width of 520 plus the 48 pixels that
    // are kept free.
    ASSERT_LT(screen->availableGeometry().width(), 568);
    TerminalManageViewModel model({terminal("one")});
    QPointer<TerminalManageWindow> window = TerminalManageWindow::create(&owner_, &model, nullptr);
    window->show();
    QB_WAIT_TRUE(window->width() < 520, 30000);
    // A screen 500 wide leaves 500 - 48 = 452, less than the minimum, so the window stops at 480.
    EXPECT_EQ(window->width(), 480);
    // The height has no such limit here and takes what is left: 332 if all 380 pixels are
    // available.
    EXPECT_EQ(window->height(), screen->availableGeometry().height() - 48);
    delete window;
}

// Starts this same test program again with a small screen and runs only the disabled test above.
// Qt reads the platform and its screens at startup, so the running process cannot switch to them.
TEST_F(TerminalWindowsTest, OnAScreenSmallerThanItTheManagerShrinksButNotBelow480Wide) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 500, "height": 380,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closed before the child starts, so that the child reads a complete file.
    file.close();
    QProcess child;
    QProcessEnvironment environment = test::childTestEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(environment);
    // Both output channels are joined, so a failure here can print all that the child said.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TerminalWindowsTest.DISABLED_ManagerOnASmallScreen"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    // A child that hangs fails the test after a minute instead of blocking the run.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code is not enough: it can also be 0 when the filter matches no test, for example
    // after a rename. The line with the count proves that the test ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace qb
