/*
 * Drives the volume entries of the context menus and the flows behind them: unmounting or
 * ejecting, and formatting through a chain of dialogs. A real MainWindowViewModel works on a
 * temporary directory tree, while fakes stand in for the drive scan, the volume commands, the
 * formatter and the dialogs, and count how often they are used. Menu tests ask for items and
 * compare captions. Flow tests put the left panel somewhere, run an action to its end, then look
 * at the panel's path, the scan count, the status text and the titles of requested messages.
 * Formatting needs attachFormatting before it is used.
 */
#include "app/viewmodels/VolumeMenuFlow.h"
#include "app/controllers/IVolumeFormatDialogs.h"
#include "app/platform/UdisksVolumeFormatter.h"
#include "app/viewmodels/DriveButtonViewModel.h"
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/IDriveSource.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelRowList.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/volumes/IVolumeActions.h"
#include "core/volumes/IVolumeFormatter.h"
#include "core/volumes/VolumeActions.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/RecordingProcessRunner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFutureInterface>
#include <QPromise>
#include <QTemporaryDir>
#include <qcoro/qcorofuture.h>

#include <atomic>

using namespace qb;

namespace {

class CountingDrives : public IDriveSource {
public:
    std::atomic<int> scans{0};
    qb::Task<std::optional<QList<DriveEntry>>> scanAsync() override {
        // An empty list, not nullopt: the scan succeeded and found no drives. Tests compare this
        // count before and after a flow to see whether the drives were refreshed.
        ++scans;
        co_return QList<DriveEntry>();
    }
};

// Describes the mount points it was given; every command is recorded with the left
// panel's path at the moment it ran.
class FakeVolumes : public IVolumeActions {
public:
    QHash<QString, VolumeKind> mounts;
    std::shared_ptr<test::RecordingProcessRunner> recorder = std::make_shared<test::RecordingProcessRunner>();
    std::atomic<int> describes{0};

    std::optional<VolumeTarget> describe(const QString& path, const CancellationToken&) override {
        ++describes;
        const QString point = VolumeActions::normalize(path);
        // Only an exact mount point is a volume here. A folder below one gives nullopt, so
        // "/media/USB/sub" has no volume of its own.
        if (!mounts.contains(point))
            return std::nullopt;
        return VolumeTarget{point, VolumeActions::splitUnix(point).second, mounts.value(point),
                            QStringLiteral("/dev/sdz1")};
    }
    QList<VolumeAction> actionsFor(const VolumeTarget& target) const override {
        // The real rules choose the actions for a kind, so the menu tests cover them too; only the
        // discovery of volumes is faked.
        return VolumeActions::actionsFor(target.kind);
    }
    QList<ProcessRequest> commands(const VolumeTarget& target, VolumeAction) const override {
        // The same single command for every action, with the mount point as its argument; the
        // recorder gets it and nothing is unmounted.
        return {ProcessRequest{QStringLiteral("udisksctl"), {target.mountPoint}, std::nullopt, std::nullopt}};
    }
    // The flow and the test share this one recorder, so an onRun set by a test takes effect on the
    // flow's next command.
    std::shared_ptr<IProcessRunner> runner() const override { return recorder; }
};

class FakeFormatter : public IVolumeFormatter {
public:
    std::atomic<int> inspections{0};
    QSet<QString> accepted;
    std::optional<VolumeFormatInfo> inspect(const VolumeTarget& target, const CancellationToken&) override {
        ++inspections;
        // Accepts nothing until a test adds the mount point, so a format entry shows up only where
        // a test asked for it.
        if (!accepted.contains(target.mountPoint))
            return std::nullopt;
        return infoFor(target.mountPoint);
    }
    void format(const VolumeFormatRequest&, const std::function<void(const QString&)>&,
                const CancellationToken&) override {}
    static VolumeFormatInfo infoFor(const QString& mountPoint) {
        return VolumeFormatInfo{
            mountPoint,
            QStringLiteral("USB"),
            QStringLiteral("id"),
            1 << 30,
            {VolumeFormatFileSystem{QStringLiteral("exfat"), QStringLiteral("exFAT"), {}}}};
    }
};

class FakeDialogs : public IVolumeFormatDialogs {
public:
    int optionsShown = 0;
    int confirmations = 0;
    int progressShown = 0;
    // When set, the options dialog waits for it.
    std::shared_ptr<QPromise<void>> optionsGate;
    std::optional<VolumeFormatRequest> chosen;
    bool confirm = true;
    bool progressFails = false;

