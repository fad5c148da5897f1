// The terminal controller over a real window view model and settings file, with a stand-in
// terminal emulator first on PATH that records its arguments (and the settings file as
// it was at that moment) and ends at once: no terminal or ssh process is ever left.
#include "app/controllers/TerminalController.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/StartupRestore.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/ITerminalDialogs.h"
#include "app/controllers/PanelCategories.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/TerminalManageViewModel.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/platform/TerminalLauncher.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qb {
namespace {

// Stands in for the terminal windows. Each prompt takes its reply from the front of a queue and
// records what it was opened with. An empty queue answers as Cancel, so a flow that asks more
// often than the test scripted ends instead of hanging.
class ScriptedTerminalDialogs final : public ITerminalDialogs {
public:
    // Used up front to back, one per dialog. An entry of nullopt is a scripted Cancel, and calls
    // that find the queue empty are still recorded in shown.
    std::deque<std::optional<TerminalConnectionInfo>> answers;
    QList<std::optional<TerminalConnectionInfo>> shown;
    std::deque<std::optional<QString>> names;
    QList<std::optional<QString>> nameCurrents;
    // Plays the user inside the manager. The window counts as open until this coroutine ends, so
    // its checks run while the controller is still waiting. Left unset, the manager closes at
    // once.
    std::function<qb::Task<void>(TerminalManageViewModel*)> manage;
    int manageShown = 0;

