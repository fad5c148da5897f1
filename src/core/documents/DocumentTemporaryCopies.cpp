/*
 * Builds and removes scratch copies under the system temporary directory. A path is made first,
 * together with its private folder; the file is then created at that path in a separate call, and
 * removal takes away both file and folder. No state is kept between calls, so the path is all a
 * caller has to hold on to.
 */
#include "core/documents/DocumentTemporaryCopies.h"

#include "core/archives/ArchiveWorkDirectory.h"
#include "core/documents/PrivateFolder.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qb {

QString DocumentTemporaryCopies::rootPath() {
    return LocalFileIo::childPath(LocalFileIo::childPath(QDir::tempPath(), QStringLiteral("QuillBarrow")),
                                  QStringLiteral("documents"));
}

QString DocumentTemporaryCopies::createPath(const QString& fileName) {
    const QString program = LocalFileIo::childPath(QDir::tempPath(), QStringLiteral("QuillBarrow"));
    PrivateFolder::ensure(program);
    const QString documents = LocalFileIo::childPath(program, QStringLiteral("documents"));
    PrivateFolder::ensure(documents);
    const QString folder = LocalFileIo::childPath(documents, ArchiveWorkDirectory::newName(QString()));
    ArchiveWorkDirectory::createPrivate(folder);
    QString name = fileName;
    // A NUL would cut the path short in the system call and a slash would add a folder level:
    // "a/b" becomes "a_b".
    name.replace(QChar(0), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty())
        name = QStringLiteral("file");
    return LocalFileIo::childPath(folder, name);
}

int DocumentTemporaryCopies::createFile(const QString& path) {
    // O_EXCL makes an existing file an error instead of reusing it. The caller owns the returned
    // descriptor and has to close it.
    const int fd = ::open(LocalPath::encode(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
    return fd;
}

void DocumentTemporaryCopies::remove(const QString& path) {
    if (path.isEmpty())
        return;
    ::unlink(LocalPath::encode(path).constData());
    // The file goes first because rmdir takes only empty folders. A path with no slash, or only a
    // leading one, has no folder to remove.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        ::rmdir(LocalPath::encode(path.left(slash)).constData());
}

} // namespace qb