    qb::Task<std::optional<VolumeFormatRequest>> showFormatOptionsAsync(VolumeFormatInfo) override {
        ++optionsShown;
        // With a gate the dialog stays open until the test finishes the promise, which lets a
        // second flow start meanwhile. Without one it answers at once with the chosen request, and
        // an empty one means the user cancelled.
        if (optionsGate) {
            QFuture<void> gate = optionsGate->future();
            co_await std::move(gate);
        }
        // A copy: g++ 12 moves from a member named in co_return.
        const std::optional<VolumeFormatRequest> request = chosen;
        co_return request;
    }
    qb::Task<bool> confirmAsync(VolumeFormatRequest) override {
        ++confirmations;
        co_return confirm;
    }
    qb::Task<bool> showFormatProgressAsync(VolumeFormatRequest, VolumeFormatOperation) override {
        ++progressShown;
        // Thrown out of the progress window itself rather than returned as false, so the flow has
        // to catch it and still clean up.
        if (progressFails)
            throw VolumeFormatException(QStringLiteral("device is busy"));
        co_return true;
    }
};

class VolumeMenuFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        volumePoint_ = root_.path() + QStringLiteral("/media/USB");
        ASSERT_TRUE(QDir().mkpath(volumePoint_ + QStringLiteral("/sub")));
        ASSERT_TRUE(QDir().mkpath(root_.path() + QStringLiteral("/home")));
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        // Built with the "home" folder as its start path and with the manual scheduler, so delays
        // don't pass by themselves. The fake volume actions have to replace the default ones
        // before a test opens a menu.
        vm_ = std::make_unique<MainWindowViewModel>(
            std::move(settings), nullptr, scheduler_, std::make_shared<LocalFileSystem>(),
            root_.path() + QStringLiteral("/home"), std::nullopt, drives_);
        volumes_->mounts.insert(volumePoint_, VolumeKind::External);
        vm_->parts().volumes->setVolumeActions(volumes_);
        connect();
    }

    void connect() {
        // Only titles are kept; the tests tell a volume failure from a format failure by them. An
        // empty list means that no message was requested.
        QObject::connect(vm_.get(), &MainWindowViewModel::messageRequested, vm_.get(),
                         [this](const MessageRequest& request) { messages_ << request.title; });
    }

    QStringList captions(const QList<ContextMenuItem>& items) {
        QStringList result;
        for (const auto& item : items)
            result << item.label();
        return result;
    }

    void navigateLeft(const QString& path) {
        // ASSERT_TRUE returns only from this helper, so after a failed navigation the calling test
        // still goes on.
        ASSERT_TRUE(test::runTask(vm_->leftPanel()->navigateToAsync(path)));
    }

    bool leftLists(const QString& name) {
        const auto& rows = vm_->leftPanel()->rows();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto& entry = rows.at(i)->row().entry;
            // Not every row has an entry, so it is checked before its name is read.
            if (entry && entry->name == name)
                return true;
        }
        return false;
    }

    // Declared first, so the language is English before any other member is built and stays so
    // until all of them are gone.
    test::LanguageScope language_{"en"};
    QTemporaryDir root_;
    QString volumePoint_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    std::shared_ptr<CountingDrives> drives_ = std::make_shared<CountingDrives>();
    std::shared_ptr<FakeVolumes> volumes_ = std::make_shared<FakeVolumes>();
    std::shared_ptr<FakeFormatter> formatter_ = std::make_shared<FakeFormatter>();
    // The view model keeps a plain pointer to this, so it is declared before vm_: members are
    // destroyed in reverse order, and the dialogs outlive their user.
    FakeDialogs dialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
    QStringList messages_;
};

} // namespace

