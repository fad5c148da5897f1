// The main window's side of the LAN service: status texts at start and on a served
// computer, paired computers on the drive bar, file sharing applied with the settings,
// and the drive ids of paired computers.

#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/DriveButtonViewModel.h"
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "network/lan/ILanFileRequests.h"
#include "network/lan/ILanService.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using namespace qb;

namespace {

// Refuses every file request with NotPaired. A LanFileSystem can be built on it without a network,
// which is enough for tests that just ask whether one was created.
class RefusingRequests final : public ILanFileRequests {
public:
    void fileRequest(const QString&, const Request&, const CancellationToken&) override {
        throw LanSyncException(LanError::NotPaired);
    }
};

// A LAN service whose state the test sets; notifications are raised on a thread of
// their own, as the real service raises them.
class FakeLanService final : public ILanService {
public:
    // The problem becomes visible in status() only once the start has run, so a window has to read
    // the status after starting, not before.
    void startIfPaired(const CancellationToken&) override {
        ++starts;
        current.problem = problemAfterStart;
    }
    LanServiceStatus status() const override { return current; }
    // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
    QList<LanPeerInfo> peers() const override {
        std::lock_guard lock(mutex);
        return peerList;
    }
    // Both kinds of handler draw ids from one counter, incremented before use: the first id is 1,
    // and a changed handler and a served handler cannot get the same one.
    int connectChanged(std::function<void()> handler) override {
        std::lock_guard lock(mutex);
        changed[++next] = std::move(handler);
        return next;
    }
    // Erasing an unknown id does nothing, so disconnecting twice is harmless.
    void disconnectChanged(int id) override {
        std::lock_guard lock(mutex);
        changed.erase(id);
    }
    int connectServed(std::function<void(const LanServedEventArgs&)> handler) override {
        std::lock_guard lock(mutex);
        served[++next] = std::move(handler);
        return next;
    }
    void disconnectServed(int id) override {
        std::lock_guard lock(mutex);
        served.erase(id);
    }
    void rememberPasswords(const QMap<QString, std::optional<QString>>&, const CancellationToken&) override {}
    // Records the call before it can throw, so a refused attempt still shows in sharingCalls.
    void setFileSharing(bool share, const CancellationToken&) override {
        sharingCalls.push_back(share);
        if (failSharing)
            throw LanSyncException(LanError::Storage);
    }
    std::shared_ptr<ILanPairingMode> enterPairingMode(const CancellationToken&) override { return nullptr; }
    void setSharePasswords(const QString&, bool, const CancellationToken&) override {}
    void setServing(bool, const CancellationToken&) override {}
    void removePeer(const QString&, const CancellationToken&) override {}
    void removeAll(const CancellationToken&) override {}
    void retry(const CancellationToken&) override {}
    LanFetchResult fetch(const QString&, const QSet<SyncCategory>&, const std::function<void(LanFetchStage)>&,
                         const CancellationToken&) override {
        throw LanSyncException(LanError::Unreachable);
    }
    // Keeps the key of each peer for which a file system was asked; the drive tests read this list
    // to see whether an id led to a paired computer.
    std::shared_ptr<LanFileSystem> createFileSystem(const LanPeerInfo& peer) override {
        created.push_back(peer.key);
        return std::make_shared<LanFileSystem>(std::make_shared<RefusingRequests>(), peer);
    }
    void dispose() override {}

    // Joins the thread, so the handlers have returned when this does. What they posted to the main
    // thread is still waiting, which is why the tests call drainPosts next. A handler that blocked
    // on the main thread would hang here.
    void raiseChangedOnAnotherThread() {
        std::thread([this] {
            // Runs over a copy taken under the lock. Calling handlers with the mutex held would
            // deadlock if one of them connected, disconnected or read peers().
            for (const auto& handler : handlersChanged())
                handler();
        }).join();
    }
    void raiseServedOnAnotherThread(const LanServedEventArgs& args) {
        // The arguments are captured by value, so the thread works on its own copy.
        std::thread([this, args] {
            for (const auto& handler : handlersServed())
                handler(args);
        }).join();
    }
    // Counts both kinds together, so zero means that a window has removed everything it connected.
    int handlerCount() const {
        std::lock_guard lock(mutex);
        return int(changed.size() + served.size());
    }

