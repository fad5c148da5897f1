/*
 * Exercises settings export and import end to end between simulated computers that have nothing in
 * common but the files they write. For each computer a test first saves settings to its
 * configuration folder, then builds the window on what the disk holds, then runs export or import
 * flows whose dialogs are answered from a script. The scripted dialogs also record what was asked,
 * previewed and reported. Results are checked against that record and read back from the settings
 * file, the keychain, the log and the open models. Settings written to disk after the window was
 * built need another open() before a flow can be expected to use them.
 */
#include "app/controllers/SettingsSyncController.h"
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/SyncDialogsDouble.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/WindowPreferences.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/sync/SyncFiles.h"
#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/credentials/SecretServiceSession.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace qb {
namespace {

// The tests seed and look up connection passwords under this service name, so it has to equal the
// one the program uses. The key for sync is kept under a service of its own, as the Secret Service
// test at the end shows.
const QString service = QStringLiteral("QuillBarrow FTP");
// The default answer in both exportTo() and importFrom(), so a file written by one opens in the
// other unless a test scripts something else.
const QString passphrase = QStringLiteral("correct horse 42");
const CancellationToken none;

// A keychain that refuses to store the passwords of the named accounts.
class RefusingCredentialStore final : public MemoryCredentialStore {
public:
    // Matched with case, so refusing "SRV" still lets "srv" be stored. A test may change the list
    // between two imports.
    QStringList refusedAccounts;
    void setPassword(const QString& service, const QString& account, const QString& password,
                     const CancellationToken& token) override {
        // Thrown before the base class is reached, so a refused write leaves the items already
        // stored as they were. Only writes are refused; reads and deletions behave as in the base
        // class.
        if (refusedAccounts.contains(account))
            throw CredentialStoreException(QStringLiteral("refused"));
        MemoryCredentialStore::setPassword(service, account, password, token);
    }
};

// Protocol, port and user are the same for each entry, so two connections made here differ in
// nothing but name and host.
FtpConnectionInfo connection(const QString& name, const QString& host) {
    FtpConnectionInfo info;
    info.name = name;
    info.host = host;
    info.protocol = ConnectionProtocol::Sftp;
    info.port = 22;
    info.username = QStringLiteral("ann");
    return info;
}

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that need
// the file to exist have to assert that separately.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void and leaves only this function, so the calling test
// runs on after a failure. The bytes are on disk on return, because the QFile destructor closes
// the file.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Hashing lets a test compare a whole file before and after a flow, and a mismatch prints two
// short hex strings instead of two files.
QByteArray sha256Of(const QString& path) {
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex();
}

// One computer: its own configuration folder, home folder and keychain, a main window
// model on them with its sync controller, and the open settings dialog's model.
struct Computer {
    // Without an argument each computer gets a fresh keychain in memory, so no password can pass
    // from one to another except through an exported file.
    explicit Computer(std::shared_ptr<ICredentialStore> store = std::make_shared<MemoryCredentialStore>())
        : keyring(std::move(store)) {}
    // The cast to a reference throws std::bad_cast if the computer was built on a keychain that is
    // not a MemoryCredentialStore. The refusing store derives from it and passes.
    MemoryCredentialStore& memory() { return dynamic_cast<MemoryCredentialStore&>(*keyring); }

    // Starts from what is on disk, so repeated calls add up: a rename made in one call is still
    // there when the next one only flips a sync switch. It writes through the store and not
    // through an open window.
    void prepare(const std::function<void(Settings&)>& change = {}) {
        Settings settings = store.load();
        // The tests compare message texts literally, so the language must not depend on the
        // machine that runs them.
        settings.general.language = QStringLiteral("en");
        settings.hasExplicitLanguage = true;
        // Both panels start in the temporary home, which keeps the folders of the real user out of
        // the test.
        settings.panels.leftPath = home.path();
        settings.panels.rightPath = home.path();
        // An empty function is skipped. The callback runs after the defaults above, so it can
        // override them.
        if (change)
            change(settings);
        // Saving goes by section name. A callback that changes a section not listed here needs
        // that name added to the list.
        store.saveSections(settings, {QStringLiteral("general"), QStringLiteral("panels"),
                                      QStringLiteral("connections"), QStringLiteral("terminals"),
                                      QStringLiteral("favorites"), QStringLiteral("shortcuts"),
                                      QStringLiteral("sync")});
    }

