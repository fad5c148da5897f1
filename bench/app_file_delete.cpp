// F8 on a long selection of plain files, against rm -rf of the same files, in one run:
//   ours   the window's delete flow (FileOperationsController::deleteAsync, answered
//          Yes) on FILES files (default 100,000) all selected in a local panel, from
//          the key to the refreshed, empty panel
//   peer   rm -rf of a folder holding the same number of files, made the same way
//   goal   at most 1.5 x rm -rf
// Ours and the peer run alternately on fresh files; figures are medians of RUNS runs
// (default 3). The files are empty, so the figure is the cost per entry, not the disk's.
#include "app/controllers/FileOperationsController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/DispatcherDelayScheduler.h"

#include "BenchLine.h"
#include "BenchWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace qb;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool makeFiles(const QString& directory, int count) {
    if (!QDir().mkpath(directory))
        return false;
    const QByteArray base = QFile::encodeName(directory) + "/file-";
    for (int i = 0; i < count; ++i) {
        const QByteArray path = base + QByteArray::number(i).rightJustified(6, '0') + ".txt";
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// Every question gets its default answer but the delete question, which gets Yes.
class DeletingDialogs final : public bench::QuietWindowDialogs {
public:
    qb::Task<int> showMessageAsync(QString title, QString message, std::optional<QStringList> buttons,
                                   int defaultIndex, int cancelIndex, MessageIcon icon) override {
        if (title == QLatin1String("Delete"))
            co_return 0;
        auto shown = QuietWindowDialogs::showMessageAsync(
            std::move(title), std::move(message), std::move(buttons), defaultIndex, cancelIndex, icon);
        const int answer = co_await std::move(shown);
        co_return answer;
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int files = qEnvironmentVariableIsSet("FILES") ? qEnvironmentVariableIntValue("FILES") : 100000;
    const int runs = qEnvironmentVariableIsSet("RUNS") ? qEnvironmentVariableIntValue("RUNS") : 3;
    QTemporaryDir work;
    const QString ourFolder = work.filePath(QStringLiteral("ours"));
    const QString peerFolder = work.filePath(QStringLiteral("peer"));

    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    settings.panels.leftPath = work.path();
    settings.panels.rightPath = work.path();
    MainWindowViewModel window(settings, nullptr, std::make_shared<DispatcherDelayScheduler>(),
                               std::make_shared<LocalFileSystem>(), work.path());
    bench::runTask(window.parts().startup->restoreAsync());
    DeletingDialogs dialogs;
    window.parts().controllers->attachTransfers(&dialogs, &dialogs);
    FilePanelViewModel* panel = window.leftPanel();
    window.setActive(panel);

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < runs; ++run) {
        if (!makeFiles(ourFolder, files) || !makeFiles(peerFolder, files)) {
            std::fprintf(stderr, "cannot make %d files in %s\n", files, qPrintable(work.path()));
            return 1;
        }
        if (!bench::runTask(panel->navigateToAsync(ourFolder, std::nullopt, std::nullopt, true)) ||
            !panel->selectAllEntries() || panel->selectedEntries().size() != files) {
            std::fprintf(stderr, "the panel does not show the %d files\n", files);
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        bench::runTask(window.parts().controllers->fileOperationsController()->deleteAsync());
        ours.push_back(clock.nsecsElapsed() / 1e6);
        const int left = QDir(ourFolder).entryList(QDir::Files).size();
        if (left != 0) {
            std::fprintf(stderr, "%d files were left: %s\n", left, qPrintable(window.statusText()));
            return 1;
        }

        QProcess rm;
        clock.restart();
        rm.start(QStringLiteral("rm"), {QStringLiteral("-rf"), peerFolder});
        rm.waitForFinished(600000);
        theirs.push_back(clock.nsecsElapsed() / 1e6);
        if (rm.exitCode() != 0 || QFileInfo::exists(peerFolder)) {
            std::fprintf(stderr, "rm -rf failed: %s\n", rm.readAllStandardError().constData());
            return 1;
        }
        std::printf("run %d: F8 %.0f ms, rm -rf %.0f ms\n", run + 1, ours.back(), theirs.back());
    }
    const double our = median(ours);
    const double peer = median(theirs);
    const double ratio = our / peer;
    std::printf(
        "F8 on %d selected files: ours %.0f ms, rm -rf %.0f ms, ratio %.2f (goal <= 1.5; medians of %d)\n",
        files, our, peer, ratio, runs);
    bench::printLine("F8 on " + std::to_string(files) + " selected files", bench::milliseconds(our),
                     bench::milliseconds(peer) + " rm -rf", bench::number(ratio, 2), "<= 1.5 x rm -rf",
                     ratio <= 1.5);
    return 0;
}
