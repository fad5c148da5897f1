/*
 * Tests the window that lists failed transfers and can save that list to a file. The fixture
 * builds a view model from made-up failures, opens the window on it and passes in a scripted file
 * picker, so no real dialog appears. Key presses or clicks start a save, the picker supplies a
 * path or a cancellation, and the test pumps events until the window says it is no longer saving.
 * The results are then read from the disk, the focus and any message box.
 */
#include "app/views/FailedTransfersWindow.h"
#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/viewmodels/IFileSaveDialog.h"
#include "app/views/MessageWindow.h"
#include "core/Exception.h"
#include "core/logging/TransferLog.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

namespace {

// Answers at once with whatever the test has put in answer, ignoring both arguments. An empty
// answer, which is the default, stands for a cancelled dialog. Set it before the save starts,
// because it is copied when the picker runs.
class ScriptedPicker : public IFileSaveDialog {
public:
    std::optional<QString> answer;
    int asked = 0;
    qb::Task<std::optional<QString>> pickAsync(QString, QString) override {
        ++asked;
        co_return answer;
    }
};

// The log and the picker are handed out as raw pointers, so they are declared above owner_ and
// model_ and outlive both. The log takes its path from dir_, which therefore has to come before
// it.
class FailedTransfersWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // A fatal failure in SetUp() keeps the test body from running, so no test works with an
        // unusable directory.
        ASSERT_TRUE(dir_.isValid());
        owner_ = std::make_unique<QWidget>();
        owner_->resize(800, 600);
        owner_->show();
    }

    // Enough items that the report scrolls.
    FailedTransfersWindow* open(int items = 60) {
        QList<FailedTransfer> failed;
        for (int i = 0; i < items; ++i)
            failed.append({QStringLiteral("/source/file%1").arg(i), QStringLiteral("/target/file%1").arg(i),
                           QStringLiteral("Permission denied")});
        model_ = std::make_shared<FailedTransfersViewModel>(failed, &log_);
        // The picker is optional in create(); the null argument checks further down leave it out.
        window_ = FailedTransfersWindow::create(owner_.get(), model_, &picker_);
        window_->show();
        QCoreApplication::processEvents();
        return window_;
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Looked up on each press, because keys such as Tab and Page Down move the focus between
        // presses.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.data();
        QTest::keyClick(target, key, modifiers);
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir dir_;
    TransferLog log_{dir_.filePath(QStringLiteral("transfers.log")), false};
    ScriptedPicker picker_;
    std::unique_ptr<QWidget> owner_;
    std::shared_ptr<FailedTransfersViewModel> model_;
    QPointer<FailedTransfersWindow> window_;
};

TEST_F(FailedTransfersWindowTest, OpensOnCloseAndEnterCloses) {
    open();
    EXPECT_TRUE(window_->closeButton()->hasFocus());
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Files That Could Not Be Transferred"));
    EXPECT_EQ(window_->findChild<QLabel*>(QStringLiteral("ReportText"))->text(), model_->reportText());
    EXPECT_FALSE(window_->findChild<QLabel*>(QStringLiteral("LogHintLabel"))->isVisible());
    press(Qt::Key_Return);
    EXPECT_FALSE(window_->isVisible());
    // Closing with Enter must not start a save, so the picker was never asked.
    EXPECT_EQ(picker_.asked, 0);
    EXPECT_THROW(FailedTransfersWindow::create(nullptr, model_), ArgumentNullException);
    EXPECT_THROW(FailedTransfersWindow::create(owner_.get(), nullptr), ArgumentNullException);
}

TEST_F(FailedTransfersWindowTest, FocusRingAndArrows) {
    open();
    QWidget* close = window_->closeButton();
    QWidget* save = window_->saveButton();
    QWidget* report = window_->reportScroll();
    // The ring is Close, Save, report and back to Close. Walking it forwards and then backwards
    // ends on Close both times, which is where the arrow checks have to start.
    for (QWidget* expected : {save, report, close}) {
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
    for (QWidget* expected : {report, save, close}) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
    press(Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), save);
    close->setFocus();
    // Right acts like Tab and Left like Shift+Tab, so Left from Close wraps round to the report.
    press(Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), report);
}