    void open() {
        // On a second call the new window is built before the assignment destroys the old one.
        // Tests that want the old window gone first call window.reset() themselves.
        window = std::make_unique<MainWindowViewModel>(store.load(), &store, scheduler,
                                                       std::make_shared<LocalFileSystem>(), home.path());
        // The restore runs before the dialogs and the keychain are attached and before the
        // settings model is built from the window.
        test::runTask(window->parts().startup->restoreAsync());
        window->parts().controllers->attachTransfers(&transferDialogs, &transferDialogs);
        window->parts().remotes->attach(&connectionDialogs, keyring);
        // The controller holds a plain pointer to the window, so after window.reset() it must not
        // be used until open() has made a new one.
        controller = new SettingsSyncController(window.get(), window.get());
        controller->setLog(&log);
        model = std::make_unique<SettingsViewModel>(window->settings());
    }

    // Assigning the passphrases drops answers left over from an earlier flow. The recorded
    // questions, previews and messages are kept, so a test that runs several flows clears them
    // between runs.
    void exportTo(const QString& path) {
        dialogs.exportPath = path;
        dialogs.passphrases = {passphrase};
        test::runTask(controller->exportAsync(*model, dialogs));
    }
    // Answers are used in order, one for each time the passphrase dialog opens, and nullopt stands
    // for Cancel. A list of one wrong passphrase and nullopt therefore gives two dialogs and no
    // import.
    void importFrom(const QString& path, std::deque<std::optional<QString>> answers = {passphrase}) {
        dialogs.importPath = path;
        dialogs.passphrases = std::move(answers);
        test::runTask(controller->importAsync(*model, dialogs));
    }
    // Every flow first saves the dialog's other tabs; one that ends at the picker leaves
    // the file as the program writes it, so that later byte comparisons see only the flow.
    void settle() {
        // With no path the picker returns without a choice. Callers count on this run adding no
        // passphrase question and no message to the record.
        dialogs.importPath.reset();
        test::runTask(controller->importAsync(*model, dialogs));
    }
    // Asks the keychain directly instead of going through the program. The result is empty when
    // there is no such item.
    std::optional<QString> password(const QString& name) { return keyring->getPassword(service, name, none); }
    QStringList messageTexts() const {
        QStringList texts;
        for (const auto& message : dialogs.messages)
            texts.append(message.text);
        return texts;
    }

    // The order of the members matters. The store and the log are built from the paths of the
    // temporary folders, so these come first and are removed last.
    QTemporaryDir config;
    QTemporaryDir home;
    QTemporaryDir logs;
    SettingsStore store{config.path()};
    TransferLog log{logs.filePath(QStringLiteral("transfers.log"))};
    std::shared_ptr<ICredentialStore> keyring;
    std::shared_ptr<test::ManualDelayScheduler> scheduler = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs transferDialogs;
    test::NoConnectionDialogs connectionDialogs;
    test::ScriptedSyncDialogs dialogs;
    // Declared after the store, log, keychain and dialogs, to which the window and its controller
    // hold pointers. Members are destroyed in reverse order, so the window goes before the things
    // it points to.
    std::unique_ptr<MainWindowViewModel> window;
    SettingsSyncController* controller = nullptr;
    std::unique_ptr<SettingsViewModel> model;
};

class SettingsSyncControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // A fatal failure in SetUp() keeps the test body from running, so no test works with a
        // folder that could not be created.
        ASSERT_TRUE(files_.isValid());
    }
    QString file(const char* name) const { return files_.filePath(QString::fromLatin1(name)); }

    // A holds "srv" with its password, a terminal, a favourite, the dark theme and a
    // changed shortcut, and saves them to a file.
    QString exportFromA(Computer& a, const char* name = "a.qbsync") {
        // The password goes into the keychain and not into the settings, so it can reach the
        // exported file only if the export reads it from there.
        a.keyring->setPassword(service, QStringLiteral("srv"), QStringLiteral("pw-1"), none);
        a.prepare([&a](Settings& settings) {
            settings.connections = {connection(QStringLiteral("srv"), QStringLiteral("srv.example"))};
            TerminalConnectionInfo shell;
            shell.name = QStringLiteral("Shell");
            shell.host = QStringLiteral("shell.example");
            settings.terminals = {shell};
            // The path lies under A's own home folder, which is what lets the round trip expect
            // "~/Docs" on B.
            settings.favorites = {{QStringLiteral("Docs"),
                                   a.home.filePath(QStringLiteral("Docs")),
                                   FavoriteLocationType::Local,
                                   {}}};
            settings.general.theme = QStringLiteral("dark");
            settings.shortcuts.gestures = {{QStringLiteral("copy"), QStringLiteral("Ctrl+Shift+C")}};
        });
        a.open();
        const QString path = file(name);
        a.exportTo(path);
        // Returned whether or not the export worked; a test that depends on the file can assert
        // that it exists.
        return path;
    }

    // As a member of the fixture it holds for the whole test, including the parts that run before
    // any Computer is opened.
    test::LanguageScope english_{"en"};
    QTemporaryDir files_;
};

} // namespace

