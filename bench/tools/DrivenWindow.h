#pragma once

// What the drivers that time a whole main window share: a fresh configuration whose
// panels both start in one folder, and the cursor put on an entry of the left panel.

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace qb::bench {

// Runs the event loop until done holds; false after the time-out.
inline bool until(const std::function<bool()>& done, int milliseconds = 60000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// settings.toml in config: English, a 1280 x 800 window, both panels in folder; the
// program is pointed at config. False when the file cannot be written.
inline bool writeStartSettings(const QTemporaryDir& config, const QString& folder) {
    QFile settings(config.filePath(QStringLiteral("settings.toml")));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write(QStringLiteral("[general]\nlanguage = \"en\"\n"
                                  "[window]\nwidth = 1280\nheight = 800\nx = 0\ny = 0\n"
                                  "[panels]\nleft_path = \"%1\"\nright_path = \"%1\"\n")
                       .arg(folder)
                       .toUtf8());
    settings.close();
    qputenv("QUILLBARROW_CONFIG_DIR", config.path().toUtf8());
    return true;
}

// The left panel active with its cursor on name and its list focused; false when the
// panel lists no such entry.
inline bool putCursor(MainWindow* window, const QString& name) {
    MainWindowViewModel* vm = window->viewModel();
    FilePanelViewModel* panel = vm->leftPanel();
    vm->setActive(panel);
    for (int row = 0; row < panel->rows().size(); ++row) {
        const auto& entry = panel->rows()[row]->row().entry;
        if (entry && entry->name == name) {
            panel->setCursor(row);
            window->leftPanelView()->visibleList()->setFocus();
            return true;
        }
    }
    return false;
}

} // namespace qb::bench
