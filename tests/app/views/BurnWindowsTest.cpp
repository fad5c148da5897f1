/*
 * Runs the burn dialog and the burn progress window without a real drive and checks when they may
 * be left. The first test gives its model a burner that throws on each call and an in-memory file
 * system, so the error text, the disabled button and the label limit can be seen without any tool
 * installed. The second plays the burning side itself by calling the progress model directly. Both
 * open the window through showAsync, find it under owner_, and wait on the task once the window
 * has been closed.
 */
#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/BurnProgressViewModel.h"
#include "app/views/BurnDiscWindow.h"
#include "app/views/BurnProgressWindow.h"
#include "core/Exception.h"
#include "core/burning/DiscBurners.h"
#include "core/burning/IDiscBurner.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include "app/viewmodels/Task.h"
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace qb;

namespace {

// No xorriso: every call is the missing-tool error.
class MissingToolBurner : public IDiscBurner {
public:
    QList<DiscDrive> listDrives(const CancellationToken&) override {
        // The same exception comes from all three calls, so the expected message does not depend
        // on which one the model makes first.
        throw DiscBurners::toolMissing(QStringLiteral("xorriso"));
    }
    DiscMedia inspectMedia(const DiscDrive&, const CancellationToken&) override {
        throw DiscBurners::toolMissing(QStringLiteral("xorriso"));
    }
    void burn(const DiscBurnRequest&, const ProgressSink<DiscBurnProgress>&,
              const CancellationToken&) override {
        throw DiscBurners::toolMissing(QStringLiteral("xorriso"));
    }
};

class BurnWindowsTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order and before SetUp runs, so this one creates the
    // application ahead of english_ and owner_. Moving it below them, or its call into SetUp,
    // would lose that order.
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

TEST_F(BurnWindowsTest, WithoutTheToolBurnStaysDisabledAndEscapeCloses) {
    auto model = std::make_shared<BurnDiscViewModel>(std::make_shared<MissingToolBurner>(),
                                                     std::make_shared<test::MemoryFileSystem>(),
                                                     QList<FileEntry>{}, QStringLiteral("Holiday"), true);
    auto initializing = model->initializeAsync();
    auto task = BurnDiscWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<BurnDiscWindow>();
    ASSERT_NE(window, nullptr);
    auto* media = window->findChild<QLabel*>(QStringLiteral("MediaText"));
    // The model's checks run asynchronously, so the text is waited for rather than read at once.
    QB_WAIT_EQ(media->text(),
               QStringLiteral("The program xorriso is missing. Install it (e.g. sudo apt install "
                              "xorriso or sudo dnf install xorriso) to burn discs."),
               30000);
    auto* burn = window->findChild<QPushButton*>(QStringLiteral("BurnButton"));
    EXPECT_FALSE(burn->isEnabled());
    auto* label = window->findChild<QLineEdit*>(QStringLiteral("LabelBox"));
    QB_WAIT_TRUE(window->focusWidget() == label, 30000);
    EXPECT_EQ(label->selectedText(), QStringLiteral("Holiday"));
    label->setText(QString());
    // The box was emptied first, so the count starts at zero: of 33 typed letters the last is
    // dropped, and both box and model hold 32.
    QTest::keyClicks(label, QString(33, QLatin1Char('a')));
    EXPECT_EQ(label->text().size(), 32);
    EXPECT_EQ(model->label().size(), 32);
    // With the burn button disabled, Return must neither start a burn nor close the window; Escape
    // below is what ends the dialog.
    QTest::keyClick(label, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(label, Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(task));
    model->cancelChecks();
}

TEST_F(BurnWindowsTest, ProgressWindowRefusesToCloseWhileRunning) {
    auto model = std::make_shared<BurnProgressViewModel>(
        QStringLiteral("Holiday"), QStringLiteral("Fake Burner"), QStringLiteral("DVD+R"), std::nullopt,
        DiscImageEstimate{1, 0, 10, 1435648}, false, false);
    int cancels = 0;
    QObject::connect(model.get(), &BurnProgressViewModel::cancelRequested, [&] { ++cancels; });
    auto task = BurnProgressWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<BurnProgressWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Burning disc — Holiday"));
    EXPECT_GE(window->width(), 560);
    // Closing and Escape are two attempts to leave, yet the signal may be emitted just once: the
    // first attempt asks for the cancel, and the second must not ask again.
    window->close();
    QTest::keyClick(window, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(cancels, 1);
    auto* stage = window->findChild<QLabel*>(QStringLiteral("StageText"));
    EXPECT_EQ(stage->text(), QStringLiteral("Cancelling — waiting for the burner to stop…"));
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("CancelButton"))->isEnabled());
    // Reports the end of the burn in the burner's place; from here on the window may close.
    model->cancelled();
    QCoreApplication::processEvents();
    auto* summary = window->findChild<QLabel*>(QStringLiteral("SummaryText"));
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(summary->styleSheet(), QStringLiteral("color: #D13438;"));
    EXPECT_TRUE(window->findChild<QPushButton*>(QStringLiteral("CloseButton"))->isVisible());
    // The window may be deleted as it closes, which would leave the raw pointer dangling. The
    // QPointer turns null then, so the wait accepts a deleted window as well as a hidden one.
    QPointer<BurnProgressWindow> guard(window);
    QTest::keyClick(window, Qt::Key_Return);
    QB_WAIT_TRUE(!guard || !guard->isVisible(), 30000);
    QCoro::waitFor(task);
}

} // namespace
