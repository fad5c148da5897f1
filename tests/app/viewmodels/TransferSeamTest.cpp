/*
 * Checks the contracts between the transfer code and its UI: message-box answers turned into yes
 * or no, equality of transfer requests, the relay that moves work onto the UI thread, and the
 * copy/move dialog model. The relay tests post from a plain thread, join it, and only then let the
 * test thread's event loop run, so they can see both the waiting and the delivery. Tests that need
 * Qt's application object call ensureApplication() first, because the relay and the awaiting
 * helpers depend on it.
 */
#include "app/TaskRunner.h"
#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/controllers/TransferRequest.h"
#include "app/viewmodels/CopyViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include "app/viewmodels/Task.h"

#include <thread>

using namespace qb;

namespace {

// Qt allows one application object per process, so an existing one is reused. QApplication keeps
// references to argc and argv, which is why they are static, and the object stays alive for the
// rest of the run.
void ensureApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "qb_app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Answers every message box with a fixed index and records the calls.
class ScriptedDialogs : public ITransferExecutionDialogs {
public:
    int answer = -1;
    std::optional<QStringList> lastButtons;
    // The -9 here and below matches no index used in these tests, so a call that did not record
    // its arguments shows up in the assertions.
    int lastDefault = -9;
    int lastCancel = -9;

    void showPreparation(const std::shared_ptr<TransferPreparationViewModel>&) override {}
    void showProgress(const std::shared_ptr<TransferProgressViewModel>&) override {}
    qb::Task<int> showMessageAsync(QString, QString, std::optional<QStringList> buttons, int defaultIndex,
                                      int cancelIndex, MessageIcon) override {
        lastButtons = buttons;
        lastDefault = defaultIndex;
        lastCancel = cancelIndex;
        co_return answer;
    }
    qb::Task<> showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel>) override { co_return; }
    void setTransferControlsEnabled(bool) override {}
    void restoreActivePanelFocus() override {}
};

