/*
 * Runs the saved-connection operations of the connection controller against a real settings file
 * in a temporary directory and an in-memory credential store. A scripted dialog object plays the
 * user: tests queue its answers, start an operation, then check what the dialogs were given, the
 * settings in memory, the bytes on disk and the stored passwords. The fixture's `create` has to
 * run first in each test, since it writes the starting connections, loads them back and builds the
 * view model that supplies the controller. Operations that go on to connect are run through a
 * helper that also closes the connecting window once it shows its error.
 */
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ConnectionController.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/PanelCategories.h"
#include "app/viewmodels/ConnectingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/ManageConnectionsViewModel.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The connection seam as a script: connect-dialog answers and category names in order,
// and what the manager window would do to its model.
class ScriptedSavedDialogs final : public IConnectionDialogs {
public:
    // Answers are used up from the front. Once the queue is empty the dialog behaves as cancelled,
    // so a test that scripts too few answers ends the operation instead of hanging.
    std::deque<std::optional<FtpConnectionInfo>> connectAnswers;
    // What each opening of the dialog was prefilled with, recorded even when no answer is left, so
    // its size is the number of openings.
    QList<std::optional<FtpConnectionInfo>> connectShown;
    std::deque<std::optional<QString>> names;
    QList<std::optional<QString>> nameCurrents;
    // Stands in for the manager window while it is open; left empty, the window closes at once.
    // The captures of a coroutine lambda live in this function object, so it must not be
    // reassigned while its task runs.
    std::function<qb::Task<void>(ManageConnectionsViewModel*)> manage;
    QList<std::shared_ptr<ConnectingViewModel>> connecting;
    void showConnecting(const std::shared_ptr<ConnectingViewModel>& model) override {
        connecting.append(model);
    }
    qb::Task<bool> askOverConnectingAsync(ConnectingViewModel*, QString, QString, MessageIcon) override {
        co_return false;
    }
    void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>&) override {}
    qb::Task<std::optional<FtpConnectionInfo>>
    showConnectDialogAsync(std::optional<FtpConnectionInfo> c) override {
        connectShown.append(c);
        if (connectAnswers.empty())
            co_return std::nullopt;
        // Copied out first, because `front` returns a reference that `pop_front` invalidates.
        std::optional<FtpConnectionInfo> answer = connectAnswers.front();
        connectAnswers.pop_front();
        co_return answer;
    }
    qb::Task<void> showManageConnectionsAsync(ManageConnectionsViewModel* model) override {
        if (manage) {
            auto running = manage(model);
            co_await std::move(running);
        }
    }
    // Trims the scripted names and tries them in turn until one is acceptable. With the categories
    // Home and Work and the names " work " and "Lab", "work" is refused and recorded, then "Lab"
    // is returned. The current name is recorded once for each prompt, not for each retry.
    qb::Task<std::optional<QString>> askCategoryNameAsync(QString, QStringList categories,
                                                             std::optional<QString> current) override {
        nameCurrents.append(current);
        // The prompt's own rule: a duplicate asks again, here the next scripted name.
        while (!names.empty()) {
            std::optional<QString> answer = names.front();
            names.pop_front();
            // A null or blank name means cancel; names queued behind it stay for the next prompt.
            if (!answer || answer->trimmed().isEmpty())
                co_return std::nullopt;
            if (!PanelCategories::isDuplicate(categories, answer->trimmed(), current))
                co_return answer->trimmed();
            duplicates.append(answer->trimmed());
        }
        co_return std::nullopt;
    }
    // The refused names after trimming, in the order they were tried.
    QStringList duplicates;
};

// Builds a connection whose connect attempt fails quickly. Without a password argument the loaded
// flag keeps its default, while an empty string would still mark the password as loaded.
FtpConnectionInfo connection(const char* name, const char* category = "", const char* password = nullptr) {
    FtpConnectionInfo info;
    info.name = QString::fromUtf8(name);
    // Nothing listens on port 1 of the loopback: a connect is refused at once.
    info.host = QStringLiteral("127.0.0.1");
    info.port = 1;
    info.username = QStringLiteral("u");
    info.category = QString::fromUtf8(category);
    if (password) {
        info.password = QString::fromUtf8(password);
        info.passwordLoaded = true;
    }
    return info;
}

