/*
 * Checks the disc burning dialog model: finding drives, inspecting the disc, estimating the image
 * size, and deciding from both whether burning is allowed. initializeAsync() lists the drives and
 * inspects the selected one; a refresh or another drive starts a new inspection, and an outdated
 * answer must not replace a newer one. FakeBurner supplies drives and media and can hold an
 * inspection, which lets the tests arrange such races without relying on timing. A final test
 * checks the sentences for burn errors.
 */
#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/DiscBurnMessages.h"
#include "core/Exception.h"
#include "core/burning/DiscBurners.h"
#include "core/burning/DiscImageSize.h"
#include "core/burning/IDiscBurner.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>

using namespace qb;

namespace {

// A burner whose drives and media the test sets; an inspection of a drive in `held`
// waits until the test releases it.
class FakeBurner : public IDiscBurner {
public:
    QList<DiscDrive> drives;
    // When set, listing the drives throws this, as with a missing burning tool.
    std::optional<DiscBurnException> listError;
    QHash<QString, DiscMedia> media;
    // Shared between the test and a running inspection, so it is changed through hold() and
    // release(), which take the mutex.
    QSet<QString> held;
    // Atomic because the tests poll it while an inspection may run on another thread.
    std::atomic<int> inspections{0};

    QList<DiscDrive> listDrives(const CancellationToken&) override {
        if (listError)
            throw *listError;
        return drives;
    }
    DiscMedia inspectMedia(const DiscDrive& drive, const CancellationToken& token) override {
        // Counted before any waiting, so a test that sees 1 knows the inspection has begun even
        // though it is held.
        ++inspections;
        std::unique_lock lock(mutex_);
        // Cancelling the token does not notify the condition variable, so the wait wakes every 10
        // ms to look at it. The loop ends on release or on cancellation, and the media is returned
        // in both cases; ignoring a cancelled answer is left to the model.
        while (held.contains(drive.id) && !token.isCancellationRequested())
            released_.wait_for(lock, std::chrono::milliseconds(10));
        return media.value(drive.id, DiscMedia::noMedia());
    }
    void burn(const DiscBurnRequest&, const ProgressSink<DiscBurnProgress>&,
              const CancellationToken&) override {}

    void hold(const QString& id) {
        std::lock_guard lock(mutex_);
        held.insert(id);
    }
    void release(const QString& id) {
        {
            std::lock_guard lock(mutex_);
            held.remove(id);
        }
        // Notified after the lock is given up, so a woken inspection can take the mutex at once.
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
};

const qint64 emptyImage = 1435648; // the image of no entries at all

// A total of 0 means the same as free: blank("CD-R", 1435648) describes a disc of 1435648 bytes,
// all of them free.
DiscMedia blank(const QString& type, qint64 free, qint64 total = 0, QList<DiscSpeed> speeds = {}) {
    return DiscMedia{DiscMediaState::Blank, type, free, total ? total : free, false, std::move(speeds)};
}

class BurnDiscViewModelTest : public ::testing::Test {
protected:
    // First member, so the application is there before the language scope and the fakes are built.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    // The label contains a colon on purpose: the model has to drop it and show MyDisc. The last
    // argument turns verification on.
    std::unique_ptr<BurnDiscViewModel> model(QList<FileEntry> entries = {}) {
        return std::make_unique<BurnDiscViewModel>(burner_, fileSystem_, std::move(entries),
                                                   QStringLiteral("My:Disc"), true);
    }