TEST(TransferSeamTest, AskYesNoIsTrueOnlyForYesAndDefaultsToNo) {
    ensureApplication();
    test::LanguageScope english("en");
    ScriptedDialogs dialogs;
    // Index 0 is the Yes button. A closed box (-1) and an index outside the button list (7) must
    // both count as a refusal.
    const struct {
        int answer;
        bool yes;
    } cases[] = {{0, true}, {1, false}, {-1, false}, {7, false}};
    for (const auto& c : cases) {
        dialogs.answer = c.answer;
        EXPECT_EQ(QCoro::waitFor(dialogs.askYesNoAsync("T", "M", MessageIcon::Warning)), c.yes) << c.answer;
    }
    EXPECT_EQ(dialogs.lastButtons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(dialogs.lastDefault, 1);
    EXPECT_EQ(dialogs.lastCancel, 1);
}

TEST(TransferSeamTest, RequestsDifferingOnlyInHiddenMembersAreUnequalWithEqualTexts) {
    auto fs = std::make_shared<test::MemoryFileSystem>();
    TransferRequest request;
    request.sourceFileSystem = fs;
    request.targetFileSystem = fs;
    FileEntry entry;
    entry.name = QStringLiteral("a");
    entry.path = QStringLiteral("/a");
    request.entries = {entry};
    request.targetDirectory = QStringLiteral("/t");

    // Each copy changes one member that toString() leaves out, so equality has to look at the
    // members themselves and not at the text.
    TransferRequest overridden = request;
    overridden.targetOverride = QStringLiteral("/elsewhere");
    TransferRequest ignoring = request;
    ignoring.applyIgnoreRules = false;
    EXPECT_NE(request, overridden);
    EXPECT_NE(request, ignoring);
    EXPECT_EQ(request.toString(), overridden.toString());
    EXPECT_EQ(request.toString(), ignoring.toString());
    EXPECT_TRUE(request.toString().contains(QStringLiteral("PreferredRow = , AskTarget = False")));
    EXPECT_EQ(request, TransferRequest(request));

    TransferRequest otherFileSystem = request;
    // Two empty file systems of the same type still differ: the request compares which object it
    // holds, not what the object contains.
    otherFileSystem.targetFileSystem = std::make_shared<test::MemoryFileSystem>();
    EXPECT_NE(request, otherFileSystem);
}

TEST(TransferSeamTest, RelayRunsInlineOnItsThreadAndPostsFromWorkers) {
    ensureApplication();
    UiThreadRelay relay;
    ASSERT_TRUE(relay.hasContext());

    int ranOn = 0;
    // The relay was built on this thread, so the post has already run when it returns; no event
    // loop turns in between.
    relay.post([&] { ranOn = 1; });
    EXPECT_EQ(ranOn, 1);

    // Called on the UI thread, a synchronous throw of the operation reaches the caller.
    EXPECT_THROW(relay.runAsync<int>([]() -> qb::Task<int> { throw InvalidOperationException("sync"); }),
                 InvalidOperationException);

    std::future<int> fromWorker;
    std::future<int> failing;
    // The throwing lambda contains no co_return, so it is an ordinary function that throws before
    // any task exists. Called through the relay from a worker, that exception must end up in the
    // future instead of on the worker's stack.
    std::thread worker([&] {
        relay.post([&] { ranOn = 2; });
        fromWorker = relay.runAsync<int>([]() -> qb::Task<int> { co_return 42; });
        failing = relay.runAsync<int>([]() -> qb::Task<int> { throw InvalidOperationException("async"); });
    });
    // Joining first makes the futures assigned in the worker visible here and proves that the
    // posts did not need the UI thread to be accepted.
    worker.join();
    EXPECT_EQ(ranOn, 1) << "a post from a worker must wait for the UI thread";
    // This thread has to turn its event loop before get() is called: get() blocks, and the posted
    // work can run only here. The zero timer ends the loop again.
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(ranOn, 2);
    EXPECT_EQ(fromWorker.get(), 42);
    EXPECT_THROW(failing.get(), InvalidOperationException);
    EXPECT_THROW(relay.post({}), ArgumentNullException);
}

TEST(TransferSeamTest, FlushingTheRelayRunsWhatWorkersPostedBeforeIt) {
    ensureApplication();
    UiThreadRelay relay;
    QList<int> seen;
    // The index is captured by value because each lambda runs after its loop iteration has ended;
    // the list is captured by reference and is touched only on the test thread.
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            relay.post([&seen, i] { seen << i; });
    });
    worker.join();
    ASSERT_TRUE(seen.isEmpty());
    // The flush completes only after the queued posts, however quickly the caller awaits it.
    test::runTask(relay.flushAsync());
    ASSERT_EQ(seen.size(), 100);
    EXPECT_EQ(seen.first(), 0);
    EXPECT_EQ(seen.last(), 99);

    // Without an event loop posts run inline, and the flush has nothing to wait for.
    bool ready = false;
    // A bare std::thread has no Qt event loop, and the relay is built inside it. The flag is read
    // after join(), so it needs no lock.
    std::thread loopless([&] {
        UiThreadRelay inline_;
        auto flushing = inline_.flushAsync();
        ready = flushing.isReady();
    });
    loopless.join();
    EXPECT_TRUE(ready);
}

TEST(TransferSeamTest, CopyModelSwitchesTextsAndOffersTheSessionOnlyWithATarget) {
    CopyViewModel model("CT", "MT", "CQ", "MQ", "  ", true, true, false, true);
    EXPECT_EQ(model.title(), QStringLiteral("CT"));
    EXPECT_TRUE(model.qbignoreVisible());
    model.setIsMove(true);
    EXPECT_EQ(model.question(), QStringLiteral("MQ"));
    EXPECT_FALSE(model.qbignoreVisible());
    // Copy and move are two views of one state: clearing copy while already moving leaves it at
    // move, and setting copy clears move.
    model.setIsCopy(false);
    EXPECT_TRUE(model.isMove());
    model.setIsCopy(true);
    EXPECT_FALSE(model.isMove());

    // Acceptance needs both conditions. Availability alone is refused, and so is the blank target
    // from the constructor, until setTarget() supplies a directory.
    EXPECT_FALSE(model.acceptSeparateSession());
    model.setSeparateSessionAvailable(true);
    EXPECT_FALSE(model.acceptSeparateSession());
    model.setTarget(QStringLiteral("/t"));
    EXPECT_TRUE(model.acceptSeparateSession());
    EXPECT_TRUE(model.separateSessionAccepted());

    // A plain try block is used because the name of the refused parameter is checked too, which
    // EXPECT_THROW cannot do.
    try {
        CopyViewModel("CT", "MT", "", "MQ", "", false, false, false, false);
        FAIL() << "an empty question must be refused";
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("copyQuestion"));
    }
}

} // namespace