    qb::Task<std::optional<TerminalConnectionInfo>>
    showTerminalConnectionAsync(std::optional<TerminalConnectionInfo> connection) override {
        shown.append(connection);
        if (answers.empty())
            co_return std::nullopt;
        std::optional<TerminalConnectionInfo> answer = answers.front();
        answers.pop_front();
        co_return answer;
    }
    qb::Task<void> showManageTerminalsAsync(TerminalManageViewModel* model) override {
        ++manageShown;
        if (manage) {
            auto running = manage(model);
            co_await std::move(running);
        }
    }
    // The prompt's own rule: a name already listed asks again (here: the next name).
    qb::Task<std::optional<QString>> askCategoryNameAsync(QString, QStringList categories,
                                                             std::optional<QString> current) override {
        // Recorded once per prompt, not once per name tried, so the last entry is the name the
        // latest prompt was opened with.
        nameCurrents.append(current);
        while (!names.empty()) {
            std::optional<QString> answer = names.front();
            names.pop_front();
            // Cancel and a blank name both end the prompt here; names queued behind them stay for
            // the next prompt.
            if (!answer || answer->trimmed().isEmpty())
                co_return std::nullopt;
            // Passing current lets a category keep its own name in another letter case, which the
            // rename from "Servers" to "SERVERS" relies on. A refused name is already off the
            // queue, so the loop goes on with the next one.
            if (!PanelCategories::isDuplicate(categories, answer->trimmed(), current))
                co_return answer->trimmed();
        }
        co_return std::nullopt;
    }
};

// Builds a saved terminal whose port, user, host and key path match what sshArguments() expects.
// The key path holds both a tilde and a blank on purpose: the tilde must be expanded and the blank
// must not split the argument.
TerminalConnectionInfo terminal(const char* name, const char* category = "") {
    TerminalConnectionInfo info;
    info.name = QString::fromUtf8(name);
    info.host = QStringLiteral("127.0.0.1");
    info.port = 2222;
    info.username = QStringLiteral("qbsftp");
    info.sshKeyPath = QStringLiteral("~/my keys/id");
    info.category = QString::fromUtf8(category);
    return info;
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns false when the file cannot be opened or the write comes up short. The file is closed
// before it is made executable, so a script is complete on disk and no longer open for writing
// when something runs it.
bool writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

class TerminalControllerTest : public ::testing::Test {
protected:
    // Members are constructed in the order they are declared, so this one brings the application
    // up before the Qt objects, the window and the doubles below it. It has to stay the first
    // member.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        for (const char* folder : {"bin", "home", "launches", "config", "files"})
            ASSERT_TRUE(QDir(root_.path()).mkpath(QString::fromLatin1(folder)));
        const QByteArray launches = path("launches").toUtf8();
        // The script writes each argument followed by a NUL, so blanks and newlines inside one
        // survive. It writes to a hidden .args-PID file, copies the settings, and only then
        // renames the first file to args-PID. Once launches() can see a launch, its argument list
        // is therefore complete and the settings copy has been attempted. The $$ stands outside
        // the single quotes so that the shell replaces it with the process id.
        ASSERT_TRUE(writeFile(path("bin/x-terminal-emulator"),
                              "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                  launches +
                                  "/.args-'$$\n"
                                  "/bin/cp '" +
                                  path("config/settings.toml").toUtf8() + "' '" + launches +
                                  "/settings-'$$\n"
                                  "/bin/mv '" +
                                  launches + "/.args-'$$ '" + launches + "/args-'$$\n",
                              true));
        // Found, never run: the stand-in terminal does not start it.
        ASSERT_TRUE(writeFile(path("bin/ssh"), "#!/bin/sh\nexit 1\n", true));
        environment_.set("PATH", path("bin").toUtf8());
        environment_.set("HOME", path("home").toUtf8());
        store_ = std::make_unique<SettingsStore>(path("config"));
    }

    // Every path in the fixture hangs off the temporary root, which is removed together with the
    // fixture.
    QString path(const char* relative) const { return root_.filePath(QString::fromUtf8(relative)); }
    QString settingsPath() const { return path("config/settings.toml"); }

    // Builds the window from whatever settings file is on disk, so a test may write that file by
    // hand first. Language and panel folders are overridden in memory, because the expected
    // messages are English and the panels need a folder that exists. The transfer seam must be
    // attached before the terminals, since attachTerminals() throws without it.
    void createFromFile() {
        Settings loaded = store_->load();
        loaded.general.language = QStringLiteral("en");
        loaded.panels.leftPath = path("files");
        loaded.panels.rightPath = path("files");
        vm_ = std::make_unique<MainWindowViewModel>(std::move(loaded), store_.get(), scheduler_,
                                                    std::make_shared<LocalFileSystem>(), root_.path());
        test::runTask(vm_->parts().startup->restoreAsync());
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        controller_ = vm_->parts().controllers->attachTerminals(&terminals_);
    }

    // Saves the terminals and categories to the file first and then loads them back, so the window
    // starts with values that went through the real store and the file exists before the first
    // launch copies it.
    void create(QList<TerminalConnectionInfo> terminals, QStringList categories = {}) {
        Settings settings = Settings::defaults();
        settings.terminals = std::move(terminals);
        settings.terminalCategories = std::move(categories);
        store_->saveSections(settings, {QStringLiteral("terminals")});
        createFromFile();
    }

    // Every recorded launch: the emulator's arguments, in the order they were made.
    QList<QStringList> launches() const {
        QList<QStringList> out;
        // Sorting by time puts the newest first; Reversed turns that into oldest first. The
        // pattern does not match the hidden .args- files still being written.
        const QFileInfoList files =
            QDir(path("launches"))
                .entryInfoList({QStringLiteral("args-*")}, QDir::Files, QDir::Time | QDir::Reversed);
        for (const QFileInfo& file : files) {
            QStringList arguments;
            for (const QByteArray& part : readFile(file.filePath()).split('\0'))
                arguments.append(QString::fromUtf8(part));
            // Each argument ends with a NUL, so the split leaves one empty piece at the end: "-e",
            // NUL, "ssh", NUL gives "-e", "ssh" and "". A launch without arguments leaves an empty
            // file, which ends up as an empty list.
            arguments.removeLast();
            out.append(arguments);
        }
        return out;
    }
    // Newest first here, so the first file belongs to the latest launch. Wait for launches() to
    // show that launch before calling this; with no copy there, the result is empty.
    QByteArray settingsAtLastLaunch() const {
        const QFileInfoList files =
            QDir(path("launches")).entryInfoList({QStringLiteral("settings-*")}, QDir::Files, QDir::Time);
        return files.isEmpty() ? QByteArray() : readFile(files.first().filePath());
    }
    // The whole command line the emulator should receive: its own -e option, then the client and
    // its arguments. The key path is the expanded form of "~/my keys/id" under the HOME set in
    // SetUp(), kept as one argument.
    QStringList sshArguments(const QString& port = QStringLiteral("2222")) const {
        return {QStringLiteral("-e"),
                QStringLiteral("ssh"),
                QStringLiteral("-i"),
                path("home/my keys/id"),
                QStringLiteral("-p"),
                port,
                QStringLiteral("qbsftp@127.0.0.1")};
    }
    // Gives each terminal as "name|category" in saved order, so one comparison covers names,
    // categories and order. A terminal in the main list ends with the bar, as in "lab|".
    QStringList names() const {
        QStringList out;
        for (const TerminalConnectionInfo& t : vm_->settings().terminals)
            out.append(t.name + QLatin1Char('|') + t.category);
        return out;
    }
    // Tells whether the settings were written again: a save replaces the file, which changes its
    // inode even when the content would be the same. Returns 0 if the file cannot be examined.
    ino_t settingsInode() const {
        struct stat status {};
        return ::stat(QFile::encodeName(settingsPath()).constData(), &status) == 0 ? status.st_ino : 0;
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    test::ScopedEnvironment environment_;
    std::unique_ptr<SettingsStore> store_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    ScriptedTerminalDialogs terminals_;
    // Holds plain pointers to the store and both dialog doubles, so it is declared after them and
    // is destroyed before them.
    std::unique_ptr<MainWindowViewModel> vm_;
    // Not owned: it comes from the window's attachTerminals() and is set again whenever
    // createFromFile() builds a window.
    TerminalController* controller_ = nullptr;
};

TEST_F(TerminalControllerTest, ASavedTerminalStartsTheEmulatorWithTheClientsArgumentsUnchanged) {
    create({terminal("lab")});
    test::runTask(controller_->openSavedConnectionAsync(0));
    // The emulator is a process of its own, so its record can appear after the controller's task
    // has ended; the test has to poll for it.
    QB_WAIT_EQ(launches().size(), qsizetype(1), 10000);
    // The key path with its blank is one argument after the emulator's own option.
    EXPECT_EQ(launches().first(), sshArguments());
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Launched SSH terminal: lab"));
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    // An index equal to the list's length does nothing.
    test::runTask(controller_->openSavedConnectionAsync(1));
    // A negative index is ignored in the same way, without a message.
    test::runTask(controller_->openSavedConnectionAsync(-1));
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(TerminalControllerTest, UnsafeHostsAndUsersFromTheSettingsFileStartNothing) {
    // The file is written by hand instead of through create(), so these values arrive exactly as a
    // user's edited settings would bring them.
    QByteArray toml = "[general]\nlanguage = \"en\"\n\n[terminals]\n";
    // Each entry spoils one field and keeps the other valid, so a refusal can be traced to that
    // field. The cases cover blanks, shell characters, a second @ and a leading dash, which a
    // client could read as an option.
    const struct {
        const char* host;
        const char* user;
    } unsafe[] = {{"a b", "qbsftp"}, {"a;b", "qbsftp"},   {"-Elog", "qbsftp"}, {"$(id)", "qbsftp"},
                  {"u@h", "qbsftp"}, {"127.0.0.1", "-x"}, {"127.0.0.1", "a b"}};
    // Host and user stand in single quotes, which TOML takes literally, so $(id) and the rest need
    // no escaping.
    for (const auto& c : unsafe)
        toml += QByteArray("[[terminals.saved]]\nname = \"bad\"\nhost = '") + c.host +
                "'\nport = 22\nusername = '" + c.user + "'\nprotocol = \"ssh\"\n\n";
    toml += "[[terminals.saved]]\nname = \"good\"\nhost = \"127.0.0.1\"\nport = 2222\nusername = \"qbsftp\"\n"
            "protocol = \"ssh\"\nssh_key_path = \"~/my keys/id\"\n";
    ASSERT_TRUE(writeFile(settingsPath(), toml));
    createFromFile();
    const int count = int(std::size(unsafe));
    // All seven bad entries and the good one survive loading, so the refusal happens on opening
    // and the good terminal sits at index 7.
    ASSERT_EQ(vm_->settings().terminals.size(), count + 1);
    for (int i = 0; i < count; ++i)
        test::runTask(controller_->openSavedConnectionAsync(i));
    ASSERT_EQ(dialogs_.messages.size(), count);
    for (const test::ShownMessage& message : dialogs_.messages) {
        EXPECT_EQ(message.title, QStringLiteral("Terminal Error"));
        EXPECT_EQ(message.text, QStringLiteral("The host or username contains unsupported characters."));
        EXPECT_EQ(message.icon, MessageIcon::Warning);
    }
    // The safe one starts afterwards: it is the only launch ever recorded.
    test::runTask(controller_->openSavedConnectionAsync(count));
    QB_WAIT_EQ(launches().size(), qsizetype(1), 10000);
    EXPECT_EQ(launches().first(), sshArguments());
    // Launches show up late, so the test waits a little longer before it concludes that none of
    // the refused terminals started anything.
    QTest::qWait(200);
    EXPECT_EQ(launches().size(), 1);
}

TEST_F(TerminalControllerTest, AMissingClientOrEmulatorIsExplainedAndNothingIsSaved) {
    // The bin folder has an ssh but no telnet, so this terminal fails at the search for its
    // client, before an emulator matters.
    TerminalConnectionInfo telnet;
    telnet.name = QStringLiteral("router");
    telnet.host = QStringLiteral("10.0.0.1");
    telnet.port = 23;
    telnet.protocol = TerminalProtocol::Telnet;
    create({telnet, terminal("lab")});
    // Taken before both failures and compared byte for byte at the end, so any save in between
    // would show.
    const QByteArray before = readFile(settingsPath());
    test::runTask(controller_->openSavedConnectionAsync(0));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].text,
              QStringLiteral("Could not find the 'telnet' program required for Telnet."));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);

