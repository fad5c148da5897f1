/*
 * Covers pulling settings from a paired computer when a fake LAN service decides what each fetch
 * returns or throws. The fixture keeps two settings stores, one for this computer and one from
 * which the other computer's package is exported. A test sets the service's onFetch callback and
 * calls open and pull, then reads the collected status texts, the previews and the messages. Two
 * static helpers that word the notes are checked directly, without a window. The last tests cover
 * rereading shared passwords and a missing status callback.
 */
#include "app/controllers/SettingsSyncController.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/StartupRestore.h"

#include "app/LanSectionFakes.h"
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/SyncDialogsDouble.h"
#include "app/viewmodels/LanTexts.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/SyncImportViewModel.h"
#include "app/viewmodels/SyncTexts.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "core/sync/SettingsSync.h"
#include "core/sync/SyncCategories.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/lan/LanExceptions.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>

#include <chrono>
#include <thread>

namespace qb {
namespace {

const QString peerName = QStringLiteral("Ash");

// Builds a server whose host follows from its name, so "srv" gives "srv.example".
FtpConnectionInfo connection(const QString& name) {
    FtpConnectionInfo info;
    info.name = name;
    info.host = name + QStringLiteral(".example");
    info.protocol = ConnectionProtocol::Sftp;
    info.port = 22;
    info.username = QStringLiteral("ann");
    return info;
}

// Covers every section these tests change, and leaves sections outside the list unwritten.
void saveAll(SettingsStore& store, const Settings& settings) {
    store.saveSections(settings,
                       {QStringLiteral("general"), QStringLiteral("panels"), QStringLiteral("connections"),
                        QStringLiteral("terminals"), QStringLiteral("favorites"), QStringLiteral("shortcuts"),
                        QStringLiteral("sync")});
}

// A package that names its categories but carries no settings. That is enough where only the set
// of shared groups matters, but not for a real import.
SyncPackage packageOf(const QSet<SyncCategory>& categories, const QString& platform) {
    SyncPackage package;
    package.deviceName = peerName;
    package.platform = platform;
    package.appVersion = QStringLiteral("9.9");
    package.exportedAt = QDateTime::currentDateTimeUtc();
    for (const SyncCategory category : categories)
        package.categories.append(SyncCategories::name(category));
    return package;
}

// Passing a host name instead of an IP address stands for a peer whose stored address cannot be
// parsed.
LanPeerInfo ash(const std::optional<QString>& address = QStringLiteral("192.0.2.7")) {
    LanPeerInfo info;
    // The key is 64 equal characters. The fake service writes it into its call log, where the
    // first pull test looks for it.
    info.key = QString(64, QLatin1Char('a'));
    info.name = peerName;
    info.platform = QStringLiteral("linux");
    info.address = address;
    return info;
}

// This computer: its settings, a window model with the LAN service attached, the sync
// controller and the open dialog's model; the other computer is a folder of its own
// whose package the fake service hands over.
class SettingsSyncControllerPullTest : public ::testing::Test {
protected:
    // Saves settings but builds no window, so a test can still change the store before it calls
    // open().
    void SetUp() override {
        test::ensureShellTestApplication();
        Settings settings = store.load();
        settings.general.language = QStringLiteral("en");
        settings.hasExplicitLanguage = true;
        settings.panels.leftPath = home.path();
        settings.panels.rightPath = home.path();
        saveAll(store, settings);
    }
    void TearDown() override {
        // A thread that was started must be joined before its std::thread object is destroyed, or
        // the program would terminate. This covers a test that fails before its own join.
        if (late.joinable())
            late.join();
        // The window calls the service on pool threads (file sharing, peers); none may
        // outlive the service.
        window.reset();
        BlockingWorkPool::instance()->waitForDone();
    }