// Characters outside the allowed set are dropped, not replaced. "Łódź-2 Studio" loses Ł, ó, ź and
// the space, which leaves "d-2Studio".
TEST_F(SettingsSyncControllerTest, SuggestedNameKeepsAsciiLettersDigitsHyphensAndUnderscores) {
    const QDate day(2026, 3, 7);
    EXPECT_EQ(SettingsSyncController::suggestedFileName(QStringLiteral("Łódź-2 Studio"), day),
              QStringLiteral("QuillBarrow-d-2Studio-2026-03-07.qbsync"));
    // Nothing is left of this name, so its separating hyphen goes too and the result has no double
    // hyphen before the date.
    EXPECT_EQ(SettingsSyncController::suggestedFileName(QStringLiteral("Ąę ł"), day),
              QStringLiteral("QuillBarrow-2026-03-07.qbsync"));
    EXPECT_EQ(SettingsSyncController::suggestedFileName(QStringLiteral("Mac mini_1"), day),
              QStringLiteral("QuillBarrow-Macmini_1-2026-03-07.qbsync"));
}

// The record is filled with a password, a key and an account that could not be read. Its text may
// name the account but must contain neither the password nor any start of the key.
TEST_F(SettingsSyncControllerTest, TheKeychainRecordNeverShowsItsSecrets) {
    SettingsSyncController::Keychain keychain{SyncPasswords{{QStringLiteral("srv"), QStringLiteral("pw-1")}},
                                              QByteArray("0123456789abcdef0123456789abcdef"),
                                              false,
                                              {QStringLiteral("other")}};
    const QString text = keychain.toString();
    EXPECT_FALSE(text.contains(QStringLiteral("pw-1")));
    EXPECT_FALSE(text.contains(QStringLiteral("0123456789")));
    EXPECT_TRUE(text.contains(QStringLiteral("Unreadable = [other]")));
    EXPECT_EQ(SettingsSyncController::Keychain::empty(), SettingsSyncController::Keychain{});
    EXPECT_TRUE(SettingsSyncController::Keychain::failedRead().failed);
}

