// Shows the changed-files column header above a few rows, sorted by one column, for
// looking at the header drawing by eye and for its reference screenshot in
// docs/screenshots. Not part of the program.
//
//   qb_table_header_harness [--language CODE] [--sort COLUMN] [--descending]
//                           [--screenshot FILE.png]

#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/views/TableHeaderControl.h"
#include "core/loc/Loc.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

// Lays out a header control and rows of plain labels that take their widths and alignment from the
// same columns view model, so header and cells line up. The width and the sort are set on the
// model first, because the labels read it only once, while they are built. With a screenshot
// option, a timer grabs the window after the event loop has started and the exit code tells
// whether the file was saved; otherwise the window stays open.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption language(QStringLiteral("language"), QStringLiteral("Interface language."),
                                QStringLiteral("code"), QStringLiteral("en"));
    QCommandLineOption sort(QStringLiteral("sort"), QStringLiteral("Column to sort by."),
                            QStringLiteral("column"), QStringLiteral("2"));
    QCommandLineOption descending(QStringLiteral("descending"), QStringLiteral("Sort descending."));
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save a screenshot and quit."),
                                  QStringLiteral("file"));
    parser.addOptions({language, sort, descending, screenshot});
    parser.process(app);

    qb::Loc::instance().setLanguage(parser.value(language));
    qb::SearchChangesColumnsViewModel columns;
    columns.setWidth(1, 260);
    // Only the model gets the sort; the rows below keep the order in which they are written. A
    // column that is not a number becomes 0.
    columns.applySort(parser.value(sort).toInt(), parser.isSet(descending));

    // Declared after columns, so the window and its header are destroyed before the model they
    // point to.
    QWidget window;
    window.setWindowTitle(QStringLiteral("TableHeaderControl"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* header = new qb::TableHeaderControl(&window);
    header->setColumns(&columns);
    layout->addWidget(header);
    // Sizes and times are ready-made text, so the picture does not depend on the clock or the
    // locale.
    const char* rows[][4] = {{"report.txt", "docs/2026/report.txt", "12 KB", "2026-12-17 11:02"},
                             {"main.cpp", "src/main.cpp", "3 KB", "2026-12-17 10:41"},
                             {"notes-with-a-rather-long-name.md", "notes/notes-with-a-rather-long-name.md",
                              "918 B", "2026-12-17 09:15"}};
    for (const auto& row : rows) {
        auto* line = new QWidget(&window);
        auto* cells = new QHBoxLayout(line);
        // Without margins or spacing, each cell starts exactly at the sum of the widths before it.
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(0);
        for (int i = 0; i < 4; ++i) {
            auto* cell = new QLabel(QString::fromUtf8(row[i]), line);
            // Copies the width as it is now, so a later change of the column does not move the
            // cells.
            cell->setFixedWidth(int(columns.column(i)->width()));
            // These margins lie inside the fixed width and do not push the next cell aside.
            cell->setContentsMargins(4, 2, 4, 2);
            if (columns.column(i)->isRightAligned())
                cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cells->addWidget(cell);
        }
        // Takes up the spare width, so the cells stay packed at the left.
        cells->addStretch();
        layout->addWidget(line);
    }
    layout->addStretch();
    // The 16 is the layout's left and right margin of 8 each: columns of 700 in total give a
    // window of 716.
    window.resize(int(columns.totalWidth()) + 16, 120);
    window.show();

    if (parser.isSet(screenshot)) {
        // The wait lets the window be laid out and painted first. The captured locals of main are
        // alive because exec has not returned.
        QTimer::singleShot(500, &app, [&] {
            const bool saved = window.grab().save(parser.value(screenshot));
            std::fprintf(stderr, "%s\n", saved ? "saved" : "not saved");
            app.exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
