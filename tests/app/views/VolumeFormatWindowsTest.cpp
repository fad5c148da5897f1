/*
 * Checks the format options window, and the progress window around an erase the tests control. A
 * Gate supplies the operation: it reports a stage, then blocks until release(), so a test can
 * press keys and close the window while the erase is under way. The blocked operation has to run
 * off the UI thread, because the test goes on handling events meanwhile. Each window's task gives
 * its answer once the window has closed.
 */
#include "app/viewmodels/VolumeFormatProgressViewModel.h"
#include "app/viewmodels/VolumeFormatViewModel.h"
#include "app/views/VolumeFormatProgressWindow.h"
#include "app/views/VolumeFormatWindow.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include "app/viewmodels/Task.h"
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace qb;

namespace {

// The options test relies on the order: index 1 in the file system box is exFAT. 1 << 30 is
// 1073741824 and still fits a 32-bit int.
VolumeFormatInfo stick() {
    return VolumeFormatInfo{QStringLiteral("/media/ann/USB"),
                            QStringLiteral("USB"),
                            QStringLiteral("id"),
                            1 << 30,
                            {VolumeFormatFileSystem{QStringLiteral("vfat"), QStringLiteral("FAT"), {}},
                             VolumeFormatFileSystem{QStringLiteral("exfat"), QStringLiteral("exFAT"), {}}}};
}

// An erase the test lets finish.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Atomic because the operation raises it without holding the mutex, on another thread than the
    // test that reads it.
    std::atomic<int> runs{0};

    // The operation keeps a pointer to this Gate, so the Gate must outlive the run; the tests
    // declare it before the task. The cancellation token is ignored, so a blocked run goes on only
    // after release().
    VolumeFormatOperation operation(bool fail) {
        return [this, fail](const std::function<void(const QString&)>& progress, const CancellationToken&) {
            ++runs;
            progress(QStringLiteral("Writing the file system"));
            std::unique_lock lock(mutex);
            // The predicate also covers a release() that came first: open is already true and the
            // wait returns at once.
            changed.wait(lock, [this] { return open; });
            if (fail)
                throw VolumeFormatException(QStringLiteral("device is busy"));
        };
    }
    void release() {
        // Setting open under the mutex keeps the change from slipping between the waiter's check
        // and its sleep, which would lose the wake-up.
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

class VolumeFormatWindowsTest : public ::testing::Test {
protected:
    // Members are built in declaration order, before SetUp() runs, so this one brings up the
    // application ahead of english_.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void SetUp() override {
        owner_ = std::make_unique<QWidget>();
        owner_->resize(800, 600);
        owner_->show();
    }

    template <typename Window> Window* openWindow() {
        QCoreApplication::processEvents();
        auto* window = owner_->findChild<Window*>();
        EXPECT_NE(window, nullptr);
        return window;
    }

    test::LanguageScope english_{"en"};
    std::unique_ptr<QWidget> owner_;
};

} // namespace

TEST_F(VolumeFormatWindowsTest, OptionsWindowReturnsTheChosenRequest) {
    auto task = VolumeFormatWindow::showAsync(owner_.get(), stick());
    auto* window = openWindow<VolumeFormatWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Format Volume"));
    EXPECT_EQ(window->width(), 480);
    auto* label = window->findChild<QLineEdit*>(QStringLiteral("LabelBox"));
    // The label must have focus and its text selected: typing then replaces "USB" with "QBTEST"
    // instead of adding to it.
    QB_WAIT_TRUE(window->focusWidget() == label, 30000);
    EXPECT_EQ(label->selectedText(), QStringLiteral("USB"));
    auto* systems = window->findChild<QComboBox*>(QStringLiteral("FileSystemBox"));
    ASSERT_EQ(systems->count(), 2);
    EXPECT_FALSE(window->findChild<QComboBox*>(QStringLiteral("AllocationUnitBox"))->isVisible());
    systems->setCurrentIndex(1);
    QTest::keyClicks(label, QStringLiteral("QBTEST"));
    QTest::keyClick(label, Qt::Key_Return);
    const auto request = QCoro::waitFor(task);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->fileSystemId, QStringLiteral("exfat"));
    EXPECT_EQ(request->label, QStringLiteral("QBTEST"));
}

