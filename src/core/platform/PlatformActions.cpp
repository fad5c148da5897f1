/*
 * Turns each desktop action into a call on the process runner or on the freedesktop helpers, with
 * the platform chosen at compile time. Openers are started with an environment from
 * cleanChildEnvironment, which undoes our own loader and plug-in settings. Failures come back as a
 * false, an enum value or an empty list, except in moveToTrash, which throws. Null paths throw in
 * the methods that test for them, before anything is started, and cancellation is passed on rather
 * than reported as failure.
 */
#include "core/platform/PlatformActions.h"

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalPath.h"
#include "core/platform/FreedesktopApplications.h"
#include "core/platform/FreedesktopTrash.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/platform/TerminalLauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <chrono>

namespace qb {

namespace {

using namespace std::chrono_literals;

// A relative path is resolved against the process's current directory. The result begins with "/",
// so a file named "-x" cannot reach xdg-open as an option.
QString absolute(const QString& path) {
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QDir::current().absoluteFilePath(path);
}

#ifdef Q_OS_MACOS
// A relative path that begins with "-" would reach the opener as an option.
QString asPathArgument(const QString& path) {
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
}

// Looked for in the standard error of "open"; one match is enough to tell a missing application
// from other failures.
const char* const kNoApplicationMarkers[] = {"kLSApplicationNotFoundErr", "-10814",
                                             "No application knows how to open"};
#endif

} // namespace

PlatformActions::PlatformActions(std::shared_ptr<IProcessRunner> runner)
    : runner_(SystemProcessRunner::orDefault(std::move(runner))) {}

// Built once on first use, so the returned reference stays valid for later callers.
// cleanChildEnvironment handles just these names; a variable missing here reaches the child
// unchanged.
const QStringList& PlatformActions::childVariables() {
    static const QStringList names{
        QStringLiteral("DYLD_LIBRARY_PATH"),
        QStringLiteral("DYLD_FRAMEWORK_PATH"),
        QStringLiteral("DYLD_FALLBACK_LIBRARY_PATH"),
        QStringLiteral("DYLD_FALLBACK_FRAMEWORK_PATH"),
        QStringLiteral("DYLD_INSERT_LIBRARIES"),
        QStringLiteral("LD_LIBRARY_PATH"),
        QStringLiteral("LD_PRELOAD"),
        QStringLiteral("QT_PLUGIN_PATH"),
        QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"),
        QStringLiteral("QML_IMPORT_PATH"),
        QStringLiteral("QML2_IMPORT_PATH"),
        QStringLiteral("PYTHONHOME"),
        QStringLiteral("PYTHONPATH"),
    };
    return names;
}

QMap<QString, QString>
PlatformActions::cleanChildEnvironment(const std::optional<QMap<QString, QString>>& variables) {
    QMap<QString, QString> result;
    // No map means a copy of our own environment; a given map is used as it is, so an empty one
    // stays empty.
    if (variables) {
        result = *variables;
    } else {
        const QProcessEnvironment current = QProcessEnvironment::systemEnvironment();
        for (const QString& key : current.keys())
            result.insert(key, current.value(key));
    }
    // take() also drops the "_ORIG" entry, so the child sees neither our value nor the saved
    // copy's name. With LD_LIBRARY_PATH=/app/lib and LD_LIBRARY_PATH_ORIG=/usr/lib the child gets
    // LD_LIBRARY_PATH=/usr/lib alone. An empty saved value counts as none, and the variable is
    // removed.
    for (const QString& name : childVariables()) {
        const QString saved = result.take(name + QStringLiteral("_ORIG"));
        if (!saved.isEmpty())
            result.insert(name, saved);
        else
            result.remove(name);
    }
    return result;
}

QString PlatformActions::finderTrashScript(const QString& path) {
    return QStringLiteral("tell application \"Finder\" to delete POSIX file \"") +
           TerminalLauncher::escapeAppleScript(path) + QLatin1Char('"');
}

QString PlatformActions::fileUri(const QString& absolutePath) {
    return QStringLiteral("file://") +
           QString::fromLatin1(LocalPath::encode(absolutePath).toPercentEncoding(QByteArrayLiteral("/")));
}

// On macOS the call waits for "open" to end and judges its exit code and error text. Elsewhere the
// opener is started and not awaited, so Launched means only that xdg-open could be started, not
// that a document appeared.
SystemOpenResult PlatformActions::openWithDefaultApplication(const QString& path,
                                                             const CancellationToken& token) const {
    if (path.isEmpty())
        return SystemOpenResult::Failed;
    try {
#ifdef Q_OS_MACOS
        const auto result = runner_->run(ProcessRequest{QStringLiteral("/usr/bin/open"),
                                                        {asPathArgument(path)},
                                                        cleanChildEnvironment(),
                                                        std::nullopt},
                                         token);
        if (result.exitCode == 0 && !result.timedOut)
            return SystemOpenResult::Launched;
        for (const char* marker : kNoApplicationMarkers) {
            if (result.standardError.contains(QLatin1String(marker)))
                return SystemOpenResult::NoApplication;
        }
        return SystemOpenResult::Failed;
#else
        // start() takes no token, so this is the one point where a cancellation is noticed on this
        // branch.
        token.throwIfCancelled();
        // Searched for beforehand so that a system without xdg-open answers NoApplication instead
        // of a general Failed.
        const auto opener = TerminalLauncher::findInPath(QStringLiteral("xdg-open"));
        if (!opener)
            return SystemOpenResult::NoApplication;
        runner_->start(ProcessRequest{*opener, {absolute(path)}, cleanChildEnvironment(), std::nullopt});
        return SystemOpenResult::Launched;
#endif
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        return SystemOpenResult::Failed;
    }
}

// True means that the runner took the path without throwing; whether a handler opened it is not
// known here.
bool PlatformActions::openWithShell(const QString& path) const {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    try {
        runner_->startWithShell(path);
        return true;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

bool PlatformActions::revealInFileManager(const QString& path) const {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    try {
#ifdef Q_OS_MACOS
        runner_->start(ProcessRequest{QStringLiteral("open"),
                                      {QStringLiteral("-R"), asPathArgument(path)},
                                      cleanChildEnvironment(),
                                      std::nullopt});
        return true;
#else
        const QString target = absolute(path);
        // The file manager's own service selects the entry; only its absence sends us
        // to the plain parent directory.
        ProcessResult shown{-1, {}, {}, false};
        // Only a failure to start gdbus is swallowed here, leaving the exit code at -1 so that the
        // parent directory is tried. Any other exception goes to the outer handlers and ends the
        // attempt.
        try {
            // The URI stands in single quotes inside the array text that gdbus parses. fileUri
            // writes an apostrophe as %27, so a file name cannot close the quotes early.
            shown = runner_->run(
                ProcessRequest{QStringLiteral("gdbus"),
                               {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                QStringLiteral("org.freedesktop.FileManager1"),
                                QStringLiteral("--object-path"),
                                QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("--method"),
                                QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                                QStringLiteral("['%1']").arg(fileUri(target)), QStringLiteral("")},
                               cleanChildEnvironment(),
                               5s},
                {});
        } catch (const ProcessStartException&) {
            // No gdbus: the parent directory is all we can show.
        }
        // A non-zero exit or a run over five seconds also falls through to the parent directory.
        if (shown.exitCode == 0 && !shown.timedOut)
            return true;
        // For "/home/u/a.txt" this opens "/home/u", without selecting the entry.
        const QString parent = QFileInfo(target).absolutePath();
        runner_->start(
            ProcessRequest{QStringLiteral("xdg-open"), {parent}, cleanChildEnvironment(), std::nullopt});
        return true;
#endif
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Failures leave as exceptions, because the caller must not take an entry for trashed when it is
// still in place. Outside macOS the token is tested only once, before the move begins.
void PlatformActions::moveToTrash(const QString& path, const CancellationToken& token) const {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    token.throwIfCancelled();
#ifdef Q_OS_MACOS
    const auto result = runner_->run(
        ProcessRequest{
            QStringLiteral("osascript"), {QStringLiteral("-e"), finderTrashScript(path)}, std::nullopt, 10s},
        token);
    // Tested before the exit code: a timed-out run also carries -1 and would otherwise be reported
    // as an ordinary osascript failure.
    if (result.timedOut)
        throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                  QStringLiteral("Przekroczono czas oczekiwania na przeniesienie do kosza"));
    if (result.exitCode != 0) {
        const QString message = result.standardError.trimmed();
        throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                  message.isEmpty() ? QStringLiteral("osascript zwrócił kod ") +
                                                          QString::number(result.exitCode)
                                                    : message);
    }
#else
    FreedesktopTrash::moveToTrash(absolute(path));
#endif
}

// A failed lookup gives an empty list, the same answer as no applications and the fixed answer on
// macOS. The token is tested outside the try, since the handler there would swallow the
// cancellation.
QList<AssociatedApplication>
PlatformActions::getAssociatedApplications(const QString& path, const CancellationToken& token) const {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    token.throwIfCancelled();
    try {
#ifdef Q_OS_MACOS
        return {};
#else
        return FreedesktopApplications::forFile(path);
#endif
    } catch (const std::exception&) {
        return {};
    }
}

bool PlatformActions::openWithApplication(const QString& path, const QString& applicationId) const {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    if (applicationId.isNull())
        throw ArgumentNullException(QStringLiteral("applicationId"));
    try {
#ifdef Q_OS_MACOS
        runner_->start(ProcessRequest{QStringLiteral("open"),
                                      {QStringLiteral("-b"), applicationId, asPathArgument(path)},
                                      cleanChildEnvironment(),
                                      std::nullopt});
        return true;
#else
        // The command is a program followed by its arguments, so {"viewer", "-n", "/a.png"} starts
        // "viewer" with the other two. No command for this application gives false; a command that
        // is present must hold at least the program, as first() needs an element.
        const auto command = FreedesktopApplications::commandFor(applicationId, path);
        if (!command)
            return false;
        runner_->start(
            ProcessRequest{command->first(), command->mid(1), cleanChildEnvironment(), std::nullopt});
        return true;
#endif
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace qb
