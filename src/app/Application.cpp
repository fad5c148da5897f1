#include "app/Application.h"

#include "app/AppInfo.h"
#include "app/StartupTrace.h"
#include "app/TerminationSignals.h"
#include "app/WindowController.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/WorkerTask.h"
#include "app/views/MainWindow.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/documents/DocumentSaveJournal.h"
#include "core/filesystems/AbandonedTemporaries.h"
#include "core/loc/DisplayName.h"
#include "core/logging/TransferLog.h"
#include "core/platform/SystemLanguages.h"
#include "core/scheduling/ProcessEnd.h"
#include "network/credentials/CredentialStores.h"
#include "network/lan/LanService.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QSessionManager>

#include <cstdlib>

namespace qb {

namespace {

// The exit hook cannot capture; the service it stops lives as long as the process.
std::weak_ptr<ILanService>& lanServiceAtExit() {
    static std::weak_ptr<ILanService> service;
    return service;
}

// The application's own start-up work belongs to it: its end cancels what still waits.
Task<void> recoverInterruptedSavesAsync(Application* owner) {
    auto recovering =
        WorkerTask::run(owner, CancellationToken(), [] { DocumentSaveJournal::recoverAtStart(); });
    co_await std::move(recovering);
}

// The temporaries a process before this one left on a mount that did not answer; on a
// worker, since that mount may still hang.
Task<void> sweepAbandonedTemporariesAsync(Application* owner) {
    auto sweeping = WorkerTask::run(owner, CancellationToken(), [] { AbandonedTemporaries::sweep(); });
    co_await std::move(sweeping);
}

} // namespace

Application::Application(QObject* parent) : QObject(parent), operations_(new OperationHost(this)) {}

Application::~Application() {
    if (qApp)
        qApp->removeEventFilter(this);
    delete windowController_;
    // Whatever still runs now was started after the quit waited: it stops at its next
    // look at its token; what the application itself awaits ends after the windows.
    operations_->beginShutdown();
    tasks_.cancel();
    if (lanService_)
        lanService_->dispose();
    // Workers may still use the store: a closed window's last settings write on its
    // adopted pool, a sync step or a keychain read left on the blocking pool when its
    // window went. The store goes after them; one that outlasts the process's grace
    // keeps the store, and the process ends without it.
    if (!ProcessEnd::waitForWork())
        (void)store_.release();
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    // A quit (the session ending, the system's quit command) waits for running
    // operations: they are cancelled, and the quit comes again once all have ended.
    if (watched == qApp && event->type() == QEvent::Quit && windowController_ &&
        !windowController_->isReadyToQuit()) {
        windowController_->quit();
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void Application::brand() {
    QCoreApplication::setApplicationName(AppInfo::name());
    QCoreApplication::setApplicationVersion(AppInfo::version());
    // The desktop matches windows to the installed entry by this name, and takes its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillbarrow"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillbarrow.svg")));
}

void Application::start() {
    brand();

    // Font fallback included; asked only when a name with a control character shows.
    DisplayName::setPictureCheck([] { return QFontMetrics(QApplication::font()).inFontUcs4(0x240A); });

    store_ = std::make_unique<SettingsStore>(SettingsStore::resolveConfigDirectory());
    AbandonedTemporaries::setListPath(SettingsStore::resolveLocalDirectory() +
                                      QStringLiteral("/abandoned-temporaries"));
    operations_->keep(this, sweepAbandonedTemporariesAsync(this));
    // A document save that a crash interrupted is completed or dropped from its journal
    // before anything opens the file again; it never fails the start.
    operations_->keep(this, recoverInterruptedSavesAsync(this));
    credentials_ = CredentialStores::createDefault();
    LanServiceOptions lanOptions;
    lanOptions.store = std::make_shared<SettingsStore>(store_->configDirectory());
    lanOptions.credentials = credentials_;
    lanOptions.appVersion = AppInfo::version();
    lanOptions.dataDirectory = SettingsStore::resolveLocalDirectory();
    try {
        lanService_ = std::make_shared<LanService>(lanOptions);
    } catch (const Exception& failure) {
        // The windows work without the local network rather than not at all.
        TransferLog::shared().write(QStringLiteral("LAN service unavailable (%1)").arg(failure.typeName()),
                                    QStringLiteral("lan"));
    }

    // Whichever comes first stops the service; disposing twice does nothing.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [service = lanService_] {
        if (service)
            service->dispose();
    });
    lanServiceAtExit() = lanService_;
    std::atexit([] {
        if (auto service = lanServiceAtExit().lock())
            service->dispose();
    });

    windowController_ = new WindowController(store_.get(), credentials_, &SystemLanguages::preferred,
                                             lanService_, operations_);
    qApp->installEventFilter(this);
    // A termination signal ends the program as F10 does.
    auto* terminations = new TerminationSignals(this);
    connect(terminations, &TerminationSignals::received, this, [this](int number, int count) {
        TransferLog::shared().write(QStringLiteral("%1 received (%2 of %3): ending as at F10")
                                        .arg(TerminationSignals::signalName(number))
                                        .arg(count)
                                        .arg(TerminationSignals::endAtOnceAfter),
                                    QStringLiteral("info"));
        windowController_->quit();
    });
    // The session manager saves before it may end the session; the end itself arrives as
    // a quit (or a SIGTERM), which goes through quit() above. Settings are saved here
    // already, since a session may end without asking again.
    connect(
        qApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager&) {
            for (MainWindow* window : windowController_->windows())
                window->saveSettingsNow();
        },
        Qt::DirectConnection);
    MainWindow* first = windowController_->createWindow();
    first->setCheckUpdatesOnOpen(true);
    first->setStartLanOnOpen(true);
    StartupTrace::watch(first);
    first->show();
    // Archives whose changes an abnormal end left in their work folders are offered back.
    first->offerLeftArchives();
#ifdef Q_OS_MACOS
    windowController_->installDockMenu(true);
#endif
}

} // namespace qb
