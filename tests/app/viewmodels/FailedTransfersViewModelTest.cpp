/*
 * Checks the report text of FailedTransfersViewModel, saving it through a file picker, and the
 * hint that points to the transfer log. The fixture gives the model two failed items and a log
 * inside a temporary directory, while FixedPicker replaces the save dialog with a preset answer.
 * Saving is a coroutine that QCoro::waitFor drives to its end, so the picker's records and the
 * written file can be read straight afterwards.
 */
#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/viewmodels/IFileSaveDialog.h"
#include "core/logging/TransferLog.h"
#include "support/LanguageScope.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qb;

namespace {

class FixedPicker : public IFileSaveDialog {
public:
    explicit FixedPicker(std::optional<QString> path) : path_(std::move(path)) {}
    QString title;
    QString suggested;
    qb::Task<std::optional<QString>> pickAsync(QString t, QString s) override {
        // The texts the model passes are kept for the test to compare; an empty path_ plays the
        // part of a cancelled dialog.
        title = t;
        suggested = s;
        co_return path_;
    }

private:
    std::optional<QString> path_;
};

class FailedTransfersViewModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            // QApplication keeps referring to argc and argv as long as it lives, so they are
            // static. The application itself is never deleted here, and later tests in the process
            // find it through instance().
            static int argc = 1;
            static char name[] = "qb_app_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }
    test::LanguageScope english{"en"};
    QTemporaryDir dir;
    // The order of these members matters: the log needs the directory's path and the model takes
    // the log's address. Destruction runs the other way round, so the model goes before the log it
    // points to.
    TransferLog log{dir.filePath(QStringLiteral("transfers.log"))};
    FailedTransfersViewModel model{{{"/s/a", "/t/a", "Access denied"}, {"/s/b", "/t/b", ""}}, &log};
};

TEST_F(FailedTransfersViewModelTest, ReportListsThreeLinesPerItemWithoutTrailingBreak) {
    // The second item has an empty error text but keeps its third line, which is just the four
    // spaces of indent. Two items of three lines make six lines, joined by five breaks.
    EXPECT_EQ(model.reportText(),
              QStringLiteral("/s/a\n    -> /t/a\n    Access denied\n/s/b\n    -> /t/b\n    "));
    EXPECT_EQ(model.reportText().count(QLatin1Char('\n')), 5);
    EXPECT_EQ(model.message(),
              QStringLiteral("The following items could not be copied or moved (2). They were skipped:"));
    EXPECT_TRUE(FailedTransfersViewModel({}, &log).reportText().isEmpty());
}

TEST_F(FailedTransfersViewModelTest, SavingWritesTheReportWithOneMoreLineBreak) {
    const QString path = dir.filePath(QStringLiteral("failed.txt"));
    FixedPicker picker(path);
    // An empty result means that there is no error to show.
    EXPECT_EQ(QCoro::waitFor(model.saveAsync(&picker)), std::nullopt);
    EXPECT_EQ(picker.suggested, QStringLiteral("failed_files.txt"));
    EXPECT_EQ(picker.title, QStringLiteral("Save List of Skipped Files"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), (model.reportText() + QLatin1Char('\n')).toUtf8());
}

TEST_F(FailedTransfersViewModelTest, CancelledPickerWritesNothingAndUnwritablePlacesGiveTheErrorText) {
    FixedPicker none(std::nullopt);
    // Cancelling returns the same empty result as a successful save. This part comes before the
    // skip below, so it runs as root too.
    EXPECT_EQ(QCoro::waitFor(model.saveAsync(&none)), std::nullopt);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // Read and execute without write: the folder can be entered, but no file can be created in it.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    FixedPicker picker(locked + QStringLiteral("/failed.txt"));
    const std::optional<QString> error = QCoro::waitFor(model.saveAsync(&picker));
    // Write permission comes back before the assertion that may leave the test, so the temporary
    // directory is cleaned up with normal modes.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith(QStringLiteral("Could not save the list: "))) << error->toStdString();
}

TEST_F(FailedTransfersViewModelTest, LogHintFollowsTheLogsState) {
    EXPECT_TRUE(model.logHintVisible());
    EXPECT_EQ(model.logHint(),
              QStringLiteral("Details of the server conversation are stored in the log: ") + log.path());
    // The false argument gives a log that is switched off, and a hint to it would lead nowhere.
    TransferLog off(dir.filePath(QStringLiteral("off.log")), false);
    EXPECT_FALSE(FailedTransfersViewModel({}, &off).logHintVisible());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // "plain" is a regular file, so no log can be created beneath it. The log is switched on, but
    // the failed write stops it, and the hint has to disappear in that state as well.
    TransferLog broken(dir.filePath(QStringLiteral("plain/x.log")), true);
    broken.write(QStringLiteral("line"), QStringLiteral("info"));
    ASSERT_TRUE(broken.isStopped());
    EXPECT_FALSE(FailedTransfersViewModel({}, &broken).logHintVisible());
}

} // namespace