    LanServiceStatus current;
    // Copied into the status by startIfPaired; setting it later has no effect until the next
    // start.
    LanProblem problemAfterStart = LanProblem::None;
    QList<LanPeerInfo> peerList;
    std::vector<bool> sharingCalls;
    std::vector<QString> created;
    bool failSharing = false;
    int starts = 0;

private:
    std::vector<std::function<void()>> handlersChanged() const {
        std::lock_guard lock(mutex);
        std::vector<std::function<void()>> list;
        for (const auto& [id, handler] : changed)
            list.push_back(handler);
        return list;
    }
    std::vector<std::function<void(const LanServedEventArgs&)>> handlersServed() const {
        std::lock_guard lock(mutex);
        std::vector<std::function<void(const LanServedEventArgs&)>> list;
        for (const auto& [id, handler] : served)
            list.push_back(handler);
        return list;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::map<int, std::function<void()>> changed;
    std::map<int, std::function<void(const LanServedEventArgs&)>> served;
    int next = 0;
};

// The key is one character repeated 64 times, so 'a' gives a drive id of "lan:" followed by 64
// letters a. The tests rebuild ids the same way.
LanPeerInfo peer(char digit, const QString& name) {
    LanPeerInfo info;
    info.key = QString(64, QLatin1Char(digit));
    info.name = name;
    info.platform = QStringLiteral("linux");
    return info;
}

// Keeps the order of the drive bar, which lets the tests check the order as well as the presence
// of the computers. The prefix match is case-sensitive.
QStringList peerDriveIds(const MainWindowViewModel& vm) {
    QStringList ids;
    for (DriveButtonViewModel* drive : vm.driveBar()->drives()) {
        if (drive->path().startsWith(QLatin1String("lan:")))
            ids << drive->path();
    }
    return ids;
}

// Gives every test a temporary folder, a fake service with two paired computers and English texts.
// Windows come from create(), and the service is attached by the test itself, so a test can
// prepare either one first.
class MainWindowLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        // The drive bar is expected to show the computers in this order.
        service_->peerList = {peer('a', QStringLiteral("Laptop")), peer('b', QStringLiteral("Desk"))};
    }

    // Returns a window whose panels have finished restoring. Both start in the temporary folder,
    // so the result does not depend on the folders of the machine running the test.
    std::unique_ptr<MainWindowViewModel> create(bool showPeerDrives = true) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.panels.leftPath = root_.path();
        settings.panels.rightPath = root_.path();
        settings.sync.showPeerDrives = showPeerDrives;
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                        std::make_shared<LocalFileSystem>(), root_.path());
        // Waits for the restore, so that it is over before a test attaches the service or reads
        // the status line.
        QCoro::waitFor(vm->parts().startup->restoreAsync());
        return vm;
    }

    // Runs what the service's threads left for the main thread. Several rounds are made because
    // one posted event may post another.
    static void drainPosts() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir root_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    std::shared_ptr<FakeLanService> service_ = std::make_shared<FakeLanService>();
};

} // namespace

TEST_F(MainWindowLanTest, TheStartNamesProblemsThatStopSharing) {
    struct Case {
        LanProblem problem;
        // NotOwner counts as no problem for the user: like None, it must leave the status line
        // empty.
        QString key; // empty: no text
    };
    const Case cases[] = {
        {LanProblem::None, {}},
        {LanProblem::NotOwner, {}},
        {LanProblem::KeyUnavailable, QStringLiteral("sync.lan.disabled_status")},
        {LanProblem::Broken, QStringLiteral("sync.lan.disabled_status")},
        {LanProblem::NewerFile, QStringLiteral("sync.lan.disabled_status")},
        {LanProblem::PortsBusy, QStringLiteral("sync.lan.serving_off_status")},
    };
    // A new window for each case, so a text left by the case before cannot make this one pass. The
    // service is shared, and its problem must be set before the start that reads it.
    for (const Case& c : cases) {
        auto vm = create();
        service_->problemAfterStart = c.problem;
        vm->parts().controllers->attachLanSync(service_);
        test::runTask(vm->parts().controllers->startLanSyncAsync());
        EXPECT_EQ(vm->statusText(), c.key.isEmpty() ? QString() : Loc::tr(c.key)) << int(c.problem);
    }
}