    test::LanguageScope english_{"en"};
    std::shared_ptr<FakeBurner> burner_ = std::make_shared<FakeBurner>();
    std::shared_ptr<test::MemoryFileSystem> fileSystem_ = std::make_shared<test::MemoryFileSystem>();
};

TEST_F(BurnDiscViewModelTest, StartsCheckingAndRefusesMissingArguments) {
    EXPECT_THROW(BurnDiscViewModel(nullptr, fileSystem_, {}, QStringLiteral("x"), false),
                 ArgumentNullException);
    EXPECT_THROW(BurnDiscViewModel(burner_, nullptr, {}, QStringLiteral("x"), false), ArgumentNullException);
    // A null label counts as missing, while the empty entry list in these calls is allowed.
    EXPECT_THROW(BurnDiscViewModel(burner_, fileSystem_, {}, QString(), false), ArgumentNullException);
    auto vm = model();
    EXPECT_EQ(vm->label(), QStringLiteral("MyDisc"));
    EXPECT_EQ(vm->mediaText(), QStringLiteral("Checking the disc…"));
    EXPECT_EQ(vm->dataText(), QStringLiteral("Calculating data size…"));
    EXPECT_EQ(vm->speedNames(), QStringList{QStringLiteral("Maximum")});
    EXPECT_FALSE(vm->canBurn());
    EXPECT_TRUE(vm->verify());
}

// The fake has no drives unless a test adds some, so this is its default state: index -1, no
// verdict, and the checking is over.
TEST_F(BurnDiscViewModelTest, NoBurnerFound) {
    auto vm = model();
    test::runTask(vm->initializeAsync());
    EXPECT_EQ(vm->mediaText(), QStringLiteral("No disc burner found."));
    EXPECT_EQ(vm->selectedDriveIndex(), -1);
    EXPECT_TRUE(vm->verdictText().isEmpty());
    EXPECT_FALSE(vm->canBurn());
    EXPECT_FALSE(vm->isChecking());
}

TEST_F(BurnDiscViewModelTest, MissingToolIsTheMediaSentence) {
    // The listing fails as a whole, so the explanation takes the place of the disc description and
    // no drive is offered.
    burner_->listError = DiscBurners::toolMissing(QStringLiteral("xorriso"));
    auto vm = model();
    test::runTask(vm->initializeAsync());
    EXPECT_EQ(vm->mediaText(),
              QStringLiteral("The program xorriso is missing. Install it (e.g. sudo apt install "
                             "xorriso or sudo dnf install xorriso) to burn discs."));
    EXPECT_TRUE(vm->driveNames().isEmpty());
    EXPECT_FALSE(vm->canBurn());
}

TEST_F(BurnDiscViewModelTest, ClosedAndUnknownDiscs) {
    burner_->drives = {{QStringLiteral("d"), QStringLiteral("Drive")}};
    // Closed media has 0 bytes free, but the verdict asks for another disc instead of complaining
    // about the size.
    burner_->media[QStringLiteral("d")] =
        DiscMedia{DiscMediaState::Closed, QStringLiteral("DVD+R"), 0, 4700372992LL};
    auto vm = model();
    test::runTask(vm->initializeAsync());
    EXPECT_EQ(vm->driveNames(), QStringList{QStringLiteral("Drive")});
    EXPECT_EQ(vm->mediaText(), QStringLiteral("The DVD+R disc is closed and cannot be written."));
    EXPECT_EQ(vm->verdictText(), QStringLiteral("Insert a different disc and press “Check Again”."));
    EXPECT_FALSE(vm->canBurn());
    // Neither state nor type is known here, so both placeholder wordings meet in one sentence.
    EXPECT_EQ(BurnDiscViewModel::describeMedia(DiscMedia{DiscMediaState::Unknown}),
              QStringLiteral("Unrecognized of unknown type disc."));
}

TEST_F(BurnDiscViewModelTest, ExactFitLeavesNothingAndAllowsBurning) {
    burner_->drives = {{QStringLiteral("d"), QStringLiteral("Drive")}};
    // The free space equals the image size, so 1435648 - 1435648 leaves 0 B. This is the boundary:
    // an exact fit still counts as fitting.
    burner_->media[QStringLiteral("d")] = blank(QStringLiteral("CD-R"), emptyImage);
    auto vm = model();
    test::runTask(vm->initializeAsync());
    ASSERT_TRUE(vm->estimate().has_value());
    EXPECT_EQ(vm->estimate()->imageBytes, emptyImage);
    EXPECT_EQ(vm->verdictText(), QStringLiteral("The data will fit on the disc. 0 B will remain."));
    EXPECT_TRUE(vm->canBurn());
    // Only the first 15 characters, exactly the length of the expected text, are compared; the
    // rest of the sentence is left open.
    EXPECT_EQ(vm->mediaText().left(15), QStringLiteral("Blank CD-R disc"));
}

TEST_F(BurnDiscViewModelTest, BluRaySpareNotes) {
    // 25025314816 - 805306368 = 24220008448 bytes. blank() makes the total equal to the free
    // space, so the note cannot come from their difference; the full size of 25025314816 used at
    // the end gives no note.
    const qint64 reduced = 25025314816LL - 805306368LL;
    burner_->drives = {{QStringLiteral("d"), QStringLiteral("Drive")}};
    burner_->media[QStringLiteral("d")] = blank(QStringLiteral("BD-R"), reduced);
    auto vm = model();
    vm->setSpareAreas(true);
    test::runTask(vm->initializeAsync());
    EXPECT_TRUE(vm->spareText().startsWith(QStringLiteral("The system keeps ")));
    EXPECT_TRUE(vm->spareText().contains(QStringLiteral(". This is because spare areas are turned on")));
    // The sentence about the cause needs both a BD-R and spare areas turned on. BD-R without the
    // option and BD-RE with it still get a note, but without that reason.
    const QString alone = BurnDiscViewModel::describeSpare(blank(QStringLiteral("BD-R"), reduced), false);
    EXPECT_FALSE(alone.isEmpty());
    EXPECT_FALSE(alone.contains(QStringLiteral("This is because")));
    const QString rewritable =
        BurnDiscViewModel::describeSpare(blank(QStringLiteral("BD-RE"), reduced), true);
    EXPECT_FALSE(rewritable.isEmpty());
    EXPECT_FALSE(rewritable.contains(QStringLiteral("This is because")));
    EXPECT_TRUE(
        BurnDiscViewModel::describeSpare(blank(QStringLiteral("BD-R"), 25025314816LL), true).isEmpty());
}

TEST_F(BurnDiscViewModelTest, SpeedsAndTheirSelectionAcrossChecks) {
    const QList<DiscSpeed> speeds{{4, 5540}, {8, 11080}, {12, 16620}};
    burner_->drives = {{QStringLiteral("d"), QStringLiteral("Drive")}};
    burner_->media[QStringLiteral("d")] = blank(QStringLiteral("DVD+R"), 4700372992LL, 0, speeds);
    auto vm = model();
    test::runTask(vm->initializeAsync());
    // The maximum comes first and the three speeds of the disc follow, which makes four names.
    // Index 2 is therefore the second speed, 8x with 11080.
    ASSERT_EQ(vm->speedNames().size(), 4);
    EXPECT_EQ(vm->speedNames().first(), QStringLiteral("Maximum (12x)"));
    EXPECT_TRUE(vm->speedNames().at(1).startsWith(QStringLiteral("4x — ")));
    EXPECT_TRUE(vm->speedNames().at(1).endsWith(QStringLiteral("/s")));
    EXPECT_TRUE(vm->hasSpeeds());
    vm->setSelectedSpeedIndex(2);
    EXPECT_EQ(vm->selectedSpeed(), (DiscSpeed{8, 11080}));
    test::runTask(vm->refreshMediaAsync());
    // The same speeds are found again, so the check must not reset the choice.
    EXPECT_EQ(vm->selectedSpeedIndex(), 2);
    // A disc without 8x falls back to the maximum.
    burner_->media[QStringLiteral("d")] = blank(QStringLiteral("DVD+R"), 4700372992LL, 0, {{4, 5540}});
    test::runTask(vm->refreshMediaAsync());
    // The new list holds just the maximum and 4x, so index 2 no longer exists. The maximum is
    // expressed as an empty speed.
    EXPECT_EQ(vm->selectedSpeedIndex(), 0);
    EXPECT_FALSE(vm->selectedSpeed().has_value());
}

TEST_F(BurnDiscViewModelTest, ALateInspectionIsDiscarded) {
    burner_->drives = {{QStringLiteral("slow"), QStringLiteral("Slow")},
                       {QStringLiteral("fast"), QStringLiteral("Fast")}};
    burner_->media[QStringLiteral("slow")] = DiscMedia{DiscMediaState::Closed, QStringLiteral("CD-R"), 0, 1};
    burner_->media[QStringLiteral("fast")] = blank(QStringLiteral("DVD-R"), 4707319808LL);
    burner_->hold(QStringLiteral("slow"));
    auto vm = model();
    auto initializing = vm->initializeAsync();
    // The slow inspection must really be under way before the drive changes, or there would be no
    // late answer to discard.
    QB_WAIT_EQ(burner_->inspections.load(), 1, 30000);
    // Selecting a drive starts its inspection without handing a task to the test, so the test
    // waits for the media to appear.
    vm->setSelectedDriveIndex(1);
    QB_WAIT_TRUE(vm->media().has_value(), 30000);
    EXPECT_EQ(vm->media()->typeName, QStringLiteral("DVD-R"));
    burner_->release(QStringLiteral("slow"));
    // By now the slow inspection has ended. Its closed CD-R must not replace the DVD-R of the
    // drive selected since.
    test::runTask(std::move(initializing));
    EXPECT_EQ(vm->media()->typeName, QStringLiteral("DVD-R"));
    EXPECT_TRUE(vm->mediaText().startsWith(QStringLiteral("Blank DVD-R disc")));
}

TEST_F(BurnDiscViewModelTest, CancelledChecksChangeNothing) {
    burner_->drives = {{QStringLiteral("slow"), QStringLiteral("Slow")}};
    burner_->hold(QStringLiteral("slow"));
    auto vm = model();
    auto initializing = vm->initializeAsync();
    QB_WAIT_EQ(burner_->inspections.load(), 1, 30000);
    // The drive is never released, so cancellation alone ends the held inspection and lets the
    // task finish.
    vm->cancelChecks();
    test::runTask(std::move(initializing));
    EXPECT_FALSE(vm->media().has_value());
    // The text stays as it was at the start although isChecking() is false: a cancelled check
    // publishes no result.
    EXPECT_EQ(vm->mediaText(), QStringLiteral("Checking the disc…"));
    EXPECT_FALSE(vm->isChecking());
}

TEST(DiscBurnMessagesTest, Texts) {
    test::LanguageScope english("en");
    EXPECT_EQ(DiscBurnMessages::describe(DiscBurnException::ofKind(DiscBurnErrorKind::NoMedia)),
              QStringLiteral("There is no disc in the drive."));
    // 30000000000 bytes against 25000000000 free is 5000000000 too many. Only the fixed wording is
    // checked, not the formatted sizes.
    const QString tooLarge = DiscBurnMessages::describe(DiscBurners::tooLarge(30000000000LL, 25000000000LL));
    EXPECT_TRUE(tooLarge.startsWith(QStringLiteral("The disc image (")));
    EXPECT_TRUE(tooLarge.contains(QStringLiteral("more is needed. Free space: ")));
    // A general failure has no sentence of its own, so the message of the exception follows on a
    // new line.
    EXPECT_EQ(
        DiscBurnMessages::describe(DiscBurnException(DiscBurnErrorKind::Failed, QStringLiteral("boom"))),
        QStringLiteral("Could not burn the disc:\nboom"));
}

} // namespace