TEST_F(VolumeFormatWindowsTest, OptionsWindowEscapeGivesNone) {
    auto task = VolumeFormatWindow::showAsync(owner_.get(), stick());
    auto* window = openWindow<VolumeFormatWindow>();
    ASSERT_NE(window, nullptr);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(QCoro::waitFor(task), std::nullopt);
}

TEST_F(VolumeFormatWindowsTest, ProgressWindowNeverClosesWhileRunningAndEscapeAsksOnce) {
    Gate gate;
    auto task = VolumeFormatProgressWindow::showAsync(
        owner_.get(),
        VolumeFormatRequest{stick(), QStringLiteral("exfat"), QStringLiteral("A"), std::nullopt},
        gate.operation(false));
    auto* window = openWindow<VolumeFormatProgressWindow>();
    ASSERT_NE(window, nullptr);
    int cancels = 0;
    QObject::connect(window->viewModel(), &VolumeFormatProgressViewModel::cancelRequested,
                     [&] { ++cancels; });
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Formatting: USB"));
    auto* stage = window->findChild<QLabel*>(QStringLiteral("StageText"));
    // Seeing the stage text proves that the operation has started, so the Escapes below meet a
    // running erase and not one still waiting to start.
    QB_WAIT_EQ(stage->text(), QStringLiteral("Writing the file system"), 30000);
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(cancels, 1);
    // Until the run ends, close() leaves the window open, and it raises no second cancel request
    // either.
    window->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("CancelButton"))->isEnabled());
    // The erase had started: it ends with its own result.
    gate.release();
    auto* result = window->findChild<QLabel*>(QStringLiteral("ResultText"));
    QB_WAIT_TRUE(result->isVisible(), 30000);
    // The name comes from stick(), not from the new label "A" in the request.
    EXPECT_EQ(result->text(), QStringLiteral("Volume “USB” was formatted."));
    EXPECT_TRUE(window->findChild<QPushButton*>(QStringLiteral("CloseButton"))->isVisible());
    QPointer<VolumeFormatProgressWindow> guard(window);
    // The same key that asked for a cancel now closes the window, which may delete it; hence the
    // guard and the two outcomes the wait accepts.
    QTest::keyClick(window, Qt::Key_Escape);
    QB_WAIT_TRUE(!guard || !guard->isVisible(), 30000);
    // True despite the cancel request, since the operation ended without throwing.
    EXPECT_TRUE(QCoro::waitFor(task));
    EXPECT_EQ(gate.runs, 1);
}

TEST_F(VolumeFormatWindowsTest, ProgressWindowAnswersFalseAfterAFailure) {
    Gate gate;
    auto task = VolumeFormatProgressWindow::showAsync(
        owner_.get(),
        VolumeFormatRequest{stick(), QStringLiteral("exfat"), QStringLiteral("A"), std::nullopt},
        gate.operation(true));
    auto* window = openWindow<VolumeFormatProgressWindow>();
    ASSERT_NE(window, nullptr);
    gate.release();
    auto* result = window->findChild<QLabel*>(QStringLiteral("ResultText"));
    QB_WAIT_TRUE(result->isVisible(), 30000);
    EXPECT_EQ(result->text(), QStringLiteral("Formatting failed: device is busy"));
    EXPECT_EQ(result->styleSheet(), QStringLiteral("color: #D13438;"));
    window->close();
    EXPECT_FALSE(QCoro::waitFor(task));
    EXPECT_EQ(gate.runs, 1);
}

TEST_F(VolumeFormatWindowsTest, WindowsRefuseMissingArguments) {
    auto model = std::make_shared<VolumeFormatProgressViewModel>(stick());
    Gate gate;
    EXPECT_THROW(VolumeFormatProgressWindow::create(nullptr, model, gate.operation(false)),
                 ArgumentNullException);
    // An empty std::function counts as a missing argument, just like a null pointer.
    EXPECT_THROW(VolumeFormatProgressWindow::create(owner_.get(), model, {}), ArgumentNullException);
    EXPECT_THROW(VolumeFormatProgressWindow::create(owner_.get(), nullptr, gate.operation(false)),
                 ArgumentNullException);
    EXPECT_THROW(VolumeFormatWindow::create(nullptr, std::make_shared<VolumeFormatViewModel>(stick())),
                 ArgumentNullException);
    EXPECT_EQ(gate.runs, 0);
}