    // Loads the settings from the store at this point, so changes saved later do not reach the
    // window or the dialog model. With withConnections set to false the window never receives a
    // keychain.
    void open(bool withConnections = true) {
        window = std::make_unique<MainWindowViewModel>(store.load(), &store, scheduler,
                                                       std::make_shared<LocalFileSystem>(), home.path());
        test::runTask(window->parts().startup->restoreAsync());
        window->parts().controllers->attachTransfers(&transferDialogs, &transferDialogs);
        if (withConnections)
            window->parts().remotes->attach(&connectionDialogs, keyring);
        window->parts().controllers->attachLanSync(service);
        // Belongs to the window and is never deleted here. A second open() puts a new controller
        // in this pointer, after the test has dropped the old window.
        controller = new SettingsSyncController(window.get(), window.get());
        // Plays the open settings dialog, whose switches choose the groups a pull asks for.
        model = std::make_unique<SettingsViewModel>(window->settings());
    }

    // The other computer's real package: a server and the dark theme.
    SyncPackage peerPackage(const QString& platform) {
        Settings theirs = other.load();
        theirs.connections = {connection(QStringLiteral("srv"))};
        theirs.general.theme = QStringLiteral("dark");
        saveAll(other, theirs);
        SyncContext context;
        context.platform = platform;
        context.homeDirectory = otherHome.path();
        context.now = QDateTime::currentMSecsSinceEpoch();
        QSet<SyncCategory> categories;
        // Passwords are left out, which fits the NotShared status that goes with this package.
        for (const SyncCategory category : SyncCategories::all())
            if (category != SyncCategory::Passwords)
                categories.insert(category);
        return SettingsSync::exportPackage(other, categories, context, QStringLiteral("9.9"), peerName);
    }

    // Returns once the whole pull is over, including the preview and the closing message. Status
    // texts add up over several pulls unless the test clears them.
    void pull(const LanPeerInfo& peer, CancellationToken token = {}) {
        test::runTask(controller->syncFromPeerAsync(
            *model, dialogs, peer, [this](const QString& text) { statuses.append(text); }, token));
    }
    // Filters the service's call log, because the window makes calls of its own, for peers and
    // file sharing among others.
    QStringList fetches() const {
        return service->calls().filter(QRegularExpression(QStringLiteral("^fetch ")));
    }
    // Built from the same translation key as the text under test, so the expectation follows a
    // change of wording.
    QString connecting() const {
        return Loc::tr(QStringLiteral("settings.sync.lan_status_connecting"),
                       {{QStringLiteral("name"), peerName}});
    }
    QString downloading() const {
        return Loc::tr(QStringLiteral("settings.sync.lan_status_downloading"),
                       {{QStringLiteral("name"), peerName}});
    }

