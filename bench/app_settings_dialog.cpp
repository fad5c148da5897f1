// Opening the settings dialog over 500 installed font families, offscreen: the model,
// the eight pages and the first painted frame, as one opening; the median of 20 openings.
// The peer is a plain Qt dialog of the same shape built without the view model: a header
// list, eight scrolling pages with the same number of labelled fields and check boxes,
// and a drop-down list of the same 500 families, painted once.
#include "app/viewmodels/SettingsViewModel.h"
#include "app/views/SettingsWindow.h"
#include "core/configuration/Settings.h"

#include "BenchLine.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace qb;

namespace {

constexpr int familyCount = 500;
constexpr int openings = 20;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_app_settings_dialog";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return app;
}

QStringList families() {
    QStringList names;
    for (int i = 0; i < familyCount; ++i)
        names.append(QStringLiteral("Family %1 Sans").arg(i * 7919 % 100003));
    return names;
}

void paintOnce(QWidget* window) {
    QImage frame(window->size(), QImage::Format_ARGB32_Premultiplied);
    window->render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
}

void openSettingsDialog(benchmark::State& state) {
    application();
    QWidget owner;
    owner.resize(1280, 800);
    const Settings settings = Settings::defaults();
    const QStringList names = families();
    for (auto _ : state) {
        auto model = std::make_shared<SettingsViewModel>(settings, names);
        SettingsWindow* window = SettingsWindow::create(&owner, model);
        window->show();
        paintOnce(window);
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
}

// Fields per page as the settings dialog has them: drop-down lists, numeric fields, check boxes.
void openPlainDialog(benchmark::State& state) {
    application();
    QWidget owner;
    owner.resize(1280, 800);
    const QStringList names = families();
    const int pageFields[8][3] = {{3, 1, 1}, {6, 2, 3}, {3, 0, 3}, {1, 0, 2},
                                  {1, 4, 5}, {0, 0, 2}, {0, 0, 2}, {0, 0, 9}};
    for (auto _ : state) {
        auto* dialog = new QDialog(&owner);
        dialog->resize(860, 620);
        auto* layout = new QHBoxLayout(dialog);
        auto* headers = new QListWidget(dialog);
        auto* pages = new QStackedWidget(dialog);
        layout->addWidget(headers);
        layout->addWidget(pages, 1);
        for (const auto& fields : pageFields) {
            headers->addItem(QStringLiteral("Page"));
            auto* scroll = new QScrollArea(pages);
            auto* content = new QWidget(scroll);
            auto* form = new QVBoxLayout(content);
            for (int i = 0; i < fields[0]; ++i) {
                form->addWidget(new QLabel(QStringLiteral("Choice:"), content));
                auto* box = new QComboBox(content);
                box->addItems(i == 0 ? names : QStringList{QStringLiteral("One"), QStringLiteral("Two")});
                form->addWidget(box);
            }
            for (int i = 0; i < fields[1]; ++i) {
                form->addWidget(new QLabel(QStringLiteral("Number:"), content));
                form->addWidget(new QComboBox(content));
            }
            for (int i = 0; i < fields[2]; ++i)
                form->addWidget(new QCheckBox(QStringLiteral("A switch with a caption"), content));
            scroll->setWidget(content);
            scroll->setWidgetResizable(true);
            pages->addWidget(scroll);
        }
        dialog->show();
        paintOnce(dialog);
        state.PauseTiming();
        delete dialog;
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(openSettingsDialog)
    ->Iterations(1)
    ->Repetitions(openings)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(openPlainDialog)
    ->Iterations(1)
    ->Repetitions(openings)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return qb::bench::runWithGoals(
        argc, argv,
        {{"openSettingsDialog/iterations:1/repeats:20", "settings dialog opening, 500 font families", 250,
          "openPlainDialog/iterations:1/repeats:20", "plain Qt dialog"}});
}
