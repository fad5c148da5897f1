/*
 * Opens the help and system information windows as real widgets over a shown owner and checks what
 * they display, how they close and what they answer. The fixture supplies the application, English
 * texts, the owner and a delay scheduler that moves when a test advances it. A stub source feeds
 * machine data through the view model into the window, and the tests read the result back from
 * child widgets found by object name. Much of this arrives through the event loop, so the tests
 * wait for a state before they act on it.
 */
#include "app/views/HelpWindow.h"
#include "app/views/SystemInfoWindow.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/viewmodels/HelpViewModel.h"
#include "app/viewmodels/SystemInfoRow.h"
#include "app/viewmodels/SystemInfoViewModel.h"
#include "core/Exception.h"
#include "core/drives/DiskSpaceProbe.h"
#include "core/shortcuts/ShortcutMap.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <mutex>

namespace qb {
namespace {

using namespace std::chrono_literals;

class StepSource final : public ISystemInfoSource {
public:
    SystemDescription describe() override {
        SystemDescription d;
        d.computerName = QStringLiteral("box");
        d.userName = QStringLiteral("ada");
        d.kernel = QStringLiteral("Linux 6.1");
        d.logicalProcessors = 2;
        d.totalMemory = 8LL << 30;
        d.runtimeVersion = QStringLiteral("6.4.2");
        d.systemDrive = QStringLiteral("/");
        return d;
    }
    SystemUsage readUsage() override {
        // The lock keeps reads_ correct if readings come from more than one thread.
        std::lock_guard lock(mutex_);
        SystemUsage u;
        u.availableMemory = 2LL << 30;
        // Post-increment makes the first reading 100 MiB, the second 101 MiB, and so on. This is
        // the one figure that changes between readings, so a refresh shows up as a changed text in
        // the memory row.
        u.processMemory = (100LL << 20) + (1LL << 20) * reads_++;
        u.uptime = 10min;
        // 5 GiB left of 100 GiB is 95 % used, the value the bar is later checked against.
        u.systemDisk = DiskSpaceProbe::create(100LL << 30, 5LL << 30, 0);
        return u;
    }

private:
    std::mutex mutex_;
    qint64 reads_ = 0;
};

class HelpWindowsTest : public ::testing::Test {
protected:
    // Members are constructed in the order they are declared, so the application exists before
    // owner_: Qt aborts when a QWidget is created without a QApplication.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override {
        owner_.resize(800, 600);
        owner_.show();
    }
    // Runs the load to its end, so the caller gets a model that already has its data. The model
    // shares scheduler_, which is how a test can bring on the next refresh by hand.
    std::shared_ptr<SystemInfoViewModel> loadedModel() {
        auto model = std::make_shared<SystemInfoViewModel>(std::make_shared<StepSource>(), scheduler_);
        test::runTask(model->loadAsync());
        return model;
    }
    // The value labels share one object name, so the row is told apart by the rowId property.
    // Returns null when no label carries that id.
    QLabel* valueLabel(QWidget* window, const QString& rowId) {
        for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("RowValue"))) {
            if (label->property("rowId").toString() == rowId)
                return label;
        }
        return nullptr;
    }

    test::LanguageScope english_{"en"};
    QMainWindow owner_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
};

TEST_F(HelpWindowsTest, CreateRefusesMissingArguments) {
    auto model = std::make_shared<HelpViewModel>(ShortcutMap::defaults(false), QStringLiteral("en"));
    EXPECT_THROW(HelpWindow::create(nullptr, model), ArgumentNullException);
    EXPECT_THROW(HelpWindow::create(&owner_, nullptr), ArgumentNullException);
    EXPECT_THROW(SystemInfoWindow::create(nullptr, loadedModel()), ArgumentNullException);
    EXPECT_THROW(SystemInfoWindow::create(&owner_, nullptr), ArgumentNullException);
}

TEST_F(HelpWindowsTest, TheShortcutsButtonAnswersTrueAndOkEscapeAndCloseFalse) {
    enum class Way { Shortcuts, Ok, Escape, Close };
    for (const Way way : {Way::Shortcuts, Way::Ok, Way::Escape, Way::Close}) {
        auto model = std::make_shared<HelpViewModel>(ShortcutMap::defaults(false), QStringLiteral("en"));
        // Empty means no answer yet, which a plain bool could not tell from the answer false.
        std::optional<bool> answer;
        // The coroutine gets its data as parameters, which are kept in its frame. Captures would
        // live in the temporary lambda, which is gone at the end of this statement while the
        // coroutine may still be suspended.
        auto showing = [](QWidget* owner, std::shared_ptr<HelpViewModel> m,
                          std::optional<bool>* out) -> qb::Task<void> {
            auto shown = HelpWindow::showAsync(owner, std::move(m));
            *out = co_await std::move(shown);
        }(&owner_, model, &answer);
        QPointer<HelpWindow> window;
        QB_WAIT_TRUE((window = owner_.findChild<HelpWindow*>()) && window->isVisible(), 30000);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Help"));
        auto* ok = window->findChild<QPushButton*>(QStringLiteral("OkButton"));
        QB_WAIT_TRUE(window->focusWidget() == ok, 30000);
        switch (way) {
        case Way::Shortcuts:
            window->findChild<QPushButton*>(QStringLiteral("ShortcutsButton"))->click();
            break;
        case Way::Ok:
            ok->click();
            break;
        case Way::Escape:
            QTest::keyClick(window.data(), Qt::Key_Escape);
            break;
        case Way::Close:
            window->close();
            break;
        }
        QB_WAIT_TRUE(answer.has_value(), 30000);
        EXPECT_EQ(*answer, way == Way::Shortcuts) << static_cast<int>(way);
        // Waiting for the destruction also keeps findChild in the next round from picking up the
        // old window.
        QB_WAIT_TRUE(!window, 30000);
    }
}

