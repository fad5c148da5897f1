// Shows one file panel on a directory, for looking at the panel drawing by eye and for
// the reference screenshots in docs/screenshots. Not part of the program.
//
//   qb_panel_view_harness DIRECTORY [--icons] [--dark] [--icon-size NAME]
//                         [--size WIDTHxHEIGHT] [--screenshot FILE.png]

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/panels/PanelIconSizes.h"
#include "core/scheduling/DispatcherDelayScheduler.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

namespace {

// Wires a left-side panel view model over the local file system to a view and drives both from one
// coroutine. The palettes feed the application before any widget exists, then the command line
// options are put into the model and the window size. After the window is shown, main starts the
// navigation and enters the event loop. The coroutine waits for the listing and either ends the
// program with code 1, leaves the window open, or prepares the marks and takes the picture after a
// delay. The tasks and callbacks refer to locals of main, so these must stay alive until the loop
// ends.
QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x20, 0x20, 0x20);
    const QColor text(0xF0, 0xF0, 0xF0);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1B, 0x1B, 0x1B));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x2D, 0x2D, 0x2D));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x4C, 0xC2, 0xFF));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
    return palette;
}

// Starts from the standard palette of the current style, so it must run after setStyle; three
// roles are then fixed and the others stay as the style gives them.
QPalette lightPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xD7));
    return palette;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Style and font are fixed here so that pictures do not follow the desktop's own settings.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("directory"), QStringLiteral("Directory to show"));
    const QCommandLineOption icons(QStringLiteral("icons"));
    const QCommandLineOption dark(QStringLiteral("dark"));
    const QCommandLineOption iconSize(QStringLiteral("icon-size"), {}, QStringLiteral("name"));
    const QCommandLineOption size(QStringLiteral("size"), {}, QStringLiteral("WIDTHxHEIGHT"),
                                  QStringLiteral("640x420"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), {}, QStringLiteral("file"));
    parser.addOptions({icons, dark, iconSize, size, screenshot});
    parser.process(app);
    // showHelp ends the process with code 2 and does not return, so the later calls to first()
    // have an element to read.
    if (parser.positionalArguments().isEmpty()) {
        parser.showHelp(2);
    }
    QApplication::setPalette(parser.isSet(dark) ? darkPalette() : lightPalette());

    auto fileSystem = std::make_shared<qb::LocalFileSystem>();
    qb::FilePanelViewModel viewModel(
        qb::PanelSide::Left, fileSystem, [] {}, std::make_shared<qb::DispatcherDelayScheduler>());
    viewModel.setIsActive(true);
    if (parser.isSet(icons)) {
        viewModel.setViewMode(qb::PanelViewMode::Icons);
    }
    if (parser.isSet(iconSize)) {
        viewModel.setIconSize(qb::PanelIconSizes::normalize(parser.value(iconSize)));
    }

    qb::FilePanelView view(&viewModel);
    // "800x600" splits into "800" and "600". QStringList::value gives an empty string for a
    // missing part, where indexing would go out of range.
    const QStringList dimensions = parser.value(size).split(QLatin1Char('x'));
    view.resize(dimensions.value(0).toInt(), dimensions.value(1).toInt());
    // Owns the tasks of navigations started from the view until main returns, so that a task is
    // not destroyed when the slot that received it ends.
    QList<qb::FilePanelView::NavigationTask> running;
    QObject::connect(&view, &qb::FilePanelView::pathSubmitted,
                     [&running](qb::FilePanelView::NavigationTask task) { running.append(std::move(task)); });
    view.show();

    // Stays empty without --screenshot, which the coroutine takes as the sign to leave the window
    // open.
    const QString target = parser.value(screenshot);
    // The closure lives until the event loop ends, so its captures outlive the task.
    auto afterNavigation = [&](qb::Task<bool> navigating) -> qb::Task<void> {
        const bool loaded = co_await std::move(navigating);
        if (!loaded) {
            std::fprintf(stderr, "cannot list %s\n", qPrintable(parser.positionalArguments().first()));
            QApplication::exit(1);
            co_return;
        }
        if (target.isEmpty()) {
            co_return;
        }
        // A cursor, a small selection and a filter-free list, so the picture shows the marks.
        viewModel.setCursor(std::min<int>(3, int(viewModel.rows().size()) - 1), true);
        // These rows lie apart from the cursor, which is at row 3 or at the last row of a shorter
        // list: with two rows, min(3, 1) gives row 1.
        viewModel.setRowSelected(5, true);
        viewModel.setRowSelected(6, true);
        view.list()->setFocus();
        // Thumbnails arrive from worker threads; give them a moment before the picture.
        QTimer::singleShot(1500, &view, [&] {
            // The coroutine has already finished when this runs, so it may use only view and
            // target, which belong to main. The result of the save becomes the exit code.
            const bool saved = view.grab().save(target, "PNG");
            QApplication::exit(saved ? 0 : 1);
        });
    };
    // Kept in a named local so that the task stays owned while exec runs.
    auto navigation = afterNavigation(viewModel.navigateToAsync(parser.positionalArguments().first()));
    return QApplication::exec();
}