    test::LanguageScope english{"en"};
    QTemporaryDir config;
    QTemporaryDir home;
    QTemporaryDir otherConfig;
    QTemporaryDir otherHome;
    SettingsStore store{config.path()};
    SettingsStore other{otherConfig.path()};
    std::shared_ptr<ICredentialStore> keyring = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler = std::make_shared<test::ManualDelayScheduler>();
    // Declared before the window, and shared with it through attachLanSync.
    std::shared_ptr<test::FakeLanService> service = std::make_shared<test::FakeLanService>();
    test::ScriptedDialogs transferDialogs;
    test::NoConnectionDialogs connectionDialogs;
    test::ScriptedSyncDialogs dialogs;
    std::unique_ptr<MainWindowViewModel> window;
    SettingsSyncController* controller = nullptr;
    std::unique_ptr<SettingsViewModel> model;
    QStringList statuses;
    // Kept in the fixture and not in the test body, so that TearDown can join it if an assertion
    // ends the test early.
    std::thread late;
};

} // namespace

TEST_F(SettingsSyncControllerPullTest, APullShowsItsStagesThenThePreviewOfThePeersChanges) {
    open();
    const SyncPackage package = peerPackage(QStringLiteral("linux"));
    // Stands for a whole successful download: it reports both stages and returns the package. The
    // package is captured by value, so the callback needs nothing from the test body.
    service->onFetch = [package](const QSet<SyncCategory>& want,
                                 const std::function<void(LanFetchStage)>& progress,
                                 const CancellationToken&) {
        EXPECT_TRUE(want.contains(SyncCategory::Theme));
        progress(LanFetchStage::Connecting);
        progress(LanFetchStage::Downloading);
        // A real download takes a while: the stage reaches the UI thread before the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return LanFetchResult{package, LanPasswordsStatus::NotShared, 0};
    };
    pull(ash());

    // The controller asked for exactly one fetch, from the peer it was given.
    EXPECT_EQ(fetches(), QStringList{QStringLiteral("fetch ") + ash().key});
    // Connecting appears once although the fetch reports it as well. The controller already shows
    // that text before the fetch begins.
    EXPECT_EQ(statuses, (QStringList{connecting(), downloading()}));
    ASSERT_EQ(dialogs.previews.size(), 1);
    const SyncImportViewModel& preview = *dialogs.previews[0];
    EXPECT_EQ(preview.titleText(), QStringLiteral("Changes from “Ash”"));
    EXPECT_TRUE(preview.sourceText().startsWith(
        QStringLiteral("Settings from “Ash” (Linux), fetched over the local network")));
    EXPECT_EQ(preview.notesText(),
              QStringLiteral("The computer “Ash” does not share server passwords with this computer."));
    // The one message is the closing summary. The scripted dialogs went along with the preview, so
    // the changes were applied.
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Changes applied: ")));
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Synchronization with “Ash”"));

    // Read back from the store, so this proves the import was saved.
    const Settings pulled = store.load();
    EXPECT_EQ(pulled.general.theme, QStringLiteral("dark"));
    ASSERT_EQ(pulled.connections.size(), 1);
    EXPECT_EQ(pulled.connections[0].name, QStringLiteral("srv"));
    EXPECT_TRUE(pulled.sync.lastImport.isEmpty()) << "a pull is not the last file import";
}

// Each row throws one error from the fetch and gives the exact message expected. An address
// carried by the error wins over the stored one, and a stored name that is not an IP address
// counts as unknown. A cancellation that the caller did not ask for is reported as a time-out, and
// an unknown exception as an interrupted connection.
TEST_F(SettingsSyncControllerPullTest, PullErrorsNameTheComputerAndTheBestKnownAddress) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        LanPeerInfo peer;
        QString text;
    };
    const std::optional<LanAddress> stored = LanAddress::parse(QStringLiteral("192.0.2.7"));
    // Differs from the stored address, so the expected text shows which of the two was used.
    const std::optional<LanAddress> reported = LanAddress::parse(QStringLiteral("198.51.100.4"));
    const Case cases[] = {
        {"the stored address", [] { throw LanSyncException(LanError::PinMismatch); }, ash(),
         LanTexts::pullError(LanError::PinMismatch, peerName, stored)},
        {"the error's own address", [reported] { throw LanSyncException(LanError::PinMismatch, reported); },
         ash(), LanTexts::pullError(LanError::PinMismatch, peerName, reported)},
        {"no IP address stored", [] { throw LanSyncException(LanError::PinMismatch); },
         ash(QStringLiteral("ash.local")),
         LanTexts::pullError(LanError::PinMismatch, peerName, std::nullopt)},
        {"another pull runs", [] { throw LanSyncException(LanError::AlreadyRunning); }, ash(),
         Loc::tr(QStringLiteral("sync.lan.error.already_running"))},
        {"not serving", [] { throw LanSyncException(LanError::NotServing); }, ash(),
         QStringLiteral(
             "The computer “Ash” is not sharing its settings right now — this was turned off in its "
             "Settings, on the Synchronization tab.")},
        {"an inner time-out", [] { throw OperationCanceled(); }, ash(),
         QStringLiteral("The computer “Ash” did not respond in time.")},
        {"anything else", [] { throw std::runtime_error("socket"); }, ash(),
         QStringLiteral("The connection to “Ash” was interrupted.")},
    };
    open();
    // One window serves all the rows, so the messages and statuses are cleared for each. It also
    // shows that a failed pull does not block the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.messages.clear();
        statuses.clear();
        const std::function<void()> fail = c.fail;
        service->onFetch = [fail](const QSet<SyncCategory>&, const std::function<void(LanFetchStage)>&,
                                  const CancellationToken&) -> LanFetchResult {
            fail();
            // Not reached, as each row throws; the lambda's return type still asks for a value.
            return {};
        };
        pull(c.peer);
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages[0].text, c.text);
        EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
        EXPECT_TRUE(dialogs.previews.isEmpty());
    }
    // Pins down how an unknown address is worded, which the row without an IP address relies on
    // through the same helper.
    EXPECT_TRUE(
        LanTexts::pullError(LanError::PinMismatch, peerName, std::nullopt).contains(QStringLiteral("at ?")));
}