TEST_F(HelpWindowsTest, TheWindowShowsTheSectionsAndOpensLinksWithoutClosing) {
    auto model = std::make_shared<HelpViewModel>(ShortcutMap::defaults(false), QStringLiteral("en"));
    QPointer<HelpWindow> window = HelpWindow::create(&owner_, model);
    QStringList opened;
    // The callback refers to the local list opened, so the window has to be destroyed before that
    // list goes out of scope; the delete at the end of the test sees to that.
    window->setLinkOpener([&opened](const QString& url) { opened.append(url); });
    window->show();
    const QList<QPushButton*> links = window->findChildren<QPushButton*>(QStringLiteral("LinkButton"));
    ASSERT_EQ(links.size(), 3);
    EXPECT_EQ(links[1]->toolTip(), model->links()[1].url);
    links[1]->click();
    EXPECT_EQ(opened, QStringList{model->links()[1].url});
    EXPECT_TRUE(window->isVisible());
    QStringList keys;
    for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("Keys")))
        keys.append(label->text());
    EXPECT_TRUE(keys.contains(QStringLiteral("F5")));
    EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("ShortcutsButton"))->text(),
              QStringLiteral("Keyboard Shortcuts..."));
    {
        test::LanguageScope polish("pl");
        QB_WAIT_EQ(window->findChild<QPushButton*>(QStringLiteral("ShortcutsButton"))->text(),
                   QStringLiteral("Skróty klawiszowe..."), 30000);
    }
    delete window.data();
}

TEST_F(HelpWindowsTest, TheSystemInfoWindowRefreshesInPlaceCopiesAndStopsWhenClosed) {
    auto model = loadedModel();
    QPointer<SystemInfoWindow> window = SystemInfoWindow::showOver(&owner_, model);
    QB_WAIT_TRUE(window && window->isVisible(), 30000);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("System Information"));
    EXPECT_TRUE(model->isRefreshScheduled());
    // Opening added the displays: one rebuild more than the loaded list.
    EXPECT_FALSE(model->displays().isEmpty());
    const int rebuilds = window->rebuildCount();
    // The row widgets of the list before the displays are gone once the loop ran.
    QTest::qWait(50);
    QB_WAIT_TRUE(valueLabel(window, QStringLiteral("memory")) != nullptr, 30000);
    // A QPointer turns null when its widget is destroyed, so it shows below that the refresh
    // changed this very label and did not replace it.
    QPointer<QLabel> memory = valueLabel(window, QStringLiteral("memory"));
    const QString before = memory->text();

    // The refresh falls due when the manual scheduler moves by two seconds, so no real time has to
    // pass.
    scheduler_->advance(2s);
    QB_WAIT_TRUE(memory && memory->text() != before, 30000);
    EXPECT_EQ(window->rebuildCount(), rebuilds);
    EXPECT_EQ(valueLabel(window, QStringLiteral("memory")), memory.data());

    // The disk is 95 % used: its bar is drawn as nearly full.
    QProgressBar* diskBar = nullptr;
    for (QProgressBar* bar : window->findChildren<QProgressBar*>(QStringLiteral("RowBar"))) {
        if (bar->accessibleName() == QStringLiteral("/"))
            diskBar = bar;
    }
    ASSERT_TRUE(diskBar);
    EXPECT_TRUE(diskBar->property("full").toBool());
    EXPECT_EQ(diskBar->value(), 95);

    QString copied;
    window->setClipboardWriter([&copied](const QString& text) { copied = text; });
    window->findChild<QPushButton*>(QStringLiteral("CopyButton"))->click();
    EXPECT_EQ(copied, model->reportText());
    EXPECT_TRUE(copied.startsWith(QStringLiteral("System Information\n\nComputer\n")));

    {
        test::LanguageScope polish("pl");
        QB_WAIT_EQ(window->windowTitle(), QStringLiteral("Informacje o systemie"), 30000);
        EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("CloseButton"))->text(),
                  QStringLiteral("Zamknij"));
        EXPECT_EQ(window->rebuildCount(), rebuilds);
    }

    QTest::keyClick(window.data(), Qt::Key_Escape);
    QB_WAIT_TRUE(!window, 30000);
    // The test's own shared pointer keeps the model alive after the window is gone, so it can
    // still be asked whether closing disposed it and cancelled the pending refresh.
    EXPECT_TRUE(model->isDisposed());
    EXPECT_FALSE(model->isRefreshScheduled());
    EXPECT_EQ(scheduler_->pendingCount(), 0u);
}

TEST_F(HelpWindowsTest, DisplaysComeFromTheScreenList) {
    const QList<DisplayInfo> displays = SystemInfoWindow::displays(QGuiApplication::screens());
    ASSERT_EQ(displays.size(), QGuiApplication::screens().size());
    QScreen* first = QGuiApplication::screens().first();
    // The width is expected in physical pixels: 1280 logical pixels at a ratio of 1.5 give 1920.
    EXPECT_EQ(displays.first().width, qRound(first->geometry().width() * first->devicePixelRatio()));
    EXPECT_EQ(displays.first().isPrimary, first == QGuiApplication::primaryScreen());
}

} // namespace
} // namespace qb