TEST_F(SettingsSyncControllerTest, RoundTripThroughAFileMovesSettingsAndThePassword) {
    Computer a;
    const QString path = exportFromA(a);
    ASSERT_TRUE(QFileInfo::exists(path));
    // The mask picks out read and write access for group and others, and none of these bits may be
    // set on the exported file.
    EXPECT_EQ(QFileInfo(path).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFileDevice::Permissions());
    // Export asks once and wants the passphrase typed twice; the import further down also asks
    // once but without confirmation.
    ASSERT_EQ(a.dialogs.asked.size(), 1);
    EXPECT_TRUE(a.dialogs.asked[0].requiresConfirmation);
    EXPECT_EQ(a.dialogs.asked[0].fileName, QStringLiteral("a.qbsync"));
    EXPECT_FALSE(a.dialogs.asked[0].hasKeychainNotice);
    ASSERT_EQ(a.dialogs.messages.size(), 1);
    EXPECT_TRUE(a.dialogs.messages[0].text.startsWith(QStringLiteral("Settings saved to:\n") + path));
    EXPECT_EQ(a.store.load().sync.lastExportFile, path);
    EXPECT_TRUE(a.model->hasLastExport());
    // The file holds no password in the clear.
    EXPECT_FALSE(readAll(path).contains("pw-1"));
    // checkHeader() gets by without the passphrase and returns the iteration count stored in the
    // file, which must be the one the export is meant to use.
    EXPECT_EQ(SyncFiles::checkHeader(readAll(path)), SettingsSyncController::exportIterations);

    Computer b;
    b.prepare();
    b.open();
    // Taken without settle(), since this test only needs the file to differ afterwards. Tests that
    // expect an unchanged file have to settle first.
    const QByteArray windowBefore = readAll(b.store.settingsPath());
    b.importFrom(path);
    ASSERT_EQ(b.dialogs.asked.size(), 1);
    EXPECT_FALSE(b.dialogs.asked[0].requiresConfirmation);
    EXPECT_TRUE(b.dialogs.asked[0].initialError.isEmpty());
    ASSERT_EQ(b.dialogs.previews.size(), 1);
    // The preview names the system the file came from, so this expectation holds only when the
    // test runs on Linux.
    EXPECT_TRUE(b.dialogs.previews[0]->sourceText().contains(QStringLiteral("(Linux)")));
    ASSERT_EQ(b.dialogs.messages.size(), 1);
    EXPECT_TRUE(b.dialogs.messages[0].text.startsWith(QStringLiteral("Changes applied: ")));
    EXPECT_EQ(b.dialogs.messages[0].icon, MessageIcon::Information);

    // Loaded afresh from disk, so these checks cover what was saved; the window and the dialog's
    // model are checked separately below.
    const Settings imported = b.store.load();
    ASSERT_EQ(imported.connections.size(), 1);
    EXPECT_EQ(imported.connections[0].name, QStringLiteral("srv"));
    ASSERT_EQ(imported.terminals.size(), 1);
    ASSERT_EQ(imported.favorites.size(), 1);
    // Paths under the home travel, and are kept, in their "~" form.
    EXPECT_EQ(imported.favorites[0].path, QStringLiteral("~/Docs"));
    EXPECT_EQ(imported.general.theme, QStringLiteral("dark"));
    EXPECT_EQ(imported.shortcuts.gestures.value(QStringLiteral("copy")), QStringLiteral("Ctrl+Shift+C"));
    EXPECT_EQ(b.password(QStringLiteral("srv")), QStringLiteral("pw-1"));
    // The window took them too, and the open dialog shows the import.
    EXPECT_EQ(b.window->settings().connections.size(), 1);
    EXPECT_EQ(b.window->parts().preferences->theme(), QStringLiteral("dark"));
    EXPECT_EQ(imported.sync.lastImportFile, path);
    // The trailing Z marks the recorded time as UTC, so it reads the same on computers in
    // different time zones.
    EXPECT_TRUE(imported.sync.lastImport.endsWith(u'Z'));
    EXPECT_TRUE(b.model->hasLastImport());
    // The model holds a position in its list of themes, not the key, so the expected position is
    // looked up from "dark".
    EXPECT_EQ(b.model->index(SettingsIndex::Theme),
              SettingsViewModel::indexOfKey(b.model->themes(), QStringLiteral("dark")));
    EXPECT_NE(readAll(b.store.settingsPath()), windowBefore);
}

TEST_F(SettingsSyncControllerTest, WrongPassphrasesReopenTheDialogAndCancelEndsWithoutAChange) {
    Computer a;
    const QString path = exportFromA(a);
    Computer b;
    b.prepare();
    b.open();
    b.settle();
    const QByteArray settingsBefore = sha256Of(b.store.settingsPath());
    const QString statePath = b.config.filePath(QStringLiteral("sync-state.toml"));
    // Works even if the state file does not exist yet: the digest is then that of empty data and
    // changes as soon as a flow writes a byte.
    const QByteArray stateBefore = sha256Of(statePath);
    const QString wrong = QStringLiteral("Wrong password, or the file has been modified.");

    // Three wrong answers and a Cancel make four dialogs. The first opens clean, and the second to
    // fourth each show the error caused by the answer before.
    b.importFrom(
        path, {QStringLiteral("nope-1"), QStringLiteral("nope-2"), QStringLiteral("nope-3"), std::nullopt});
    ASSERT_EQ(b.dialogs.asked.size(), 4);
    EXPECT_TRUE(b.dialogs.asked[0].initialError.isEmpty());
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(b.dialogs.asked[i].initialError, wrong) << i;
    EXPECT_TRUE(b.dialogs.messages.isEmpty());
    EXPECT_TRUE(b.dialogs.previews.isEmpty());
    EXPECT_EQ(sha256Of(b.store.settingsPath()), settingsBefore);
    EXPECT_EQ(sha256Of(statePath), stateBefore);
    EXPECT_FALSE(b.password(QStringLiteral("srv")));

    // One flipped byte anywhere after the header reads as a wrong passphrase too.
    QByteArray bytes = readAll(path);
    // Changing one bit in the middle leaves the header valid, so the file still gets as far as the
    // passphrase dialog. There even the right passphrase fails, with the same text as a wrong one.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    const QString flipped = file("flipped.qbsync");
    writeAll(flipped, bytes);
    b.dialogs.asked.clear();
    b.importFrom(flipped, {passphrase, std::nullopt});
    ASSERT_EQ(b.dialogs.asked.size(), 2);
    EXPECT_EQ(b.dialogs.asked[1].initialError, wrong);
    EXPECT_TRUE(b.dialogs.messages.isEmpty());
    EXPECT_EQ(sha256Of(b.store.settingsPath()), settingsBefore);
}

