// Opens the settings window on its Synchronization tab with the LAN section over an
// in-memory LAN service with two paired computers, for its reference screenshot in
// docs/screenshots. Not part of the program.
//
//   qb_settings_lan_harness [--language CODE] [--problem N] [--screenshot FILE.png]

#include "app/LanSectionFakes.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/views/SettingsWindow.h"
#include "core/configuration/Settings.h"
#include "core/loc/Loc.h"
#include "core/scheduling/DispatcherDelayScheduler.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimeZone>
#include <QTimer>
#include <cstdio>

// Fills a fake service with a fixed status and fixed peers, builds the settings and LAN view
// models on it, and opens the window over them. Two timers then act inside the event loop: the
// first scrolls the page, the second, set only when a screenshot is asked for, grabs the window
// and ends the program with 0 or 1. The second delay must stay longer than the first, or the
// picture shows the page unscrolled. The service, controller and scheduler are passed as plain
// pointers, so they must outlive their use by the models.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption language(QStringLiteral("language"), QStringLiteral("Interface language."),
                                QStringLiteral("code"), QStringLiteral("en"));
    QCommandLineOption problem(QStringLiteral("problem"), QStringLiteral("The service's problem (0-5)."),
                               QStringLiteral("n"), QStringLiteral("0"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save a screenshot and quit."),
                                  QStringLiteral("file"));
    parser.addOptions({language, problem, screenshot});
    parser.process(app);
    // Set before the models and the window are built, so that texts they fetch while being built
    // are already in this language.
    qb::Loc::instance().setLanguage(parser.value(language));

    auto service = std::make_shared<qb::test::FakeLanService>();
    qb::LanServiceStatus status;
    status.state = qb::LanServiceState::Running;
    // The number is cast straight to the enum, so "3" gives the problem with value 3; text that is
    // not a number becomes 0. The state stays Running either way.
    status.problem = qb::LanProblem(parser.value(problem).toInt());
    service->setStatus(status);
    qb::LanPeerInfo studio;
    // The keys repeat one character each, 'a' here and 'b' below, which keeps the two peers
    // distinct.
    studio.key = QString(64, QLatin1Char('a'));
    studio.name = QStringLiteral("Studio iMac");
    studio.platform = QStringLiteral("macos");
    // Fixed UTC moments keep the data the same on every run and in every time zone.
    studio.pairedAt = QDateTime(QDate(2026, 11, 3), QTime(9, 12), QTimeZone::utc());
    studio.lastSync = QDateTime(QDate(2026, 12, 17), QTime(16, 40), QTimeZone::utc());
    studio.sharePasswords = true;
    qb::LanPeerInfo laptop;
    laptop.key = QString(64, QLatin1Char('b'));
    laptop.name = QStringLiteral("Travel laptop");
    laptop.platform = QStringLiteral("linux");
    laptop.pairedAt = QDateTime(QDate(2026, 12, 1), QTime(18, 5), QTimeZone::utc());
    // Only lastServed is set for this peer, while the other has lastSync and sharePasswords, so
    // the list shows two different combinations.
    laptop.lastServed = QDateTime(QDate(2026, 12, 18), QTime(8, 2), QTimeZone::utc());
    service->setPeers({studio, laptop});

    qb::test::RecordingPeerSyncController controller;
    qb::DispatcherDelayScheduler scheduler;
    auto model = std::make_shared<qb::SettingsViewModel>(qb::Settings::defaults());
    model->setSyncController(&controller);
    auto lan = std::make_shared<qb::LanSyncSectionViewModel>(service.get(), &controller, &scheduler);
    model->setLan(lan);

    QWidget owner;
    owner.resize(900, 720);
    qb::SettingsWindow* window = qb::SettingsWindow::create(&owner, model);
    // Rows count from 0, so this is the eighth entry; the number must follow any change in the
    // order of the tabs.
    window->tabList()->setCurrentRow(7);
    window->resize(860, 720);
    window->show();
    // The LAN section starts below the file buttons: scroll it into view.
    QTimer::singleShot(300, window, [window] {
        // Runs after the window is shown, because the section's position is known only once the
        // layout is done. If the page or the section is not found, the scroll position stays as it
        // is.
        if (auto* page = qobject_cast<QScrollArea*>(window->pages()->currentWidget()))
            if (QWidget* section = window->findChild<QWidget*>(QStringLiteral("LanSection")))
                page->verticalScrollBar()->setValue(section->mapTo(page->widget(), QPoint(0, 0)).y() - 8);
    });
    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        // The file name is captured by copy because this block ends long before the timer fires.
        QTimer::singleShot(900, window, [window, file] {
            // A palette image keeps the reference screenshot small.
            const QImage image = window->grab().toImage().convertToFormat(
                QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
            // For PNG, Qt takes quality 0 as the strongest compression; no pixels are lost by it.
            const bool saved = image.save(file, "PNG", 0);
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