TEST_F(MainWindowLanTest, AServedComputerIsNamedOnTheStatusLine) {
    auto vm = create();
    vm->parts().controllers->attachLanSync(service_);
    // The flag picks the text: true gives the one that mentions passwords, false the plain one
    // below.
    service_->raiseServedOnAnotherThread(LanServedEventArgs{peer('a', QStringLiteral("Laptop")), true});
    drainPosts();
    EXPECT_EQ(vm->statusText(), Loc::tr(QStringLiteral("sync.lan.served_passwords"),
                                        {{QStringLiteral("name"), QStringLiteral("Laptop")}}));
    // The second notice must replace the first on the status line, not wait behind it.
    service_->raiseServedOnAnotherThread(LanServedEventArgs{peer('b', QStringLiteral("Desk")), false});
    drainPosts();
    EXPECT_EQ(vm->statusText(),
              Loc::tr(QStringLiteral("sync.lan.served"), {{QStringLiteral("name"), QStringLiteral("Desk")}}));

    // A window that is gone no longer listens.
    vm.reset();
    // Checked before raising again: a handler left behind would be called into a destroyed window.
    EXPECT_EQ(service_->handlerCount(), 0);
    service_->raiseServedOnAnotherThread(LanServedEventArgs{peer('a', QStringLiteral("Laptop")), false});
    drainPosts();
}

TEST_F(MainWindowLanTest, PairedComputersFollowTheServiceOnTheDriveBar) {
    auto vm = create();
    vm->parts().controllers->attachLanSync(service_);
    const QString laptop = QStringLiteral("lan:") + QString(64, QLatin1Char('a'));
    const QString desk = QStringLiteral("lan:") + QString(64, QLatin1Char('b'));
    EXPECT_EQ(peerDriveIds(*vm), (QStringList{laptop, desk}));

    // Changing the list tells nobody; the window learns of it when the change is raised, and reads
    // peers() again.
    service_->peerList.removeFirst();
    service_->raiseChangedOnAnotherThread();
    drainPosts();
    EXPECT_EQ(peerDriveIds(*vm), QStringList{desk});

    // A second window on the same service, which still has one peer, so the empty bar can come
    // just from the setting.
    auto hidden = create(/*showPeerDrives=*/false);
    hidden->parts().controllers->attachLanSync(service_);
    EXPECT_TRUE(peerDriveIds(*hidden).isEmpty());
}