TEST_F(VolumeMenuFlowTest, UsbVolumeOffersUnmountEjectAndFormatInOrder) {
    formatter_->accepted.insert(volumePoint_);
    vm_->parts().volumes->attachFormatting(formatter_, &dialogs_);
    DriveButtonViewModel usb(
        DriveEntry{volumePoint_, QStringLiteral("USB"), QStringLiteral("USB"), {}, {}, false});
    EXPECT_EQ(captions(test::runTask(vm_->parts().volumes->buildDriveContextMenuAsync(&usb))),
              (QStringList{"Unmount", "Eject Drive", "Format..."}));

    // Inserting under the same key replaces the kind. The formatter would still accept this mount
    // point, so the missing "Format..." comes from the kind. The trailing slash in the next call
    // must not hide the volume.
    volumes_->mounts.insert(volumePoint_, VolumeKind::Optical);
    EXPECT_EQ(captions(test::runTask(
                  vm_->parts().volumes->volumeMenuItemsAsync(volumePoint_ + QStringLiteral("/")))),
              QStringList{"Eject Disc"});
    volumes_->mounts.insert(volumePoint_, VolumeKind::Network);
    EXPECT_EQ(captions(test::runTask(vm_->parts().volumes->volumeMenuItemsAsync(volumePoint_))),
              QStringList{"Unmount"});

    // A folder inside the volume: no eject or unmount, and format only if the formatter accepts it.
    EXPECT_TRUE(
        test::runTask(vm_->parts().volumes->volumeMenuItemsAsync(volumePoint_ + QStringLiteral("/sub")))
            .isEmpty());

    // The sum of both counters: a cloud drive and a peer's drive must be turned away before
    // anything is asked about their path, so it has to stay the same.
    const int asked = volumes_->describes + formatter_->inspections;
    DriveButtonViewModel cloud(
        DriveEntry{root_.path(), QStringLiteral("Cloud"), QStringLiteral("Cloud"), {}, {}, true});
    DriveButtonViewModel peer(
        DriveEntry{root_.path(), QStringLiteral("Mac"), QStringLiteral("Mac"), {}, {}, false},
        QStringLiteral("peer-1"));
    EXPECT_TRUE(test::runTask(vm_->parts().volumes->buildDriveContextMenuAsync(&cloud)).isEmpty());
    EXPECT_TRUE(test::runTask(vm_->parts().volumes->buildDriveContextMenuAsync(&peer)).isEmpty());
    EXPECT_EQ(volumes_->describes + formatter_->inspections, asked);
    EXPECT_THROW(test::runTask(vm_->parts().volumes->buildDriveContextMenuAsync(nullptr)),
                 ArgumentNullException);
}

TEST_F(VolumeMenuFlowTest, ActionKeys) {
    EXPECT_EQ(VolumeMenuFlow::volumeActionKey(VolumeAction::EjectDisc),
              QStringLiteral("volume.eject_disc"));
    EXPECT_EQ(VolumeMenuFlow::volumeActionKey(VolumeAction::EjectDrive),
              QStringLiteral("volume.eject_drive"));
    EXPECT_EQ(VolumeMenuFlow::volumeActionKey(VolumeAction::Unmount), QStringLiteral("volume.unmount"));
    EXPECT_THROW(vm_->parts().volumes->setVolumeActions(nullptr), ArgumentNullException);
}