TEST_F(SettingsSyncControllerTest, FilesThatCannotBeSettingsFilesAreRefusedBeforeThePassphrase) {
    Computer a;
    const QString path = exportFromA(a);
    const QByteArray valid = readAll(path);
    Computer b;
    b.prepare();
    b.open();
    b.settle();
    const QByteArray settingsBefore = sha256Of(b.store.settingsPath());

    QByteArray newer = valid;
    // Changes a byte right behind the magic so that the file counts as one of a newer version. It
    // is still recognised as a settings file, hence the advice to update and not the general
    // refusal.
    newer[SyncFiles::magicSize + 1] = 2;
    QByteArray tooLong = valid;
    // Fills the file up to maxFileSize + 1 bytes, one over the limit. Its beginning is still that
    // of a valid file, so the size alone must cause the refusal.
    tooLong.append(QByteArray(SettingsSyncController::maxFileSize + 1 - valid.size(), 'x'));
    struct Case {
        const char* name;
        QByteArray bytes;
        QString message;
        MessageIcon icon;
    } cases[] = {
        {"newer.qbsync", newer,
         QStringLiteral("This file was saved by a newer version of QuillBarrow. Update the program on this "
                        "computer and try again."),
         MessageIcon::Warning},
        {"long.qbsync", tooLong, QStringLiteral("This is not a QuillBarrow settings file."),
         MessageIcon::Warning},
        {"text.qbsync", QByteArray("[general]\ntheme = \"dark\"\n"),
         QStringLiteral("This is not a QuillBarrow settings file."), MessageIcon::Warning},
        {"truncated.qbsync", valid.left(20), QStringLiteral("This is not a QuillBarrow settings file."),
         MessageIcon::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file(c.name), c.bytes);
        b.dialogs.messages.clear();
        b.dialogs.asked.clear();
        b.importFrom(file(c.name));
        // A passphrase was scripted, yet it must not be asked for: these files are turned down on
        // size and header alone.
        EXPECT_TRUE(b.dialogs.asked.isEmpty());
        ASSERT_EQ(b.dialogs.messages.size(), 1);
        EXPECT_EQ(b.dialogs.messages[0].text, c.message);
        EXPECT_EQ(b.dialogs.messages[0].icon, c.icon);
    }

    // A settings file cut short after its header passes the check and fails to open.
    writeAll(file("cut.qbsync"), valid.left(valid.size() - 5));
    b.dialogs.messages.clear();
    b.dialogs.asked.clear();
    b.importFrom(file("cut.qbsync"), {passphrase, std::nullopt});
    ASSERT_EQ(b.dialogs.asked.size(), 2);
    EXPECT_FALSE(b.dialogs.asked[1].initialError.isEmpty());

    // Exactly the limit reaches the dialog; a missing file cannot be read.
    QByteArray atLimit = valid;
    // Brings the size to exactly maxFileSize, which is still allowed. The scripted Cancel ends the
    // flow at the dialog, as reaching it is all that is tested.
    atLimit.append(QByteArray(SettingsSyncController::maxFileSize - valid.size(), 'x'));
    writeAll(file("limit.qbsync"), atLimit);
    b.dialogs.messages.clear();
    b.dialogs.asked.clear();
    b.importFrom(file("limit.qbsync"), {std::nullopt});
    EXPECT_EQ(b.dialogs.asked.size(), 1);
    EXPECT_TRUE(b.dialogs.messages.isEmpty());

    b.importFrom(file("missing.qbsync"));
    ASSERT_EQ(b.dialogs.messages.size(), 1);
    EXPECT_TRUE(b.dialogs.messages[0].text.startsWith(QStringLiteral("Could not read the file:\n")));
    // A file that cannot be read is reported as Critical, while one that was read and turned down
    // gets a Warning.
    EXPECT_EQ(b.dialogs.messages[0].icon, MessageIcon::Critical);
    // One comparison at the end covers all the imports above, since none of them may have touched
    // the settings.
    EXPECT_EQ(sha256Of(b.store.settingsPath()), settingsBefore);
}

