/*
 * Ties a temporary folder to the object's lifetime: the constructor creates it, the destructor
 * deletes it, and firstPng reads a result in between. Callers need isValid() first, since a failed
 * creation is not thrown.
 */
#include "core/platform/PosterFolder.h"

#include "core/filesystems/LocalPath.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>

namespace qb {

PosterFolder::PosterFolder()
    : path_(QDir::tempPath() + QStringLiteral("/quillbarrow-klatka-") +
            QUuid::createUuid().toString(QUuid::Id128)) {
    // Owner-only, and never an existing folder someone else prepared.
    valid_ = ::mkdir(LocalPath::encode(path_).constData(), 0700) == 0;
}

PosterFolder::~PosterFolder() {
    // If mkdir failed, the path may belong to someone else, so nothing is deleted.
    if (valid_)
        QDir(path_).removeRecursively();
}

std::optional<QByteArray> PosterFolder::firstPng() const {
    const QStringList names = QDir(path_).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        return std::nullopt;
    QFile file(path_ + QLatin1Char('/') + names.first());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace qb
