/*
 * Drives the connection manager window through real widgets against a live view model. The tests
 * find child buttons and boxes by object name, act on them, then check both the model and the
 * window. Follow-up dialogs open as children of the manager and may appear only after some event
 * processing, so the tests poll for a visible child instead of expecting one at once. Each model
 * is a local passed by raw pointer, so every window is deleted before its model goes out of scope.
 */
#include "app/views/ManageConnectionsWindow.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/ManageConnectionsViewModel.h"
#include "app/views/ConnectWindow.h"
#include "app/views/MessageWindow.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace qb {
namespace {

FtpConnectionInfo connection(const char* name) {
    FtpConnectionInfo info;
    info.name = QString::fromUtf8(name);
    info.host = QStringLiteral("h.example");
    return info;
}

// Returns the first visible descendant of type T, or null. The visibility test matters because a
// closed dialog can still be a child of the window when the next one of its type opens.
template <typename T> T* visibleChild(QWidget* parent) {
    for (T* child : parent->findChildren<T*>())
        if (child->isVisible())
            return child;
    return nullptr;
}

// Gives null when no button has that name, which the first test uses to show that AddButton is
// absent.
QPushButton* button(QWidget* window, const char* name) {
    return window->findChild<QPushButton*>(QString::fromLatin1(name));
}

class ManageConnectionsWindowTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order, so this one creates the application before
    // owner_ is built. A QWidget needs an existing QApplication.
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

TEST_F(ManageConnectionsWindowTest, DeletingAsksByNameSelectsTheNewLastAndAConnectCloses) {
    ManageConnectionsViewModel model({connection("one"), connection("two"), connection("three")});
    // The QPointer becomes null if the window is destroyed elsewhere, so the later delete cannot
    // run twice on the same object.
    QPointer<ManageConnectionsWindow> window = ManageConnectionsWindow::create(&owner_, &model, nullptr);
    window->show();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Manage FTP / SFTP Connections"));
    EXPECT_EQ(button(window, "AddButton"), nullptr);
    EXPECT_EQ(window->width(), 520);
    EXPECT_EQ(window->minimumWidth(), 480);
    QB_WAIT_TRUE(window->focusWidget() == window->list(), 30000);
    EXPECT_EQ(window->list()->count(), 3);
    EXPECT_EQ(window->list()->currentRow(), 0);

    // Row 2 is the last of three. Once it is deleted only rows 0 and 1 remain, so the selection
    // must land on 1.
    window->list()->setCurrentRow(2);
    button(window, "DeleteButton")->click();
    MessageWindow* question = nullptr;
    QB_WAIT_TRUE((question = visibleChild<MessageWindow>(window)) != nullptr, 30000);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Delete Connection"));
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("MessageText"))->text(),
              QStringLiteral("Delete connection 'three'?"));
    EXPECT_EQ(question->icon(), MessageIcon::Warning);
    // The first button is the one that confirms; the model shrinks only after the answer has been
    // processed, hence the wait.
    question->buttons().first()->click();
    QB_WAIT_EQ(model.connections().size(), qsizetype(2), 30000);
    EXPECT_EQ(window->list()->currentRow(), 1);
    EXPECT_EQ(model.statusKey(), std::optional<QString>(QStringLiteral("status.ftp_connection_deleted")));

    QListWidget* list = window->list();
    list->setCurrentRow(0);
    // Emits the list's own signal instead of simulating two mouse clicks, so the test does not
    // depend on item geometry or double-click timing.
    Q_EMIT list->itemDoubleClicked(list->item(0));
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(model.connectionToOpen().has_value());
    EXPECT_EQ(model.connectionToOpen()->name, QStringLiteral("one"));
    delete window;

    // Nothing left: nothing selected, only Close can act, and it has the focus.
    ManageConnectionsViewModel empty({});
    window = ManageConnectionsWindow::create(&owner_, &empty, nullptr);
    window->show();
    for (const char* name : {"ConnectButton", "EditButton", "DeleteButton"})
        EXPECT_FALSE(button(window, name)->isEnabled()) << name;
    QB_WAIT_TRUE(window->focusWidget() == button(window, "CloseButton"), 30000);
    delete window;
    // Owner and model are both required, while the null third argument is accepted by the calls
    // above.
    EXPECT_THROW(ManageConnectionsWindow::create(nullptr, &model, nullptr), ArgumentNullException);
    EXPECT_THROW(ManageConnectionsWindow::create(&owner_, nullptr, nullptr), ArgumentNullException);
}

TEST_F(ManageConnectionsWindowTest,
       AnotherConnectionsNameIsRefusedAndTheConnectDialogReopensWithTheEnteredValues) {
    ManageConnectionsViewModel model({connection("lab"), connection("Other")});
    QPointer<ManageConnectionsWindow> window = ManageConnectionsWindow::create(&owner_, &model, nullptr);
    window->show();
    button(window, "EditButton")->click();
    ConnectWindow* dialog = nullptr;
    QB_WAIT_TRUE((dialog = visibleChild<ConnectWindow>(window)) != nullptr, 30000);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("NameBox"));
    EXPECT_EQ(name->text(), QStringLiteral("lab"));
    name->clear();
    // The spaces and changed case check how names are compared: " oTHER " is trimmed to "oTHER"
    // and then clashes with "Other" regardless of case.
    QTest::keyClicks(name, QStringLiteral(" oTHER "));
    dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();

    MessageWindow* box = nullptr;
    QB_WAIT_TRUE((box = visibleChild<MessageWindow>(window)) != nullptr, 30000);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Connection already exists"));
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("MessageText"))->text(),
              QStringLiteral("A connection named 'oTHER' already exists. Choose a different name."));
    EXPECT_EQ(box->icon(), MessageIcon::Critical);
    box->buttons().first()->click();

    ConnectWindow* again = nullptr;
    QB_WAIT_TRUE((again = visibleChild<ConnectWindow>(window)) != nullptr, 30000);
    name = again->findChild<QLineEdit*>(QStringLiteral("NameBox"));
    // The reopened dialog carries the rejected entry in its trimmed form, not the stored name
    // "lab", so the user can correct it.
    EXPECT_EQ(name->text(), QStringLiteral("oTHER"));
    name->clear();
    // "LAB" matches "lab" apart from case, but that is the connection being edited, so it does not
    // count as a duplicate and the rename goes through.
    QTest::keyClicks(name, QStringLiteral("LAB"));
    again->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
    QB_WAIT_EQ(model.connections().first().name, QStringLiteral("LAB"), 30000);
    EXPECT_EQ(model.items().first(), QStringLiteral("LAB [FTP] (h.example:21)"));
    EXPECT_EQ(window->list()->currentRow(), 0);
    EXPECT_EQ(model.statusKey(), std::optional<QString>(QStringLiteral("status.ftp_connection_updated")));
    QB_WAIT_TRUE(window->focusWidget() == window->list(), 30000);
    delete window;
}

} // namespace
} // namespace qb