TEST_F(SettingsSyncControllerPullTest, StopWhileConnectingEndsWithoutAWord) {
    open();
    CancellationSource stop;
    service->onFetch = [&stop](const QSet<SyncCategory>&, const std::function<void(LanFetchStage)>& progress,
                               const CancellationToken& token) -> LanFetchResult {
        // The test cancels from inside the fetch, after the first stage, as a user would who
        // presses Stop while connecting.
        progress(LanFetchStage::Connecting);
        stop.cancel();
        // The exception type is the same as in the time-out row of the error test. Here the
        // caller's own token is cancelled, so the pull ends silently.
        token.throwIfCancelled();
        return {};
    };
    pull(ash(), stop.token());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.previews.isEmpty());
    EXPECT_EQ(statuses, QStringList{connecting()});

    // Stopped before connecting: not even the first status.
    statuses.clear();
    // The source stays cancelled, so this token is already stopped when the pull starts.
    pull(ash(), stop.token());
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(SettingsSyncControllerPullTest, ADownloadingStageAfterTheFetchEndedIsIgnored) {
    open();
    service->onFetch = [this](const QSet<SyncCategory>&, const std::function<void(LanFetchStage)>& progress,
                              const CancellationToken&) -> LanFetchResult {
        // The thread takes its own copy of progress, because it reports about 50 ms later, when
        // the fetch has already thrown.
        late = std::thread([progress] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            progress(LanFetchStage::Downloading);
        });
        throw LanSyncException(LanError::Busy);
    };
    pull(ash());
    // Makes sure the late report has been sent before the event loop is run. TearDown then finds
    // nothing left to join.
    late.join();
    // A report from another thread may be queued for the UI thread. Ten rounds of up to 10 ms give
    // it the chance to arrive, so its absence below means it was dropped.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // This fetch reported no Connecting stage, so the one text here is the controller's own.
    EXPECT_EQ(statuses, QStringList{connecting()});
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text,
              QStringLiteral("The computer “Ash” is busy right now. Try again in a moment."));
}

TEST_F(SettingsSyncControllerPullTest, APeerThatSharesNoneOfTheSelectedGroups) {
    Settings settings = store.load();
    // Leaves Theme as the only selected group, while the peer's package names only Connections, so
    // the two sets do not overlap. It is saved before open(), which is when the settings are read.
    for (const SyncCategory category : SyncCategories::all())
        settings.sync.enabled[category] = category == SyncCategory::Theme;
    saveAll(store, settings);
    open();
    service->onFetch = [](const QSet<SyncCategory>&, const std::function<void(LanFetchStage)>&,
                          const CancellationToken&) {
        return LanFetchResult{packageOf({SyncCategory::Connections}, QStringLiteral("linux")),
                              LanPasswordsStatus::NotShared, 0};
    };
    pull(ash());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(
        dialogs.messages[0].text,
        QStringLiteral("The computer “Ash” does not share any of the groups selected on this computer. Check "
                       "the selections on the Synchronization tab on both computers.\n\nThe computer “Ash” "
                       "does not share server passwords with this computer."));
    // Nothing failed here, so this is shown as information and not as a warning. The note on
    // passwords follows the main text after a blank line.
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Information);
    EXPECT_TRUE(dialogs.previews.isEmpty());

    // Nothing selected here at all: said before anything is fetched.
    using W = SettingsSwitch;
    // Turns off all the group switches in the dialog model without saving. The pull must go by
    // what the open dialog shows, not by the stored settings.
    for (const W which :
         {W::SyncConnections, W::SyncPasswords, W::SyncTerminals, W::SyncFavorites, W::SyncProgramSettings,
          W::SyncLanguage, W::SyncTheme, W::SyncFont, W::SyncShortcuts})
        model->setValue(which, false);
    dialogs.messages.clear();
    // Holds the one fetch of the first pull. An equal list afterwards proves that the second pull
    // never reached the service.
    const QStringList before = fetches();
    pull(ash());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, Loc::tr(QStringLiteral("sync.nothing_selected")));
    EXPECT_EQ(fetches(), before);
}