    // No terminal program at all: the launch failure, as an error.
    test::ScopedEnvironment noEmulator("PATH", path("launches").toUtf8() + ":" + path("home").toUtf8());
    // An ssh goes into a folder on the new PATH, so the client is found and the failure can only
    // come from the missing emulator.
    ASSERT_TRUE(writeFile(path("home/ssh"), "#!/bin/sh\nexit 1\n", true));
    test::runTask(controller_->openSavedConnectionAsync(1));
    ASSERT_EQ(dialogs_.messages.size(), 2);
    EXPECT_EQ(dialogs_.messages[1].text, QStringLiteral("Could not open a terminal window for 'lab'."));
    EXPECT_EQ(dialogs_.messages[1].icon, MessageIcon::Critical);
    EXPECT_EQ(readFile(settingsPath()), before);
    EXPECT_TRUE(launches().isEmpty());
}

TEST_F(TerminalControllerTest, ConnectInTheManagerAfterAnEditSavesFirstThenLaunchesThenFocusesThePanel) {
    create({terminal("lab"), terminal("other")});
    TerminalConnectionInfo edited = terminal("lab2");
    edited.port = 2200;
    // The edit changes both name and port: the name can be looked for in the settings copy, the
    // port in the recorded arguments.
    terminals_.answers = {edited};
    terminals_.manage = [this](TerminalManageViewModel* model) -> qb::Task<void> {
        EXPECT_EQ(model->selectedIndex(), 0);
        EXPECT_EQ(model->categories(), vm_->settings().terminalCategories);
        // The model does not open the edit dialog itself but calls back for it; the test routes
        // that to the same double, which answers with the edited terminal.
        auto editing = model->editSelectedAsync([this](std::optional<TerminalConnectionInfo> c) {
            return terminals_.showTerminalConnectionAsync(c);
        });
        co_await std::move(editing);
        EXPECT_TRUE(model->connectSelected());
        // Nothing is saved while the manager is open.
        EXPECT_EQ(dialogs_.focusRestores, 0);
    };
    test::runTask(controller_->manageTerminalsAsync());
    // Only after this wait may settingsAtLastLaunch() be read, since the script copies the
    // settings before it publishes its arguments.
    QB_WAIT_EQ(launches().size(), qsizetype(1), 10000);
    EXPECT_EQ(launches().first(), sshArguments(QStringLiteral("2200")));
    // The settings file as the emulator found it already held the edit.
    EXPECT_TRUE(settingsAtLastLaunch().contains("lab2")) << settingsAtLastLaunch().toStdString();
    EXPECT_EQ(names(), (QStringList{"lab2|", "other|"}));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Launched SSH terminal: lab2"));
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // Closed without Connect: changes are saved, nothing starts, the focus goes back.
    terminals_.manage = [](TerminalManageViewModel* model) -> qb::Task<void> {
        // The manager opens on the first terminal again, which is now "lab2", so only "other"
        // remains.
        model->deleteSelected();
        co_return;
    };
    test::runTask(controller_->manageTerminalsAsync());
    EXPECT_EQ(names(), (QStringList{"other|"}));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Terminal list updated"));
    EXPECT_EQ(dialogs_.focusRestores, 2);
    EXPECT_EQ(launches().size(), 1);
}