TEST_F(VolumeMenuFlowTest, PanelsLeaveTheVolumeBeforeTheCommandRuns) {
    navigateLeft(volumePoint_ + QStringLiteral("/sub"));
    QString pathAtRun;
    // Reads the panel's path while the command runs, since a path seen afterwards couldn't show
    // that the panel left first. A panel still inside the volume could keep it busy.
    volumes_->recorder->onRun = [&](const ProcessRequest&, const CancellationToken&) {
        pathAtRun = vm_->leftPanel()->path();
        return ProcessResult{};
    };
    const int scans = drives_->scans;
    const VolumeTarget target{volumePoint_, QStringLiteral("USB"), VolumeKind::External,
                              QStringLiteral("/dev/sdz1")};
    test::runTask(vm_->parts().volumes->runVolumeActionAsync(target, VolumeAction::Unmount));
    // The panel goes from ".../media/USB/sub" to the parent of the mount point, not just to the
    // parent of its own folder, which would still be on the volume.
    EXPECT_EQ(pathAtRun, root_.path() + QStringLiteral("/media"));
    EXPECT_EQ(vm_->leftPanel()->path(), root_.path() + QStringLiteral("/media"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Unmounted: USB"));
    EXPECT_GT(drives_->scans, scans);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(VolumeMenuFlowTest, AFailedCommandShowsVolumeErrorAndRefreshesNothing) {
    navigateLeft(root_.path() + QStringLiteral("/home"));
    volumes_->recorder->onRun = [](const ProcessRequest&, const CancellationToken&) {
        return ProcessResult{1, {}, QStringLiteral("target is busy"), false};
    };
    // Created after the panel has listed the folder, so the name can appear only if the panel
    // reads it again. That makes a refresh visible, and here there must be none.
    QFile file(root_.path() + QStringLiteral("/home/new.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const int scans = drives_->scans;
    const VolumeTarget target{volumePoint_, QStringLiteral("USB"), VolumeKind::External,
                              QStringLiteral("/dev/sdz1")};
    test::runTask(vm_->parts().volumes->runVolumeActionAsync(target, VolumeAction::EjectDrive));
    EXPECT_EQ(messages_, QStringList{QStringLiteral("Volume Error")});
    EXPECT_EQ(drives_->scans, scans);
    EXPECT_FALSE(leftLists(QStringLiteral("new.txt")));
    EXPECT_TRUE(vm_->statusText().isEmpty());
}

TEST_F(VolumeMenuFlowTest, TwoQuickFormatChoicesShowOneOptionsDialog) {
    vm_->parts().volumes->attachFormatting(formatter_, &dialogs_);
    dialogs_.optionsGate = std::make_shared<QPromise<void>>();
    dialogs_.optionsGate->start();
    const VolumeFormatInfo info = FakeFormatter::infoFor(volumePoint_);
    bool firstDone = false;
    // The pointers and the info are parameters, not captures: a coroutine keeps its parameters in
    // its frame, while captures would go with the temporary lambda at the end of this statement,
    // before the flow resumes.
    auto first = [](MainWindowViewModel* vm, VolumeFormatInfo i, bool* done) -> qb::Task<void> {
        auto flow = vm->parts().volumes->runVolumeFormatAsync(std::move(i));
        co_await std::move(flow);
        *done = true;
    }(vm_.get(), info, &firstDone);
    // True before any event is processed: the flow runs up to the closed gate within the call
    // itself, so the mark is set before a second choice can come.
    EXPECT_TRUE(vm_->parts().volumes->formatInProgress());
    // This call has to return while the gate is still closed. It ends without a dialog of its own;
    // if it waited for the first flow, the test would hang here.
    test::runTask(vm_->parts().volumes->runVolumeFormatAsync(info));
    EXPECT_EQ(dialogs_.optionsShown, 1);
    dialogs_.optionsGate->finish();
    // Events are processed until the first flow is through, as its continuation may need the event
    // loop after the gate opens.
    while (!firstDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(vm_->parts().volumes->formatInProgress());
    // Cancelled options change nothing.
    EXPECT_EQ(dialogs_.confirmations, 0);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(VolumeMenuFlowTest, AFailingProgressWindowStillRefreshes) {
    vm_->parts().volumes->attachFormatting(formatter_, &dialogs_);
    navigateLeft(volumePoint_ + QStringLiteral("/sub"));
    const VolumeFormatInfo info = FakeFormatter::infoFor(volumePoint_);
    // The label "NEW" differs from the volume's name "USB", which shows further down which of the
    // two the status text uses.
    dialogs_.chosen = VolumeFormatRequest{info, QStringLiteral("exfat"), QStringLiteral("NEW"), std::nullopt};
    dialogs_.progressFails = true;
    QFile file(root_.path() + QStringLiteral("/media/new.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const int scans = drives_->scans;
    test::runTask(vm_->parts().volumes->runVolumeFormatAsync(info));
    EXPECT_EQ(dialogs_.progressShown, 1);
    // The panel left the volume before the progress window failed and isn't sent back: the parent
    // folder is the place it can surely list.
    EXPECT_EQ(vm_->leftPanel()->path(), root_.path() + QStringLiteral("/media"));
    EXPECT_GT(drives_->scans, scans);
    EXPECT_TRUE(leftLists(QStringLiteral("new.txt")));
    EXPECT_EQ(messages_, QStringList{QStringLiteral("Format Error")});
    EXPECT_FALSE(vm_->parts().volumes->formatInProgress());

    // Declined confirmation: no progress window, no refresh.
    dialogs_.confirm = false;
    // The earlier failure has already raised the scan count, so a new starting value is taken for
    // the declined run.
    const int before = drives_->scans;
    test::runTask(vm_->parts().volumes->runVolumeFormatAsync(info));
    EXPECT_EQ(dialogs_.progressShown, 1);
    EXPECT_EQ(drives_->scans, before);

    // A success shows the status.
    dialogs_.confirm = true;
    dialogs_.progressFails = false;
    EXPECT_FALSE(vm_->parts().volumes->formatInProgress());
    const int optionsBefore = dialogs_.optionsShown;
    test::runTask(vm_->parts().volumes->runVolumeFormatAsync(info));
    EXPECT_EQ(dialogs_.optionsShown, optionsBefore + 1);
    // One confirmation for each of the three runs: failed, declined and successful. The progress
    // window opened only in the first and the last, which makes two.
    EXPECT_EQ(dialogs_.confirmations, 3);
    EXPECT_EQ(dialogs_.progressShown, 2);
    // The status names the volume as it was before formatting, not by the new label.
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Formatted: USB"))
        << messages_.join(QLatin1Char('|')).toStdString();
}

TEST_F(VolumeMenuFlowTest, AnOrdinaryDirectoryStartsNoVolumeProgram) {
    // The real Linux classes over a counting runner, reached through the entry menu.
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    // Both real classes get the same runner, so a program started by either of them shows up in
    // one list of requests.
    vm_->parts().volumes->setVolumeActions(VolumeActions::createDefault(runner));
    vm_->parts().volumes->attachFormatting(
        std::make_shared<UdisksVolumeFormatter>(runner, UdisksVolumeFormatter::systemService()), &dialogs_);
    navigateLeft(root_.path());
    // Filled by hand with the name, path and type, as a panel row for this folder would have them.
    FileEntry folder;
    folder.name = QStringLiteral("home");
    folder.path = root_.path() + QStringLiteral("/home");
    folder.fileType = FileType::Directory;
    const QStringList menu =
        captions(test::runTask(vm_->parts().contextMenu->buildAsync(vm_->leftPanel(), folder)));
    // An empty menu would pass the checks below without proving anything, so the ordinary entries
    // must be there.
    EXPECT_FALSE(menu.isEmpty());
    for (const char* volumeEntry : {"Unmount", "Eject Drive", "Eject Disc", "Format..."})
        EXPECT_FALSE(menu.contains(QString::fromLatin1(volumeEntry))) << volumeEntry;
    // The root directory is a mount point, yet it gets no volume entries either, and finding that
    // out must not start a program.
    EXPECT_TRUE(test::runTask(vm_->parts().volumes->volumeMenuItemsAsync(QStringLiteral("/"))).isEmpty());
    EXPECT_TRUE(runner->requests().isEmpty());
}