TEST_F(SettingsSyncControllerTest, ClosingThePreviewChangesNothing) {
    Computer a;
    const QString path = exportFromA(a);
    Computer b;
    b.prepare();
    b.open();
    b.settle();
    const QByteArray settingsBefore = sha256Of(b.store.settingsPath());
    // Returning false stands for closing the preview without applying it. By then the package has
    // been opened with the right passphrase, so this is the last point at which the user can back
    // out.
    b.dialogs.onPreview = [](SyncImportViewModel&) { return false; };
    b.importFrom(path);
    ASSERT_EQ(b.dialogs.previews.size(), 1);
    EXPECT_TRUE(b.dialogs.messages.isEmpty());
    EXPECT_EQ(sha256Of(b.store.settingsPath()), settingsBefore);
    EXPECT_FALSE(b.password(QStringLiteral("srv")));
    // A closed preview is not recorded as an import, unlike a package that is applied with nothing
    // to change.
    EXPECT_TRUE(b.store.load().sync.lastImport.isEmpty());
    EXPECT_FALSE(b.model->hasLastImport());
}

// An export and an import are long operations of the main window while they wait for
// each of their windows: closing the main window asks first and quitting waits for
// them, instead of cutting a flow between its steps. They end with the flow.
TEST_F(SettingsSyncControllerTest, ExportAndImportAreTheWindowsLongOperationsWhileTheyRun) {
    Computer a;
    a.prepare();
    a.open();
    QList<QStringList> running;
    // Called while a scripted window is open, so it samples the running operations in the middle
    // of the flow, where the test itself has no control.
    a.dialogs.onDialog = [&a, &running] {
        running.append(a.window->operations()->runningKinds(a.window.get()));
    };
    const QString path = file("a.qbsync");
    a.exportTo(path);
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(a.window->operations()->hasRunning(a.window.get()));
    a.importFrom(path);
    // The export's picker and passphrase, then the import's.
    ASSERT_EQ(running.size(), 4);
    for (const QStringList& kinds : running)
        EXPECT_EQ(kinds, QStringList{QStringLiteral("settings_sync")});
    EXPECT_FALSE(a.window->operations()->hasRunning(a.window.get()));
}

TEST_F(SettingsSyncControllerTest, AnUnchangedPackageIsAppliedWithNoChoiceAndRecorded) {
    Computer a;
    const QString path = exportFromA(a);
    // A loads its own file: nothing to change, but the import is still recorded.
    a.dialogs.messages.clear();
    a.importFrom(path);
    EXPECT_TRUE(a.dialogs.previews.isEmpty());
    ASSERT_EQ(a.dialogs.messages.size(), 1);
    EXPECT_TRUE(a.dialogs.messages[0].text.startsWith(
        QStringLiteral("The settings on this computer already match the file.")));
    EXPECT_EQ(a.store.load().sync.lastImportFile, path);
    EXPECT_TRUE(a.model->hasLastImport());
}

TEST_F(SettingsSyncControllerTest, AnImportWithoutPasswordsReadsNoKeychain) {
    Computer a;
    const QString path = exportFromA(a);
    Computer b;
    // Switched off on the receiving side only; the package still carries the password from A. B's
    // own setting must therefore be enough to keep it out.
    b.prepare([](Settings& settings) { settings.sync.enabled[SyncCategory::Passwords] = false; });
    b.open();
    b.importFrom(path);
    ASSERT_EQ(b.dialogs.messages.size(), 1);
    EXPECT_TRUE(b.dialogs.messages[0].text.startsWith(QStringLiteral("Changes applied: ")));
    // Has to come before the password() call below, which itself reads the keychain.
    EXPECT_EQ(b.memory().passwordReads(), 0);
    EXPECT_FALSE(b.password(QStringLiteral("srv")));
    EXPECT_EQ(b.store.load().connections.size(), 1);
}

