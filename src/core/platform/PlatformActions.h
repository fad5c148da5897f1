#pragma once

#include "core/CancellationToken.h"
#include "core/platform/AssociatedApplication.h"
#include "core/platform/IProcessRunner.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <memory>
#include <optional>

namespace qb {

enum class SystemOpenResult { Launched = 0, NoApplication = 1, Failed = 2 };

// The application's door to the desktop for single files: open with the default or a
// chosen application, reveal in the file manager, move to the trash, list the
// applications for a file. Every program runs through the process runner with an
// argument list. On macOS these are "open" and the Finder; on freedesktop systems
// xdg-open, the FileManager1 D-Bus service (through gdbus), the freedesktop trash and
// the MIME-application data. No mutable state.
class PlatformActions {
public:
    explicit PlatformActions(std::shared_ptr<IProcessRunner> runner = {});

    SystemOpenResult openWithDefaultApplication(const QString& path, const CancellationToken& token) const;
    bool openWithShell(const QString& path) const;
    bool revealInFileManager(const QString& path) const;
    // Returns once the entry is in the trash; throws FileSystemException (IoError) else.
    void moveToTrash(const QString& path, const CancellationToken& token) const;
    QList<AssociatedApplication> getAssociatedApplications(const QString& path,
                                                           const CancellationToken& token) const;
    bool openWithApplication(const QString& path, const QString& applicationId) const;

    // The loader and plug-in search-path variables that a started document opener must
    // not inherit from us; each is restored from its "_ORIG" copy or removed.
    static const QStringList& childVariables();
    static QMap<QString, QString>
    cleanChildEnvironment(const std::optional<QMap<QString, QString>>& variables = std::nullopt);
    // The Finder script that trashes path, with the path escaped for AppleScript.
    static QString finderTrashScript(const QString& path);
    // A file: URI with every byte but unreserved characters and "/" percent-encoded,
    // so it can sit inside any quoted literal.
    static QString fileUri(const QString& absolutePath);

private:
    std::shared_ptr<IProcessRunner> runner_;
};

} // namespace qb
