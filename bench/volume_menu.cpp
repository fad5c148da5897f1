// The entry context menu of an ordinary local directory with the real Linux volume
// classes (LinuxVolumeActions over the shared mount table, UdisksVolumeFormatter): the
// volume entries must cost no program and next to nothing, since every right click on
// a folder asks for them. Prints the median of 50 builds (QB_BENCH_FULL=1: 500) and the
// number of programs started, beside the median of the same number of runs of
// "findmnt --target" on that directory, the shell's way to learn its volume.
// Where the loop-device stick of the volume tests can be made (root, loop devices,
// udisksd; tests/support/UdisksVolumeFixture), it also measures the menu of its mount
// point shown as a USB disk: the lsblk runs, the inspection and UDisks2's answers
// included, beside one run of the same lsblk inspection by hand. Without it, the reason
// is printed and that goal is not measured.
#include "app/controllers/IVolumeFormatDialogs.h"
#include "app/platform/UdisksVolumeFormatter.h"
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/VolumeMenuFlow.h"
#include "core/configuration/Settings.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/scheduling/NullDelayScheduler.h"
#include "core/volumes/VolumeActions.h"

#include "BenchLine.h"
#include "support/UdisksVolumeFixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace qb;

namespace {

class CountingRunner : public SystemProcessRunner {
public:
    std::atomic<int> started{0};
    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
        ++started;
        return SystemProcessRunner::run(request, token);
    }
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                     const CancellationToken& token) override {
        ++started;
        return SystemProcessRunner::runStreaming(request, onLine, token);
    }
};

// The menu is only built, never chosen from: no dialog opens.
class NoDialogs : public IVolumeFormatDialogs {
public:
    qb::Task<std::optional<VolumeFormatRequest>> showFormatOptionsAsync(VolumeFormatInfo) override {
        co_return std::nullopt;
    }
    qb::Task<bool> confirmAsync(VolumeFormatRequest) override { co_return false; }
    qb::Task<bool> showFormatProgressAsync(VolumeFormatRequest, VolumeFormatOperation) override {
        co_return false;
    }
};

template <typename T> T finish(qb::Task<T> task) {
    std::optional<T> result;
    auto runner = [](qb::Task<T> inner, std::optional<T>* out) -> qb::Task<void> {
        *out = co_await std::move(inner);
    }(std::move(task), &result);
    while (!result)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return std::move(*result);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int builds = qEnvironmentVariableIntValue("QB_BENCH_FULL") == 1 ? 500 : 50;
    QTemporaryDir home;
    const QString folder = home.path() + QStringLiteral("/projects");
    QDir().mkpath(folder + QStringLiteral("/inside"));

    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    MainWindowViewModel window(std::move(settings), nullptr, std::make_shared<NullDelayScheduler>(),
                               std::make_shared<LocalFileSystem>(), home.path());
    auto runner = std::make_shared<CountingRunner>();
    NoDialogs dialogs;
    window.parts().volumes->setVolumeActions(VolumeActions::createDefault(runner));
    window.parts().volumes->attachFormatting(
        std::make_shared<UdisksVolumeFormatter>(runner, UdisksVolumeFormatter::systemService()), &dialogs);
    finish(window.leftPanel()->navigateToAsync(home.path()));

    FileEntry entry;
    entry.name = QStringLiteral("projects");
    entry.path = folder;
    entry.fileType = FileType::Directory;
    std::vector<double> ours;
    for (int i = 0; i < builds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto items = finish(window.parts().contextMenu->buildAsync(window.leftPanel(), entry));
        ours.push_back(timer.nsecsElapsed() / 1e6);
        if (items.isEmpty())
            return 1;
    }
    std::vector<double> peer;
    for (int i = 0; i < builds; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess findmnt;
        findmnt.start(QStringLiteral("findmnt"), {QStringLiteral("--target"), folder});
        findmnt.waitForFinished(10'000);
        peer.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double ourMedian = median(ours);
    const double peerMedian = median(peer);
    const int started = runner->started;
    std::printf("entry menu of an ordinary directory: median %.3f ms over %d builds, %d programs started\n",
                ourMedian, builds, started);
    std::printf("findmnt --target: median %.3f ms over %d runs\n", peerMedian, builds);
    bench::printLine("volume menu of an ordinary directory", bench::milliseconds(ourMedian),
                     bench::milliseconds(peerMedian) + " (findmnt)",
                     bench::number(peerMedian > 0 ? ourMedian / peerMedian : 0, 2),
                     "median under 5 ms, no program started", ourMedian < 5 && started == 0);

    QString whyNot;
    auto volume = test::UdisksVolumeFixture::start(&whyNot);
    if (!volume) {
        std::printf("the mounted volume's menu is not measured: %s\n", qPrintable(whyNot));
        return 0;
    }
    // The stand-in lsblk shows the loop disk as a USB disk, so the inspection goes all the
    // way to UDisks2 and the menu offers Format...
    qputenv("PATH", (volume->standInDirectory() + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    const int volumeBuilds = qEnvironmentVariableIntValue("QB_BENCH_FULL") == 1 ? 200 : 20;
    FileEntry mounted;
    mounted.name = test::UdisksVolumeFixture::label();
    mounted.path = volume->mountPoint();
    mounted.fileType = FileType::Directory;
    runner->started = 0;
    std::vector<double> volumeTimes;
    QStringList offered;
    for (int i = 0; i < volumeBuilds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto items = finish(window.parts().contextMenu->buildAsync(window.leftPanel(), mounted));
        volumeTimes.push_back(timer.nsecsElapsed() / 1e6);
        if (i == 0) {
            for (const auto& item : items) {
                offered << item.label();
                for (const auto& child : item.children())
                    offered << child.label();
            }
        }
    }
    if (!offered.contains(QStringLiteral("Format..."))) {
        std::printf("the mounted volume's menu offers no Format...: %s\n", qPrintable(offered.join(u", ")));
        return 1;
    }
    std::vector<double> lsblkTimes;
    for (int i = 0; i < volumeBuilds; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess lsblk;
        lsblk.start(QStringLiteral("lsblk"),
                    {QStringLiteral("--json"), QStringLiteral("--bytes"), QStringLiteral("--paths"),
                     QStringLiteral("--output"),
                     QStringLiteral("NAME,PKNAME,TYPE,FSTYPE,LABEL,UUID,PARTUUID,PTUUID,SERIAL,SIZE,RO,RM,"
                                    "HOTPLUG,TRAN,MOUNTPOINTS")});
        lsblk.waitForFinished(20'000);
        lsblkTimes.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double volumeMedian = median(volumeTimes);
    const double lsblkMedian = median(lsblkTimes);
    std::printf("entry menu of %s (%s): median %.3f ms over %d builds, %.1f programs started per build\n",
                qPrintable(volume->mountPoint()), qPrintable(offered.join(u", ")), volumeMedian, volumeBuilds,
                double(runner->started) / volumeBuilds);
    std::printf("lsblk --json (the inspection's run, through the stand-in): median %.3f ms over %d runs\n",
                lsblkMedian, volumeBuilds);
    bench::printLine("volume menu of a mounted USB volume", bench::milliseconds(volumeMedian),
                     bench::milliseconds(lsblkMedian) + " (lsblk --json)",
                     bench::number(lsblkMedian > 0 ? volumeMedian / lsblkMedian : 0, 2),
                     "median under 150 ms", volumeMedian < 150);
    return 0;
}
