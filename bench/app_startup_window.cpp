// Start-up of a main window: from building the process-wide objects (settings store,
// window controller) to the first paint of the window with both panels listing the
// home directory. Each repetition opens and closes a fresh window in one process; the
// median is the figure to read (goal: under 400 ms).

#include "app/WindowController.h"
#include "network/credentials/CredentialStores.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "core/configuration/SettingsStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <chrono>

namespace {

// Notes the first paint of a widget.
class PaintProbe : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

bool listed(const qb::FilePanelViewModel* panel) { return !panel->path().isEmpty() && !panel->isLoading(); }

void BM_StartupToFirstPaintedWindow(benchmark::State& state) {
    QTemporaryDir config;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        qb::SettingsStore store(config.path());
        qb::WindowController controller(&store, qb::CredentialStores::createDefault());
        qb::MainWindow* window = controller.createWindow();
        window->show();
        qb::MainWindowViewModel* vm = window->viewModel();
        PaintProbe probe;
        bool waitingForPaint = false;
        while (timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!waitingForPaint && listed(vm->leftPanel()) && listed(vm->rightPanel())) {
                // The listing is in; the next paint of the list shows it.
                waitingForPaint = true;
                QWidget* list = window->leftPanelView()->visibleList();
                list->installEventFilter(&probe);
                list->update();
            }
            if (waitingForPaint && probe.painted)
                break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!probe.painted)
            state.SkipWithError("the window did not show both listings within 10 s");
        window->close();
        QCoreApplication::processEvents();
    }
}

BENCHMARK(BM_StartupToFirstPaintedWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