// The entry "srv" becomes "SRV" on A and B then imports it. With a password in the package B ends
// up with A's "pw-a"; without one B's own "pw-b" must follow the entry to its new name. In both
// cases the item under the old name disappears.
TEST_F(SettingsSyncControllerTest, ACaseOnlyRenameMovesThePasswordUnlessThePackageBringsOne) {
    for (const bool packageCarriesPassword : {false, true}) {
        SCOPED_TRACE(packageCarriesPassword);
        Computer b;
        b.keyring->setPassword(service, QStringLiteral("srv"), QStringLiteral("pw-b"), none);
        b.prepare([](Settings& settings) {
            settings.connections = {connection(QStringLiteral("srv"), QStringLiteral("srv.example"))};
        });
        b.open();
        // B sends its state first, so that A's later change is the newer one.
        const QString first = file("b.qbsync");
        b.exportTo(first);
        Computer a;
        a.prepare();
        a.open();
        // This gives A the same connection as B, so that the later change is a rename of a known
        // entry and not a new one.
        a.importFrom(first);
        ASSERT_EQ(a.store.load().connections.size(), 1);
        a.prepare([](Settings& settings) {
            settings.connections[0].name = QStringLiteral("SRV");
            settings.connections[0].host = QStringLiteral("new.example");
        });
        // Keychain accounts differ by case, so A's password is put under the new name and the old
        // item removed by hand to match the renamed entry.
        a.keyring->setPassword(service, QStringLiteral("SRV"), QStringLiteral("pw-a"), none);
        a.keyring->deletePassword(service, QStringLiteral("srv"), none);
        a.window.reset();
        // Loads from disk again, so the rename saved above stays and only the password switch
        // changes.
        a.prepare([packageCarriesPassword](Settings& settings) {
            settings.sync.enabled[SyncCategory::Passwords] = packageCarriesPassword;
        });
        a.open();
        const QString renamed = file("renamed.qbsync");
        a.exportTo(renamed);

        b.importFrom(renamed);
        ASSERT_EQ(b.store.load().connections.size(), 1);
        EXPECT_EQ(b.store.load().connections[0].name, QStringLiteral("SRV"));
        EXPECT_FALSE(b.password(QStringLiteral("srv")));
        EXPECT_EQ(b.password(QStringLiteral("SRV")),
                  packageCarriesPassword ? QStringLiteral("pw-a") : QStringLiteral("pw-b"));
    }
}