// Flattens connections to "name|category" in list order, so one comparison covers names,
// categories and positions. A connection without a category reads "a|".
QStringList names(const QList<FtpConnectionInfo>& connections) {
    QStringList out;
    for (const FtpConnectionInfo& c : connections)
        out.append(c.name + QLatin1Char('|') + c.category);
    return out;
}

class SavedConnectionsControllerTest : public ::testing::Test {
protected:
    // Prepares only the store and the credential store. The view model is left to `create`,
    // because each test starts from different connections.
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        store_ = std::make_unique<SettingsStore>(root_.filePath(QStringLiteral("config")));
        keyring_ = std::make_shared<MemoryCredentialStore>();
    }

    // Saves the given connections and loads them again, so the view model starts from what the
    // store makes of them on reading, such as categories completed from those in use. It can be
    // called again within a test: the file is rewritten and the view model replaced, while the
    // dialog records carry over.
    void create(QList<FtpConnectionInfo> connections, QStringList categories = {}) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.panels.leftPath = root_.path();
        settings.panels.rightPath = root_.path();
        settings.connections = std::move(connections);
        settings.connectionCategories = std::move(categories);
        ASSERT_TRUE(store_->saveConnections(settings, std::nullopt).has_value());
        Settings loaded = store_->load();
        // Set again on the loaded settings, because the status texts are compared in English.
        loaded.general.language = QStringLiteral("en");
        vm_ = std::make_unique<MainWindowViewModel>(std::move(loaded), store_.get(), scheduler_,
                                                    std::make_shared<LocalFileSystem>(), root_.path());
        test::runTask(vm_->parts().startup->restoreAsync());
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        // Must follow the creation of the view model, and is fetched anew on each call since the
        // previous pointer belongs to the replaced view model.
        controller_ = vm_->parts().remotes->attach(&saved_, keyring_);
    }

    // Runs an operation that may connect: a connecting window left on its error is
    // closed with its OK button, as the user would.
    template <typename T> void runConnecting(qb::Task<T> task) {
        // Set by the wrapper below once the task has ended. The loop has no time limit, so a task
        // that never finishes keeps the test running.
        bool done = false;
        // The lambda is kept in a named variable because the coroutine reaches its captures
        // through it after every suspension; a temporary would be gone by then.
        auto body = [&]() -> qb::Task<void> {
            co_await std::move(task);
            done = true;
        };
        auto running = body();
        while (!done) {
            // Network events and resumed coroutines are delivered here. Each pass takes events for
            // up to 10 ms and then looks for windows to close.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Windows that are still connecting are left alone, so the attempt runs to its own
            // failure and is not turned into a cancellation. Closed ones are skipped because the
            // list keeps each window ever shown.
            for (const auto& model : saved_.connecting)
                if (model->isCloseMode() && !model->isClosed())
                    model->requestCancel();
        }
    }

    // The raw bytes, for checking that a refused operation left the file as it was. A file that
    // cannot be opened gives an empty array.
    QByteArray settingsFile() const {
        QFile file(store_->settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Looks a password up by connection name under the service name the controller uses; no entry
    // gives an empty optional.
    std::optional<QString> stored(const char* name) const {
        return keyring_->getPassword(QStringLiteral("QuillBarrow FTP"), QString::fromUtf8(name), {});
    }

    // Declared first, so English is in force before the other members are built and until they are
    // gone.
    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    std::unique_ptr<SettingsStore> store_;
    std::shared_ptr<MemoryCredentialStore> keyring_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    ScriptedSavedDialogs saved_;
    // Holds plain pointers to the store and the dialogs above, so it is declared after them and
    // destroyed before them.
    std::unique_ptr<MainWindowViewModel> vm_;
    // Not owned; valid only as long as the current view model.
    ConnectionController* controller_ = nullptr;
};

TEST_F(SavedConnectionsControllerTest, ANewConnectionUnderASavedNameIsReplacedOnlyAfterYes) {
    create({connection("lab"), connection("other")});
    FtpConnectionInfo again = connection("lab", "", "pw-new");
    again.host = QStringLiteral("127.0.0.2");
    // No: the dialog opens again with what was entered; then cancelled: nothing changes.
    saved_.connectAnswers = {again, std::nullopt};
    // In the scripted message boxes 1 is No and 0 is Yes.
    dialogs_.answers = {1};
    const QByteArray before = settingsFile();
    test::runTask(controller_->newConnectionAsync(QStringLiteral("")));
    ASSERT_EQ(saved_.connectShown.size(), 2);
    // The second opening is prefilled with the refused entry, not with the saved connection of
    // that name, so nothing typed is lost.
    EXPECT_EQ(saved_.connectShown[1]->host, QStringLiteral("127.0.0.2"));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_TRUE(dialogs_.messages[0].text.contains(QStringLiteral("lab")));
    EXPECT_EQ(settingsFile(), before);

    // Yes: replaced in place; the same name in other case is a second entry. The new
    // connection is connected at once (unreachable here: the attempt fails).
    saved_.connectAnswers = {again};
    dialogs_.answers = {0, 0};
    runConnecting(controller_->newConnectionAsync(QStringLiteral("")));
    EXPECT_EQ(saved_.connecting.size(), 1);
    // Replacing keeps the position: "lab" is still first and no third entry appears.
    EXPECT_EQ(names(vm_->settings().connections), (QStringList{"lab|", "other|"}));
    EXPECT_EQ(vm_->settings().connections[0].host, QStringLiteral("127.0.0.2"));
    // The password goes to the credential store under the connection's name and must not appear
    // anywhere in the settings file.
    EXPECT_EQ(stored("lab"), std::optional<QString>(QStringLiteral("pw-new")));
    EXPECT_FALSE(settingsFile().contains("pw-new"));
}

TEST_F(SavedConnectionsControllerTest, TheSameNameInOtherCaseIsASecondEntryInTheShownCategory) {
    create({connection("lab")}, {QStringLiteral("Work")});
    saved_.connectAnswers = {connection("LAB", "Work")};
    runConnecting(controller_->newConnectionAsync(QStringLiteral("Work")));
    // The dialog opens once, already carrying the category that was showing when the command was
    // given.
    ASSERT_EQ(saved_.connectShown.size(), 1);
    ASSERT_TRUE(saved_.connectShown[0].has_value());
    EXPECT_EQ(saved_.connectShown[0]->category, QStringLiteral("Work"));
    // The failed connect may bring a message of its own, so the check only rules out the replace
    // question as the first one.
    EXPECT_TRUE(dialogs_.messages.isEmpty() ||
                dialogs_.messages.first().title !=
                    Loc::tr(QStringLiteral("dialog.replace_connection.title")));
    EXPECT_EQ(names(vm_->settings().connections), (QStringList{"lab|", "LAB|Work"}));
}

TEST_F(SavedConnectionsControllerTest, CategoriesAreAddedRefusedRenamedMovedAndDeleted) {
    // "work " differs from "Work" in case and by a trailing blank, yet counts as the same
    // category. Connection d has none and so adds nothing to the list.
    create({connection("a", "Work"), connection("b", "work "), connection("c", "Work"), connection("d"),
            connection("e", "Home")},
           {QStringLiteral("Home")});
    // "Work" is in use, so it is listed after Home when read.
    EXPECT_EQ(vm_->settings().connectionCategories, (QStringList{"Home", "Work"}));
    // The first name is trimmed to "work" and clashes with the listed "Work", so the prompt goes
    // on to "Lab".
    saved_.names = {QStringLiteral(" work "), QStringLiteral("Lab")};
    const std::optional<QString> added = test::runTask(controller_->addCategoryAsync());
    EXPECT_EQ(added, std::optional<QString>(QStringLiteral("Lab")));
    EXPECT_EQ(saved_.duplicates, QStringList{QStringLiteral("work")});
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Category 'Lab' added"));
    // A new category goes to the end; the list is not sorted.
    EXPECT_EQ(vm_->settings().connectionCategories, (QStringList{"Home", "Work", "Lab"}));

    // Moving: into Lab; into the category it is in (any case) is nothing.
    EXPECT_TRUE(test::runTask(controller_->moveToCategoryAsync(3, QStringLiteral("lab"))));
    // The connection takes the spelling of the list, "Lab", although the call asked for "lab".
    EXPECT_EQ(vm_->settings().connections[3].category, QStringLiteral("Lab"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Moved 'd' to category 'Lab'"));
    const QByteArray before = settingsFile();
    EXPECT_FALSE(test::runTask(controller_->moveToCategoryAsync(3, QStringLiteral("LAB"))));
    // Index 9 is past the five connections: refused without a write.
    EXPECT_FALSE(test::runTask(controller_->moveToCategoryAsync(9, QStringLiteral("Lab"))));
    EXPECT_EQ(settingsFile(), before);
    // An empty name takes the connection out of its category, which is a change and so returns
    // true.
    EXPECT_TRUE(test::runTask(controller_->moveToCategoryAsync(3, QStringLiteral(""))));
    EXPECT_EQ(vm_->settings().connections[3].category, QString());

    // Renaming to its own text writes nothing; to another case writes.
    const QByteArray unchanged = settingsFile();
    saved_.names = {QStringLiteral("Lab")};
    // An empty result means that nothing was renamed, whether the prompt was cancelled or, as
    // here, the name came back the same.
    EXPECT_FALSE(test::runTask(controller_->renameCategoryAsync(QStringLiteral("Lab"))).has_value());
    EXPECT_EQ(settingsFile(), unchanged);
    // The category is found by "lab" whatever its case, and "LAB" is not refused as a duplicate
    // because it only clashes with the name being changed.
    saved_.names = {QStringLiteral("LAB")};
    EXPECT_EQ(test::runTask(controller_->renameCategoryAsync(QStringLiteral("lab"))),
              std::optional<QString>(QStringLiteral("LAB")));
    EXPECT_EQ(vm_->settings().connectionCategories, (QStringList{"Home", "Work", "LAB"}));
    EXPECT_TRUE(settingsFile().contains("LAB"));

    // Deleting Work with three connections asks with the count; No keeps all.
    dialogs_.messages.clear();
    dialogs_.answers = {1};
    EXPECT_FALSE(test::runTask(controller_->deleteCategoryAsync(QStringLiteral("Work"))));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    // The three are a, b and c: b counts in spite of its spelling "work ", and d was moved out
    // before.
    EXPECT_TRUE(dialogs_.messages[0].text.contains(QStringLiteral("(3)")))
        << dialogs_.messages[0].text.toStdString();
    dialogs_.answers = {0};
    EXPECT_TRUE(test::runTask(controller_->deleteCategoryAsync(QStringLiteral("Work"))));
    EXPECT_EQ(vm_->settings().connectionCategories, (QStringList{"Home", "LAB"}));
    // Deleting a category keeps its connections and only clears their category; e stays in Home.
    EXPECT_EQ(names(vm_->settings().connections), (QStringList{"a|", "b|", "c|", "d|", "e|Home"}));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Category 'Work' deleted"));
    // Read back from disk, so the deletion is shown to be saved and not just changed in memory.
    const Settings reread = store_->load();
    EXPECT_EQ(reread.connectionCategories, (QStringList{"Home", "LAB"}));
}

TEST_F(SavedConnectionsControllerTest, EditRefusesAnotherConnectionsNameAndMovesThePassword) {
    create({connection("lab"), connection("other")});
    // Placed straight into the credential store, since the saved connection carries no password;
    // the editor has to fetch it from there.
    keyring_->setPassword(QStringLiteral("QuillBarrow FTP"), QStringLiteral("lab"), QStringLiteral("pw"), {});
    // When editing, blanks and case are ignored in the comparison, so " OTHER " clashes with
    // "other". That is stricter than for a new connection, where another case makes a second
    // entry.
    FtpConnectionInfo clash = connection(" OTHER ");
    // What the dialog gives back: the loaded password with the new name.
    FtpConnectionInfo renamed = connection("lab2", "", "pw");
    saved_.connectAnswers = {clash, renamed};
    test::runTask(controller_->editSavedConnectionAsync(0));
    ASSERT_EQ(saved_.connectShown.size(), 2);
    // The editor saw the stored password loaded, and again what was entered.
    EXPECT_TRUE(saved_.connectShown[0]->passwordLoaded);
    EXPECT_EQ(saved_.connectShown[0]->password, QStringLiteral("pw"));
    // The refused name comes back exactly as typed, blanks included.
    EXPECT_EQ(saved_.connectShown[1]->name, QStringLiteral(" OTHER "));
    ASSERT_FALSE(dialogs_.messages.isEmpty());
    EXPECT_EQ(dialogs_.messages[0].title, Loc::tr(QStringLiteral("error.connection_name_exists")));
    QStringList edited = names(vm_->settings().connections);
    // Sorted because the position of an edited connection is not part of what is checked here.
    edited.sort();
    EXPECT_EQ(edited, (QStringList{"lab2|", "other|"}));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Connection updated"));
    // Passwords are stored by connection name, so a rename has to write the new entry and remove
    // the old one.
    EXPECT_FALSE(stored("lab").has_value());
    EXPECT_EQ(stored("lab2"), std::optional<QString>(QStringLiteral("pw")));

    // Delete: No leaves the file byte for byte; Yes removes it and its password.
    const QByteArray before = settingsFile();
    // Looked up by name, because the order after the edit is left open above.
    const int lab2 = names(vm_->settings().connections).indexOf(QStringLiteral("lab2|"));
    dialogs_.answers = {1};
    test::runTask(controller_->deleteSavedConnectionAsync(lab2));
    EXPECT_EQ(settingsFile(), before);
    dialogs_.answers = {0};
    test::runTask(controller_->deleteSavedConnectionAsync(lab2));
    EXPECT_EQ(names(vm_->settings().connections), QStringList{"other|"});
    EXPECT_FALSE(stored("lab2").has_value());
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Connection deleted"));
}

TEST_F(SavedConnectionsControllerTest, TheManagerSavesEarlierEditsBeforeItConnects) {
    // With no saved connections the user gets an information message, and the manager window is
    // not needed.
    create({});
    test::runTask(controller_->manageConnectionsAsync());
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Information);

    // This second call replaces the view model, so the controller used below is a new one.
    create({connection("one"), connection("two"), connection("three")});
    saved_.manage = [](ManageConnectionsViewModel* model) -> qb::Task<void> {
        EXPECT_EQ(model->items().size(), 3);
        EXPECT_EQ(model->selectedIndex(), 0);
        // Deleting the last row, index 2, moves the selection to the new last row, index 1, so the
        // connect that follows goes to "two".
        model->setSelectedIndex(2);
        model->deleteSelected();
        EXPECT_EQ(model->selectedIndex(), 1);
        model->connectSelected();
        co_return;
    };
    runConnecting(controller_->manageConnectionsAsync());
    // One attempt was made. It fails, yet the deletion of "three" must be both in memory and on
    // disk.
    EXPECT_EQ(saved_.connecting.size(), 1);
    EXPECT_EQ(names(vm_->settings().connections), (QStringList{"one|", "two|"}));
    EXPECT_EQ(names(store_->load().connections), (QStringList{"one|", "two|"}));
}

TEST_F(SavedConnectionsControllerTest, TheListsKeysReachTheController) {
    create({connection("a", "Work"), connection("b")}, {QStringLiteral("Work")});
    FilePanelViewModel* panel = vm_->leftPanel();
    vm_->parts().savedItems->showPanelContent(panel, PanelContent::Connections);
    // F7 at the top level: the new category, the cursor on it.
    saved_.names = {QStringLiteral("New")};
    // Goes through the window's key handling instead of calling the controller, to show that the
    // two are joined up.
    vm_->onFunctionKey(7);
    // The key starts a task and returns before it is finished, so the result can only be checked
    // after waiting.
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    ASSERT_TRUE(panel->items()->itemUnderCursor().has_value());
    EXPECT_EQ(panel->items()->itemUnderCursor()->name, QStringLiteral("New"));
    // A drop of b on Work moves it.
    const int rowB = int(panel->items()->rows().size()) - 1;
    ASSERT_TRUE(panel->items()->drop(rowB, 0));
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    EXPECT_EQ(vm_->settings().connections[1].category, QStringLiteral("Work"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Moved 'b' to category 'Work'"));
}

} // namespace
} // namespace qb