TEST_F(TerminalControllerTest, AnEmptyListOpensTheManagerWithNothingSelected) {
    create({});
    // Starts at 0 so that the -1 expected below can only have come from the model.
    int selected = 0;
    terminals_.manage = [&selected](TerminalManageViewModel* model) -> qb::Task<void> {
        selected = model->selectedIndex();
        co_return;
    };
    test::runTask(controller_->manageTerminalsAsync());
    EXPECT_EQ(terminals_.manageShown, 1);
    EXPECT_EQ(selected, -1);
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(TerminalControllerTest, AddAndEditRefuseAnotherTerminalsNameAndReopenWithTheEnteredValues) {
    create({terminal("lab", "Work"), terminal("other")}, {QStringLiteral("Work")});
    // Differs from the saved "lab" by letter case and outer blanks only, and still has to count as
    // the same name.
    TerminalConnectionInfo clash = terminal(" LAB ");
    clash.host = QStringLiteral("10.1.1.1");
    TerminalConnectionInfo fine = clash;
    fine.name = QStringLiteral("lab3");
    // The first answer is refused, which reopens the dialog; the second cancels it, so the add
    // returns false and the list stays as it was.
    terminals_.answers = {clash, std::nullopt};
    EXPECT_FALSE(test::runTask(controller_->addConnectionAsync(QStringLiteral("Work"))));
    ASSERT_EQ(terminals_.shown.size(), 2);
    // The first dialog opens in the shown category; the second on what was entered.
    ASSERT_TRUE(terminals_.shown[0].has_value());
    EXPECT_EQ(terminals_.shown[0]->category, QStringLiteral("Work"));
    EXPECT_TRUE(terminals_.shown[0]->host.isEmpty());
    // The reopened dialog gets the entry untouched, blanks included, while the message below shows
    // the trimmed name.
    EXPECT_EQ(terminals_.shown[1], std::optional(clash));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Terminal already exists"));
    EXPECT_EQ(dialogs_.messages[0].text,
              QStringLiteral("A terminal named 'LAB' already exists. Choose a different name."));
    EXPECT_EQ(names(), (QStringList{"lab|Work", "other|"}));

    terminals_.answers = {fine};
    // An empty category means the main list, and the dialog then opens with no connection at all.
    // A null string is a different thing and throws, as the check below shows.
    EXPECT_TRUE(test::runTask(controller_->addConnectionAsync(QStringLiteral(""))));
    EXPECT_FALSE(terminals_.shown.last().has_value());
    EXPECT_EQ(names().last(), QStringLiteral("lab3|"));
    EXPECT_THROW(test::runTask(controller_->addConnectionAsync(QString())), ArgumentNullException);

    // Editing "other" into "Lab3" is refused; keeping its own name in other case is not.
    TerminalConnectionInfo own = terminal("OTHER");
    // "Lab3" collides with the "lab3" at index 2 and costs one message. "OTHER" matches only the
    // terminal being edited, so it is accepted and keeps its place at index 1.
    terminals_.answers = {terminal("Lab3"), own};
    EXPECT_TRUE(test::runTask(controller_->editConnectionAsync(1)));
    EXPECT_EQ(dialogs_.messages.size(), 2);
    // The saved terminal first, then what was entered.
    EXPECT_EQ(terminals_.shown[terminals_.shown.size() - 2]->name, QStringLiteral("other"));
    EXPECT_EQ(terminals_.shown.last()->name, QStringLiteral("Lab3"));
    EXPECT_EQ(names(), (QStringList{"lab|Work", "OTHER|", "lab3|"}));
    // Three terminals are saved, so index 3 is one past the end and the edit is refused.
    EXPECT_FALSE(test::runTask(controller_->editConnectionAsync(3)));
}

TEST_F(TerminalControllerTest, DeletingAsksFirstAndOnlyYesDeletes) {
    create({terminal("lab"), terminal("other")});
    // Answers are button indexes: 0 deletes, 1 declines. Button 1 is also both the default and the
    // cancel button, so Enter or Escape by accident keeps the terminal.
    dialogs_.answers = {1};
    EXPECT_FALSE(test::runTask(controller_->deleteConnectionAsync(0)));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Delete Terminal"));
    EXPECT_EQ(dialogs_.messages[0].text, QStringLiteral("Delete terminal 'lab'?"));
    EXPECT_EQ(dialogs_.messages[0].defaultIndex, 1);
    EXPECT_EQ(dialogs_.messages[0].cancelIndex, 1);
    EXPECT_EQ(names().size(), 2);
    dialogs_.answers = {0};
    EXPECT_TRUE(test::runTask(controller_->deleteConnectionAsync(0)));
    EXPECT_EQ(names(), QStringList{"other|"});
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Terminal list updated"));
    // One terminal is left, so index 1 is out of range. It returns false without asking, which the
    // unchanged message count confirms.
    EXPECT_FALSE(test::runTask(controller_->deleteConnectionAsync(1)));
    EXPECT_EQ(dialogs_.messages.size(), 2);
}

TEST_F(TerminalControllerTest, AttachingNeedsTheTransferSeamFirstAndHappensOnce) {
    Settings settings = Settings::defaults();
    settings.panels.leftPath = path("files");
    settings.panels.rightPath = path("files");
    // This test builds its own window without a store, because the fixture's createFromFile()
    // would already have attached both seams.
    MainWindowViewModel vm(settings, nullptr, scheduler_, std::make_shared<LocalFileSystem>(), root_.path());
    // Caught by hand because the message is checked too, not just the exception type.
    try {
        vm.parts().controllers->attachTerminals(&terminals_);
        ADD_FAILURE() << "attached before the transfer seam";
    } catch (const InvalidOperationException& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Najpierw AttachTransfers — komunikaty i fokus idą tym samym szwem."));
    }
    vm.parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    // The refused null must not use up the single attachment: the valid call below still has to
    // succeed.
    EXPECT_THROW(vm.parts().controllers->attachTerminals(nullptr), ArgumentNullException);
    auto launcher = std::make_shared<TerminalLauncher>();
    // A QPointer becomes null if the controller is destroyed, so the later comparisons also notice
    // a controller that was dropped or replaced by the refused calls.
    QPointer<TerminalController> first = vm.parts().controllers->attachTerminals(&terminals_, launcher);
    ASSERT_TRUE(first);
    EXPECT_EQ(vm.parts().controllers->terminalController(), first.data());
    EXPECT_EQ(first->launcher(), launcher);
    // Made once, with the window: neither seam attaches again.
    EXPECT_THROW(vm.parts().controllers->attachTransfers(&dialogs_, &dialogs_), InvalidOperationException);
    EXPECT_THROW(vm.parts().controllers->attachTerminals(&terminals_), InvalidOperationException);
    EXPECT_EQ(vm.parts().controllers->terminalController(), first.data());
    EXPECT_EQ(first->launcher(), launcher);

    // Each call leaves out one of the three required collaborators, so every null check is reached
    // separately.
    EXPECT_THROW(TerminalController(nullptr, &dialogs_, &terminals_), ArgumentNullException);
    EXPECT_THROW(TerminalController(&vm, nullptr, &terminals_), ArgumentNullException);
    EXPECT_THROW(TerminalController(&vm, &dialogs_, nullptr), ArgumentNullException);
}

// The Terminals list of a panel: Enter, F7, a drag onto a category, F8 and F4.
TEST_F(TerminalControllerTest, TheTerminalsListLaunchesAndManagesCategoriesThroughItsKeys) {
    create({terminal("lab"), terminal("db")});
    FilePanelViewModel* panel = vm_->leftPanel();
    vm_->parts().savedItems->showPanelContent(panel, PanelContent::Terminals);
    PanelItemsViewModel* list = panel->items();
    ASSERT_TRUE(list->setCursor(0));
    ASSERT_TRUE(list->activateCursor());
    // Keys and drops only start their work, and the window keeps the running task. Waiting for it
    // here, and after each later step, makes the results ready to check.
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    QB_WAIT_EQ(launches().size(), qsizetype(1), 10000);
    EXPECT_EQ(launches().first(), sshArguments());
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // F7: a new category, with the cursor on it.
    terminals_.names = {QStringLiteral(" Servers ")};
    // The scripted name has blanks around it; the prompt trims it, so "Servers" is what gets
    // saved.
    vm_->onFunctionKey(7);
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    EXPECT_EQ(vm_->settings().terminalCategories, QStringList{QStringLiteral("Servers")});
    ASSERT_TRUE(list->itemUnderCursor().has_value());
    EXPECT_EQ(list->itemUnderCursor()->name, QStringLiteral("Servers"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Category 'Servers' added"));

    // Both terminals dragged onto it.
    for (const char* name : {"lab", "db"}) {
        int source = -1;
        int target = -1;
        // Rows are looked up again for each drag, because the first drop takes "lab" out of this
        // list and shifts the others.
        for (int row = 0; row < list->rows().size(); ++row) {
            const PanelItem item = list->rows()[row]->item();
            if (item.name == QString::fromLatin1(name))
                source = row;
            if (item.kind == PanelItemKind::Category)
                target = row;
        }
        ASSERT_GE(source, 0);
        ASSERT_TRUE(list->drop(source, target)) << name;
        test::waitForKeptTasks(*vm_->operations(), vm_.get());
    }
    EXPECT_EQ(names(), (QStringList{"lab|Servers", "db|Servers"}));

    // F4 on the category: the same text writes nothing; another letter case renames.
    ASSERT_TRUE(list->setCursor(0));
    ASSERT_EQ(list->itemUnderCursor()->kind, PanelItemKind::Category);
    // Inode and status text are taken before the rename that changes nothing, so both a rewrite of
    // the file and a new message would be noticed.
    const ino_t written = settingsInode();
    const QString status = vm_->statusText();
    terminals_.names = {QStringLiteral("Servers")};
    vm_->onFunctionKey(4);
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    EXPECT_EQ(settingsInode(), written);
    EXPECT_EQ(vm_->statusText(), status);
    terminals_.names = {QStringLiteral("SERVERS")};
    vm_->onFunctionKey(4);
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    EXPECT_NE(settingsInode(), written);
    // Renaming the category has to carry its terminals along, otherwise they would still point to
    // the old name.
    EXPECT_EQ(names(), (QStringList{"lab|SERVERS", "db|SERVERS"}));
    EXPECT_TRUE(readFile(settingsPath()).contains("SERVERS"));
    EXPECT_EQ(terminals_.nameCurrents.last(), std::optional<QString>(QStringLiteral("Servers")));

    // F8 on the category asks with the count; its terminals go back to the main list.
    ASSERT_TRUE(list->setCursor(0));
    // Cleared so that the count below covers this question alone.
    dialogs_.messages.clear();
    dialogs_.answers = {0};
    vm_->onFunctionKey(8);
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].text, Loc::tr(QStringLiteral("dialog.delete_category.question_items"),
                                                 {{QStringLiteral("name"), QStringLiteral("SERVERS")},
                                                  {QStringLiteral("count"), QStringLiteral("2")}}));
    EXPECT_TRUE(vm_->settings().terminalCategories.isEmpty());
    EXPECT_EQ(names(), (QStringList{"lab|", "db|"}));
    // Reads what the panel shows, not what is saved: the category row must be gone and both
    // terminals back in their order.
    QStringList rows;
    for (const PanelItemRowViewModel* row : list->rows())
        rows.append(row->item().name);
    EXPECT_EQ(rows, (QStringList{"lab", "db"}));
}

TEST_F(TerminalControllerTest, ShiftF4AddsInTheShownCategoryAndTheMenuReachesTheController) {
    create({terminal("lab", "Work")}, {QStringLiteral("Work")});
    FilePanelViewModel* panel = vm_->leftPanel();
    vm_->parts().savedItems->showPanelContent(panel, PanelContent::Terminals);
    // The only terminal is inside "Work", so row 0 is the category itself and activating it opens
    // it.
    ASSERT_TRUE(panel->items()->activateRow(0));
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    ASSERT_EQ(panel->items()->category(), QStringLiteral("Work"));
    TerminalConnectionInfo added = terminal("db", "Work");
    terminals_.answers = {added};
    // The same command that creates a text file in a file panel adds a terminal while the
    // Terminals list is shown.
    vm_->commands().command(QStringLiteral("new_text_file"))->execute();
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    ASSERT_EQ(terminals_.shown.size(), 1);
    EXPECT_EQ(terminals_.shown[0]->category, QStringLiteral("Work"));
    EXPECT_EQ(names(), (QStringList{"lab|Work", "db|Work"}));
    EXPECT_EQ(panel->items()->itemUnderCursor()->name, QStringLiteral("db"));

    // F9 and the Terminal menu's command open the manager.
    vm_->onFunctionKey(9);
    // The first manager has to be finished before the command asks for it again, so that two
    // separate openings are counted.
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    vm_->commands().command(QStringLiteral("terminals"))->execute();
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    EXPECT_EQ(terminals_.manageShown, 2);
}

} // namespace
} // namespace qb