TEST_F(SettingsSyncControllerTest, ARefusedPasswordIsLeftOutOfTheCountAndARefusedRenameKeepsTheOldItem) {
    Computer a;
    a.keyring->setPassword(service, QStringLiteral("one"), QStringLiteral("pw-one"), none);
    a.keyring->setPassword(service, QStringLiteral("two"), QStringLiteral("pw-two"), none);
    a.prepare([](Settings& settings) {
        settings.connections = {connection(QStringLiteral("one"), QStringLiteral("one.example")),
                                connection(QStringLiteral("two"), QStringLiteral("two.example"))};
    });
    a.open();
    const QString path = file("two.qbsync");
    a.exportTo(path);

    auto refusing = std::make_shared<RefusingCredentialStore>();
    // Only the password of "two" is refused, so the import has one password that works and one
    // that fails in the same run.
    refusing->refusedAccounts = {QStringLiteral("two")};
    Computer b(refusing);
    b.prepare();
    b.open();
    b.importFrom(path);
    ASSERT_EQ(b.dialogs.previews.size(), 1);
    const int planned = int(b.dialogs.previews[0]->chosenChanges().size());
    ASSERT_EQ(b.dialogs.messages.size(), 1);
    // The count covers what was really applied: with 4 chosen changes and one refused password the
    // message says 3.
    EXPECT_EQ(b.dialogs.messages[0].text, QStringLiteral("Changes applied: %1.").arg(planned - 1));
    // The refusal affects the password alone; the connection "two" is imported all the same.
    EXPECT_EQ(b.store.load().connections.size(), 2);
    EXPECT_EQ(b.password(QStringLiteral("one")), QStringLiteral("pw-one"));
    EXPECT_FALSE(b.password(QStringLiteral("two")));
    // The log has to say which account failed without giving away its password.
    const QByteArray logged = readAll(b.log.path());
    EXPECT_TRUE(logged.contains("[error]"));
    EXPECT_TRUE(logged.contains("two"));
    EXPECT_FALSE(logged.contains("pw-two"));

    // The refused password is offered again by the next import.
    refusing->refusedAccounts.clear();
    b.dialogs.messages.clear();
    b.dialogs.previews.clear();
    b.importFrom(path);
    ASSERT_EQ(b.dialogs.previews.size(), 1);
    // Everything else matches by now, so the password of "two" is the one change left to offer.
    EXPECT_EQ(b.dialogs.previews[0]->chosenChanges().size(), 1);
    EXPECT_EQ(b.password(QStringLiteral("two")), QStringLiteral("pw-two"));

    // A rename whose new item the keychain refuses keeps the old one.
    Computer c(std::make_shared<RefusingCredentialStore>());
    c.keyring->setPassword(service, QStringLiteral("srv"), QStringLiteral("pw-c"), none);
    static_cast<RefusingCredentialStore&>(*c.keyring).refusedAccounts = {QStringLiteral("SRV")};
    c.prepare([](Settings& settings) {
        settings.connections = {connection(QStringLiteral("srv"), QStringLiteral("srv.example"))};
        // Passwords are switched off on both computers, so the package brings none. The only
        // reason to write "SRV" to C's keychain is to move the existing item along with the
        // rename.
        settings.sync.enabled[SyncCategory::Passwords] = false;
    });
    c.open();
    const QString first = file("c.qbsync");
    c.exportTo(first);
    Computer d;
    d.prepare([](Settings& settings) { settings.sync.enabled[SyncCategory::Passwords] = false; });
    d.open();
    d.importFrom(first);
    // Renames the entry on disk; closing and reopening the window below makes D load it before the
    // export.
    d.prepare([](Settings& settings) { settings.connections[0].name = QStringLiteral("SRV"); });
    d.window.reset();
    d.open();
    const QString renamed = file("d.qbsync");
    d.exportTo(renamed);
    c.importFrom(renamed);
    EXPECT_EQ(c.store.load().connections[0].name, QStringLiteral("SRV"));
    // The old item may be removed only after the new one has been stored. Deleting first would
    // lose the password here, because the write to "SRV" is refused.
    EXPECT_EQ(c.password(QStringLiteral("srv")), QStringLiteral("pw-c"));
    EXPECT_FALSE(c.password(QStringLiteral("SRV")));
}

TEST_F(SettingsSyncControllerTest, ImportedPasswordsReachTheSecretService) {
    Computer a;
    const QString path = exportFromA(a);
    test::SecretServiceSession session(true);
    // Skips the test, rather than failing it, where the session lacks something it needs.
    if (!session.missing().isEmpty())
        GTEST_SKIP() << session.missing().toStdString();
    Computer b(std::make_shared<SecretServiceCredentialStore>());
    b.prepare();
    b.open();
    b.importFrom(path);
    ASSERT_EQ(b.dialogs.messages.size(), 1);
    EXPECT_TRUE(b.dialogs.messages[0].text.startsWith(QStringLiteral("Changes applied: ")));
    // Read back with a separate tool instead of the credential store class, so an item filed under
    // the wrong attributes would be noticed.
    EXPECT_EQ(session.secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service,
                                  QStringLiteral("account"), QStringLiteral("srv")}),
              QStringLiteral("pw-1"));
    // The sync key was made in the keychain, and no settings or cache file holds the password.
    EXPECT_FALSE(session
                     .secretTool({QStringLiteral("lookup"), QStringLiteral("service"),
                                  QStringLiteral("QuillBarrow Sync"), QStringLiteral("account"),
                                  QStringLiteral("fingerprint-key")})
                     .isEmpty());
    // Hidden files are included, but entryList() does not go into subfolders, so only files
    // directly in the configuration folder are searched.
    for (const QString& name : QDir(b.config.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(readAll(b.config.filePath(name)).contains("pw-1")) << name.toStdString();

    // Loaded again with the password already there: nothing to change.
    b.dialogs.messages.clear();
    b.importFrom(path);
    ASSERT_EQ(b.dialogs.messages.size(), 1);
    EXPECT_TRUE(b.dialogs.messages[0].text.startsWith(
        QStringLiteral("The settings on this computer already match the file.")));
}

} // namespace qb
