#pragma once

#include "core/platform/AssociatedApplication.h"

#include <QList>
#include <QStringList>
#include <optional>

namespace qb {

// The freedesktop answer to "which applications open this file": the MIME type of the
// file and its ancestors, looked up in the mimeapps.list files (defaults, added and
// removed associations, in the order of the XDG configuration and data directories)
// and the mimeinfo.cache of every applications directory. An application is launched
// from its Exec line split into an argument list, never through a shell. Reads the
// XDG environment variables at every call; touches only small text files.
class FreedesktopApplications {
public:
    static QList<AssociatedApplication> forFile(const QString& path);
    static QList<AssociatedApplication> forMimeType(const QString& mimeType);
    // The argument vector that opens path with the application, or nothing when the
    // application is unknown, hidden or its Exec line is malformed.
    static std::optional<QStringList> commandFor(const QString& desktopId, const QString& path);
    // Splits an Exec value (already unescaped as a desktop-file string) by the quoting
    // rules of the desktop-entry format; nothing for an unterminated quote.
    static std::optional<QStringList> splitExec(const QString& exec);
};

} // namespace qb