TEST_F(FailedTransfersWindowTest, PageDownFromAButtonFocusesAndScrollsTheReport) {
    open();
    QScrollBar* bar = window_->reportScroll()->verticalScrollBar();
    // Two full pages must fit before the end. With a page step of 300 the maximum has to exceed
    // 600, or the second Page Down would be clamped and the comparison with two page steps would
    // fail.
    ASSERT_GT(bar->maximum(), 2 * bar->pageStep()) << "the report should need scrolling";
    press(Qt::Key_PageDown);
    EXPECT_EQ(QApplication::focusWidget(), window_->reportScroll());
    EXPECT_EQ(bar->value(), bar->pageStep());
    press(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), 2 * bar->pageStep());
    press(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    press(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(FailedTransfersWindowTest, SpaceOnSaveWritesTheReportWithAFinalLineBreak) {
    const QString path = dir_.filePath(QStringLiteral("failed_files.txt"));
    picker_.answer = path;
    open(2);
    window_->saveButton()->setFocus();
    press(Qt::Key_Space);
    // Saving is asynchronous, so the file and the focus are checked only after the window has left
    // its saving state.
    ASSERT_TRUE(test::pumpEventsUntil([this] { return !window_->isSaving(); }));
    EXPECT_EQ(picker_.asked, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The file is opened without text mode, so the comparison is byte for byte: the report in
    // UTF-8 and a single line feed, with no carriage return.
    EXPECT_EQ(written, (model_->reportText() + QLatin1Char('\n')).toUtf8());
    EXPECT_FALSE(written.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(window_->isVisible());
    // The focus was on Save when the write began and has to move to Close once it is done.
    EXPECT_TRUE(window_->closeButton()->hasFocus());
}

TEST_F(FailedTransfersWindowTest, AFailedSaveShowsTheErrorAndKeepsTheWindow) {
    // A plain file where the folder should be cannot be written into, not even by root.
    const QString notAFolder = dir_.filePath(QStringLiteral("plain"));
    {
        // Creates an empty file; the inner scope closes it before the save tries to use its name
        // as a folder.
        QFile plain(notAFolder);
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    picker_.answer = notAFolder + QStringLiteral("/failed_files.txt");
    open(2);
    window_->saveButton()->click();
    MessageWindow* box = nullptr;
    // The message box turns up some time after the click, so events are pumped until it exists and
    // is visible.
    ASSERT_TRUE(test::pumpEventsUntil([&] {
        box = window_->findChild<MessageWindow*>();
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Save List of Skipped Files"));
    const QString message = box->findChild<QLabel*>(QStringLiteral("MessageText"))->text();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Could not save the list: "))) << message.toStdString();
    // The text must be longer than the prefix, so that a reason follows it.
    EXPECT_GT(message.size(), QStringLiteral("Could not save the list: ").size());
    ASSERT_EQ(box->buttons().size(), 1);
    // The save counts as running while the message is open. It ends only after the box has been
    // dismissed, hence the second wait below.
    EXPECT_TRUE(window_->isSaving());
    box->buttons().first()->click();
    ASSERT_TRUE(test::pumpEventsUntil([this] { return !window_->isSaving(); }));
    EXPECT_TRUE(window_->isVisible());
    // The window gets the keyboard back when the platform re-activates it; Close is
    // where the focus goes then.
    EXPECT_EQ(window_->focusWidget(), window_->closeButton());
    EXPECT_FALSE(QFile::exists(picker_.answer.value()));
}

TEST_F(FailedTransfersWindowTest, ACancelledPickerChangesNothing) {
    // No answer is set, so the picker reports a cancellation. That is not an error, and no message
    // box may appear.
    open(2);
    window_->saveButton()->click();
    ASSERT_TRUE(test::pumpEventsUntil([this] { return !window_->isSaving(); }));
    EXPECT_EQ(picker_.asked, 1);
    EXPECT_EQ(window_->findChild<MessageWindow*>(), nullptr);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->closeButton()->hasFocus());
}

} // namespace