TEST_F(SettingsSyncControllerPullTest, NotesExplainMissingGroupsAndSkippedPasswords) {
    // These three groups are what this computer wants in every row below.
    const QSet<SyncCategory> selected{SyncCategory::Connections, SyncCategory::Passwords,
                                      SyncCategory::Theme};
    struct Case {
        const char* what;
        LanFetchResult result;
        QStringList lines;
    };
    // Expected only when a macOS computer skipped some passwords. The Linux row with the same
    // status must not contain it.
    const QString hint = QStringLiteral("On that computer, click “Read Passwords from Keychain” in Settings "
                                        "→ Synchronization and try again.");
    // In the second row the package lacks both Passwords and Theme, yet only Theme is listed as
    // missing. The number in a result is the count of skipped passwords, so 2 ends the note with
    // "2.".
    const Case cases[] = {
        {"all there", {packageOf(selected, QStringLiteral("linux")), LanPasswordsStatus::Included, 0}, {}},
        {"a group missing, passwords not shared",
         {packageOf({SyncCategory::Connections}, QStringLiteral("linux")), LanPasswordsStatus::NotShared, 0},
         {QStringLiteral("The computer “Ash” does not share these groups: %1 — they are not selected "
                         "on its Synchronization tab.")
              .arg(SyncTexts::categoryTitle(SyncCategory::Theme)),
          QStringLiteral("The computer “Ash” does not share server passwords with this computer.")}},
        {"partial from linux",
         {packageOf(selected, QStringLiteral("linux")), LanPasswordsStatus::Partial, 2},
         {QStringLiteral(
             "The computer “Ash” skipped passwords it could not read without asking for permission: 2.")}},
        {"partial from macos",
         {packageOf(selected, QStringLiteral("macos")), LanPasswordsStatus::Partial, 3},
         {QStringLiteral(
              "The computer “Ash” skipped passwords it could not read without asking for permission: 3."),
          hint}},
    };
    // peerNotes joins its lines with a line break, so a row without lines expects an empty text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Passwords explained by their own line are not named among the missing groups.
        EXPECT_EQ(SettingsSyncController::peerNotes(peerName, selected, c.result),
                  c.lines.join(QLatin1Char('\n')));
    }
    EXPECT_EQ(SettingsSyncController::passwordsReason(peerName, LanPasswordsStatus::Unavailable),
              QStringLiteral(
                  "The computer “Ash” could not read its keychain, so it skipped the server passwords."));
    // Partial has no fixed reason, because peerNotes words it with the number of skipped
    // passwords.
    EXPECT_FALSE(SettingsSyncController::passwordsReason(peerName, LanPasswordsStatus::Partial));
}

TEST_F(SettingsSyncControllerPullTest, ReadingPasswordsAgainCountsWhatIsReadyToShare) {
    open();
    // The keychain is empty and no server is saved, so the count is 0. This is still a success,
    // shown as information.
    test::runTask(controller->refreshSharedPasswordsAsync(dialogs, {}));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Read Passwords from Keychain"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Passwords ready to share: 0."));
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Information);

    // Without the window's keychain nothing can be read.
    dialogs.messages.clear();
    // The old window is dropped before a new one is opened on the same store and service. Its
    // controller must not be used past this point.
    window.reset();
    // The second window gets no keychain, which leads to a warning instead of a count of 0.
    open(false);
    test::runTask(controller->refreshSharedPasswordsAsync(dialogs, {}));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].text, Loc::tr(QStringLiteral("sync.passwords_unavailable")));
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
}

TEST_F(SettingsSyncControllerPullTest, AMissingStatusIsRefused) {
    open();
    // The first empty argument is the status callback. It is refused before any fetch starts, so
    // the mistake shows at once and not at the first report.
    EXPECT_THROW(test::runTask(controller->syncFromPeerAsync(*model, dialogs, ash(), {}, {})),
                 ArgumentNullException);
    EXPECT_TRUE(fetches().isEmpty());
}

} // namespace qb
