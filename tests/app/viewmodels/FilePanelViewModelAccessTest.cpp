/*
 * Sends the left panel of a window model into real folders whose permission bits forbid reading or
 * searching, and follows the refusal from the panel to its signal, its summary row and the
 * window's status and title. The folders are filled first and locked afterwards, and ModeRestorer
 * opens them again before the temporary folder is removed. A readable folder must then clear the
 * error, and a return to a locked one must raise it again.
 */
#include "app/ShellTestApplication.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace qb;

namespace {

void writeFile(const QString& path) {
    QFile file(path);
    // A failed assertion leaves only this helper: the failure is recorded, but the calling test
    // goes on. The same holds for setMode().
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

void setMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Restores the modes of the test's folders, so that the temporary folder can go.
struct ModeRestorer {
    QStringList paths;
    ~ModeRestorer() {
        // Being in a destructor, this also runs when an assertion leaves the test early. Mode 0700
        // gives the owner the read, write and search rights that deleting the contents needs.
        for (const QString& path : paths)
            ::chmod(QFile::encodeName(path).constData(), 0700);
    }
};

// A folder one may not read used to show as an empty one ("0 items", "0 files, 0
// folders") without a word. It still lists empty, but the panel's summary row and the
// window's status say why. Permissions do not bind root, so as root the test runs
// again as nobody.
TEST(FilePanelAccessTest, AnUnreadableFolderSaysWhyItIsEmpty) {
    if (::geteuid() == 0) {
        test::runCurrentTestUnprivileged();
        return;
    }
    test::ensureShellTestApplication();
    const test::LanguageScope english("en");
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString locked = root.filePath(QStringLiteral("locked"));
    const QString unsearchable = root.filePath(QStringLiteral("unsearchable"));
    const QString open = root.filePath(QStringLiteral("open"));
    for (const QString& folder : {home, locked, unsearchable, open})
        ASSERT_TRUE(QDir().mkpath(folder));
    // Every folder but home gets a file, so an empty listing of a locked one can only come from
    // the refusal. This has to happen before the modes change, as nothing could be created
    // afterwards.
    writeFile(locked + QStringLiteral("/secret.txt"));
    writeFile(unsearchable + QStringLiteral("/names-only.txt"));
    writeFile(open + QStringLiteral("/plain.txt"));
    // Declared after root and therefore destroyed before it, and set up before the first mode
    // changes, so a failing setMode() is covered too.
    ModeRestorer restorer{{locked, unsearchable}};
    setMode(locked, 0);
    // Read without search permission: the names can be listed, but the entries behind them cannot
    // be examined. This fails at a later point than mode 0, where even the listing is refused, and
    // both must end in the same kind of message.
    setMode(unsearchable, 0444);

    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    // All the standard directories and the start folder are the temporary home, which keeps the
    // test away from the user's real folders.
    const StandardDirectories standard{home, home, home};
    MainWindowViewModel window(std::move(settings), nullptr, std::make_shared<test::ManualDelayScheduler>(),
                               std::make_shared<LocalFileSystem>(), home, standard);
    FilePanelViewModel* panel = window.leftPanel();
    QSignalSpy refused(panel, &FilePanelViewModel::directoryAccessRefused);
    const QString noTotals = QStringLiteral("0 files");

    for (const QString& folder : {locked, unsearchable}) {
        SCOPED_TRACE(folder.toStdString());
        // Emptied in each round, so that the expected count of 1 belongs to this folder alone.
        refused.clear();
        ASSERT_TRUE(test::start(panel->navigateToAsync(folder)).wait());
        // The refusal does not undo the navigation: the task succeeds and the panel stands in the
        // folder, with no entries.
        EXPECT_EQ(panel->path(), folder);
        EXPECT_EQ(panel->listing().visibleEntries().size(), 0);
        const QString error = panel->accessError();
        EXPECT_TRUE(error.contains(QStringLiteral("Permission denied"))) << error.toStdString();
        EXPECT_TRUE(error.contains(folder)) << error.toStdString();
        ASSERT_EQ(refused.size(), 1);
        EXPECT_EQ(refused.at(0).at(0).toString(), error);
        // Row 0 is the summary row and exists even when nothing is listed. The error takes the
        // place of the totals instead of being added to them.
        const QString summary = panel->rows()[0]->text(PanelColumn::Modified);
        EXPECT_EQ(summary, error);
        EXPECT_FALSE(summary.contains(noTotals));
        EXPECT_EQ(window.statusText(), error);
        EXPECT_TRUE(window.title().endsWith(error)) << window.title().toStdString();
    }

    ASSERT_TRUE(test::start(panel->navigateToAsync(open)).wait());
    // A successful listing clears the error left by the previous folder, and the totals return:
    // one file gives "1 file, 0 folders".
    EXPECT_TRUE(panel->accessError().isEmpty());
    EXPECT_EQ(panel->rows()[0]->text(PanelColumn::Modified), QStringLiteral("1 file, 0 folders"));

    // Not served from the listing cache: going back reports it again.
    panel->setRefreshLocalOnDirectoryEnter(false);
    // The signal from the last round of the loop is still in the spy and would make the count 2.
    refused.clear();
    ASSERT_TRUE(test::start(panel->navigateToAsync(locked)).wait());
    EXPECT_EQ(refused.size(), 1);
    EXPECT_FALSE(panel->accessError().isEmpty());
}

} // namespace
