#include "core/sync/SyncFiles.h"

#include "core/Exception.h"
#include "core/configuration/SettingsFiles.h"

#include <QFileInfo>
#include <QUuid>

namespace qb {

void SyncFiles::writeAtomically(const QString& path, const QByteArray& bytes, bool flush) {
    if (path.isEmpty())
        throw ArgumentException(QStringLiteral("path"), QStringLiteral("The path must not be empty."));
    const QFileInfo info(path);
    QString directory = info.absolutePath();
    if (directory.isEmpty())
        directory = QStringLiteral(".");
    const QString temporary = directory + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                              QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp");
    try {
        SettingsFiles::writeOwnerOnly(temporary, bytes, flush);
        SettingsFiles::rename(temporary, info.absoluteFilePath());
    } catch (...) {
        SettingsFiles::removeQuietly(temporary);
        throw;
    }
    if (flush)
        SettingsFiles::syncDirectory(directory);
}

} // namespace qb
