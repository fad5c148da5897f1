/*
 * Prepares a scratch folder and a window for the function tests and gives them helpers to drive
 * both. SetUp makes the folder first, then the view model over it, and attaches the scripted
 * dialogs last; a test then writes files, selects them in the left panel and runs a command. The
 * file system passed to the window is also kept under its own type, so a test can switch failures
 * on and off in the middle of a flow. Results can be compared with those of external programs
 * through run and sortedLines.
 */
#pragma once

// The window of the compress, ignore-file and entry-menu tests: a main window view model
// over a temporary work folder on a local disk that can be told to fail its status
// questions, with the function dialogs answered from a script.

#include "app/controllers/AudioExtractionController.h"
#include "app/controllers/CompressController.h"
#include "app/controllers/VideoConversionController.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/CompressViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFormats.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <mutex>

namespace qb {
namespace {

// The exit code stays at -1 unless the program ended normally, so a comparison with 0 also catches
// a program that is absent, hangs or crashes.
struct ToolRun {
    int exitCode = -1;
    QString output;
};

// Standard error is merged into the output, so a tool's complaints show up in the text that a
// failed expectation prints.
inline ToolRun run(const QString& program, const QStringList& arguments, const QString& directory) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // This is also false when the program could not be started. After a timeout, the kill is
    // followed by a second wait so that the QProcess is not destroyed while its child still runs.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The local disk, except that every status question about the paths it is told to fail
// on fails, as it does on a share that stops answering between the listing and a check.
class StatFailingFileSystem : public LocalFileSystem {
public:
    // The new list replaces the old one, so passing an empty list ends the failures.
    void failOn(const QStringList& paths) {
        std::lock_guard lock(mutex_);
        failing_ = paths;
    }
    FileEntry stat(const QString& path, const CancellationToken& token) override {
        // The check comes before the real call, so a listed path fails whether or not it exists on
        // disk.
        check(path);
        return LocalFileSystem::stat(path, token);
    }
    std::optional<FileEntry> tryStat(const QString& path, const CancellationToken& token) override {
        check(path);
        return LocalFileSystem::tryStat(path, token);
    }
    bool exists(const QString& path, const CancellationToken& token) override {
        check(path);
        return LocalFileSystem::exists(path, token);
    }

private:
    // Paths are compared as plain strings: a listed path has to be spelled exactly as the flow
    // asks for it, and entries below a listed folder are not affected.
    void check(const QString& path) const {
        std::lock_guard lock(mutex_);
        if (failing_.contains(path))
            throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                      QStringLiteral("Input/output error: ") + path);
    }

    // The lock lets a test change the list while a status question runs on another thread; it is
    // mutable because check is const.
    mutable std::mutex mutex_;
    QStringList failing_;
};

// Brings the listings of different tools to one form: "./two/" and "two/" both become "two".
// Trailing slashes go first, so "./" turns into "." and is then dropped as the name of the listed
// folder itself.
inline QStringList sortedLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char('/')))
            line.chop(1);
        if (line.startsWith(QLatin1String("./")))
            line.remove(0, 2);
    }
    lines.removeAll(QStringLiteral("."));
    lines.sort();
    return lines;
}

class FunctionFlowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(root_.isValid());
        dir_ = root_.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(dir_));
        // Fixed English settings, together with the language scope below, keep the texts that
        // tests compare independent of the machine's language.
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_,
                                                    root_.path(), standard);
        // The controllers receive pointers to fixture members here, so those members have to
        // outlive the view model.
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        vm_->parts().controllers->attachFunctions(functionDialogs_.all());
        vm_->setActive(vm_->leftPanel());
    }

    void write(const QString& relative, const QByteArray& content) {
        const QString path = QDir(dir_).filePath(relative);
        // Parent folders are created on demand, so "two/inner/deep.txt" needs no preparation. A
        // failed assertion leaves only this helper, not the calling test.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Lists the work directory in the left panel and selects the named entries.
    void select(const QStringList& names) {
        FilePanelViewModel* panel = vm_->leftPanel();
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
        panel->clearSelection();
        int found = 0;
        for (int row = 0; row < int(panel->rows().size()); ++row) {
            // Entries are read through the cursor, so after this loop the cursor is on the last
            // row, whatever was selected. A test that depends on the cursor position has to set it
            // afterwards.
            panel->setCursor(row);
            const auto entry = panel->entryUnderCursor();
            if (entry && names.contains(entry->name)) {
                panel->setRowSelected(row, true);
                ++found;
            }
        }
        // The streamed lambda runs only when the counts differ; it walks the rows again to print
        // the names that were listed.
        ASSERT_EQ(found, names.size()) << [&] {
            QStringList listed;
            for (int row = 0; row < int(panel->rows().size()); ++row) {
                panel->setCursor(row);
                if (const auto entry = panel->entryUnderCursor())
                    listed << entry->name;
            }
            return listed.join(QLatin1Char('|')).toStdString();
        }();
        ASSERT_EQ(panel->selectedEntries().size(), names.size());
    }

    QString cursorName() const {
        const auto entry = vm_->leftPanel()->entryUnderCursor();
        return entry ? entry->name : QString();
    }

    // The index is a position in the list of creatable formats, which is what the compress model
    // takes; -1 means no format has that extension.
    static int formatIndex(const QString& extension) {
        const QList<ArchiveFormat>& formats = ArchiveFormats::creatable();
        for (int i = 0; i < formats.size(); ++i)
            if (ArchiveFormats::extensionFor(formats[i]) == extension)
                return i;
        return -1;
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString dir_;
    // Both pointers refer to one object: this one gives access to failOn, while the next is the
    // general type handed to the window.
    std::shared_ptr<StatFailingFileSystem> statFailing_ = std::make_shared<StatFailingFileSystem>();
    FileSystemPtr local_ = statFailing_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    test::FunctionDialogsDouble functionDialogs_;
    // Declared last and therefore destroyed first, before the dialogs and the temporary folder it
    // uses.
    std::unique_ptr<MainWindowViewModel> vm_;
};

// --- Ignore-rule files ------------------------------------------------------------------

} // namespace
} // namespace qb