TEST_F(MainWindowLanTest, AppliedSettingsSwitchFileSharingAndRefreshTheDriveBar) {
    auto vm = create();
    vm->parts().controllers->attachLanSync(service_);
    // Works on a copy, as the settings dialog would hand over: the window's own settings change
    // when this copy is applied.
    Settings accepted = vm->settings();
    accepted.sync.shareFiles = true;
    accepted.sync.showPeerDrives = false;
    test::runTask(vm->applySettingsAsync(accepted));
    // Exactly one call for one applied change; a repeated call would make the list longer.
    EXPECT_EQ(service_->sharingCalls, std::vector<bool>{true});
    EXPECT_TRUE(peerDriveIds(*vm).isEmpty());

    // A refused switch must not stop the rest: the status line reports the failure, yet the two
    // computers still return to the drive bar.
    service_->failSharing = true;
    // Read again from the window, because the first round has already changed its settings.
    accepted = vm->settings();
    accepted.sync.shareFiles = false;
    accepted.sync.showPeerDrives = true;
    test::runTask(vm->applySettingsAsync(accepted));
    EXPECT_EQ(service_->sharingCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(vm->statusText(), Loc::tr(QStringLiteral("lan.files.failed")));
    EXPECT_EQ(peerDriveIds(*vm).size(), 2);
}

TEST_F(MainWindowLanTest, OnlyALowerCaseLanIdOfAPairedComputerOpensOne) {
    auto vm = create();
    vm->parts().controllers->attachLanSync(service_);
    const QString key = QString(64, QLatin1Char('a'));

    // No peer has a key of letters c, so the id is well formed but leads nowhere, and no file
    // system may be asked for.
    test::runTask(
        vm->parts().favorites->openDriveAsync(QStringLiteral("lan:") + QString(64, QLatin1Char('c'))));
    EXPECT_TRUE(service_->created.empty()) << "not paired";

    // Capitals make it a local path, which does not exist.
    test::runTask(vm->parts().favorites->openDriveAsync(QStringLiteral("LAN:") + key));
    EXPECT_TRUE(service_->created.empty());
    EXPECT_TRUE(vm->statusText().contains(QStringLiteral("LAN:") + key)) << vm->statusText().toStdString();

    test::runTask(vm->parts().favorites->openDriveAsync(QStringLiteral("lan:") + key));
    // The list still holds just one key, which also confirms that the two attempts before it asked
    // for nothing.
    EXPECT_EQ(service_->created, std::vector<QString>{key});

    auto hidden = create(/*showPeerDrives=*/false);
    hidden->parts().controllers->attachLanSync(service_);
    test::runTask(hidden->parts().favorites->openDriveAsync(QStringLiteral("lan:") + key));
    // The list is never cleared, so a size of 1 means that this window added nothing to the
    // earlier entry.
    EXPECT_EQ(service_->created.size(), 1u) << "peer drives switched off";
}

// A status text shown by key is translated anew when the language changes, on the status line and
// in the title. A text shown as plain words has to stay as it is.
TEST_F(MainWindowLanTest, LanStatusTextsInTheTitleFollowAChangeOfLanguage) {
    const LocArgs laptop{{QStringLiteral("name"), QStringLiteral("Laptop")}};
    struct Case {
        const char* what;
        QString key;
        LocArgs args;
        // Brings the text up the way the program would, through the service or the settings.
        std::function<void(MainWindowViewModel&)> show;
    };
    const Case cases[] = {
        {"serving off at the start",
         QStringLiteral("sync.lan.serving_off_status"),
         {},
         [this](MainWindowViewModel& vm) {
             // Set here because the loop resets it to None before creating the window.
             service_->problemAfterStart = LanProblem::PortsBusy;
             test::runTask(vm.parts().controllers->startLanSyncAsync());
         }},
        {"a served computer", QStringLiteral("sync.lan.served"), laptop,
         [this](MainWindowViewModel&) {
             service_->raiseServedOnAnotherThread(
                 LanServedEventArgs{peer('a', QStringLiteral("Laptop")), false});
             drainPosts();
         }},
        {"file sharing that could not be switched",
         QStringLiteral("lan.files.failed"),
         {},
         [this](MainWindowViewModel& vm) {
             service_->failSharing = true;
             Settings accepted = vm.settings();
             // Flipped instead of set to a fixed value, so the applied settings differ from the
             // current ones whatever the default is.
             accepted.sync.shareFiles = !accepted.sync.shareFiles;
             test::runTask(vm.applySettingsAsync(accepted));
         }},
    };
    for (const Case& c : cases) {
        // The previous round ended in French, so English is set again before anything is shown.
        test::LanguageScope language("en");
        // The fake service is shared by the cases; without this reset the problem of the first
        // would carry over to the next ones.
        service_->problemAfterStart = LanProblem::None;
        service_->failSharing = false;
        auto vm = create();
        vm->parts().controllers->attachLanSync(service_);
        c.show(*vm);
        // Taken while English is current, since Loc::tr follows the language at the time of the
        // call.
        const QString english = Loc::tr(c.key, c.args);
        ASSERT_EQ(vm->statusText(), english) << c.what;

        Loc::instance().setLanguage(QStringLiteral("de"));
        const QString german = Loc::tr(c.key, c.args);
        // If both languages had the same text, the checks below would pass without any
        // retranslation.
        ASSERT_NE(german, english) << c.what;
        EXPECT_EQ(vm->statusText().toStdString(), german.toStdString()) << c.what;
        EXPECT_TRUE(vm->title().endsWith(german)) << c.what << ": " << vm->title().toStdString();

        // A text shown later without its key is not replaced by the earlier one.
        vm->showStatus(QStringLiteral("plain"), 0);
        Loc::instance().setLanguage(QStringLiteral("fr"));
        EXPECT_EQ(vm->statusText().toStdString(), "plain") << c.what;
    }
}
