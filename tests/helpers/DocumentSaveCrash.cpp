// Saves an edited document and stops hard at a named point of the save, for the crash
// checks of the document tests; or, in a mount namespace of its own, saves onto a small
// tmpfs that cannot hold what the save needs.
//
//   qb_document_save_crash patch|rewrite <file> <step> <index>
//       patch: overwrites the bytes at a quarter, a half and three quarters of the file
//       with 'X', 'Y' and 'Z' (three segments); rewrite: inserts "INSERTED" at the half.
//       Kills itself with SIGKILL when the save reaches step (a number of
//       DocumentSaveJournal::Step) for the index-th time; exits 0 when the save ends.
//   qb_document_save_crash disk-full <folder>
//       Mounts a 16 MiB tmpfs on folder in a new mount namespace and prints, per case,
//       "<case>|<error message>|<same: yes/no>|<left: names>". Exits 77 when it may
//       not make mount namespaces.
//   qb_document_save_crash in-place-full <folder>
//       The same tmpfs, with a file of two names that a longer content does not fit
//       once the save's backup of the old content is made: prints one such line, "in-place".
//
// The journal goes where QUILLBARROW_CONFIG_DIR says.

#include "core/Exception.h"
#include "core/documents/DocumentSaveJournal.h"
#include "core/documents/FileDocumentSession.h"
#include "core/filesystems/LocalFileSystem.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace qb;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

int crash(const QString& mode, const QString& path, int step, int index) {
    int seen = 0;
    DocumentSaveJournal::setStepObserver([&](DocumentSaveJournal::Step reached, int) {
        if (int(reached) == step && seen++ == index)
            ::raise(SIGKILL);
    });
    auto session = FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(), path, nullptr);
    ByteDocument* document = session->document();
    const qint64 length = document->snapshot()->length();
    if (mode == QLatin1String("patch")) {
        document->replace(length / 4, 1, "X", EditGroup::None);
        document->replace(length / 2, 1, "Y", EditGroup::None);
        document->replace(3 * length / 4, 1, "Z", EditGroup::None);
    } else {
        document->replace(length / 2, 0, "INSERTED", EditGroup::None);
    }
    session->save({}, CancellationToken());
    return 0;
}

QString leftovers(const QString& folder, const QStringList& expected) {
    QStringList names;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!expected.contains(name))
            names.append(name);
    }
    return names.join(QLatin1Char(','));
}

void report(const char* name, const QString& error, bool same, const QString& left) {
    std::printf("%s|%s|%s|%s\n", name, error.toUtf8().constData(), same ? "yes" : "no",
                left.toUtf8().constData());
    std::fflush(stdout);
}

int diskFull(const QString& folder) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=16m,mode=0700") != 0)
        return 77;
    const QString config = folder + QStringLiteral("/config");
    QDir().mkpath(config);
    qputenv("QUILLBARROW_CONFIG_DIR", config.toLocal8Bit());
    const QString journal = config + QStringLiteral("/journal");
    auto fileSystem = std::make_shared<LocalFileSystem>();

    // A rewrite of a file larger than the free space.
    const QString big = folder + QStringLiteral("/big.bin");
    const QByteArray bigBytes = pattern(10 << 20);
    writeAll(big, bigBytes);
    QString error;
    {
        auto session = FileDocumentSession::openLocalFile(fileSystem, big, nullptr);
        session->document()->replace(5, 0, "!", EditGroup::None);
        try {
            session->save({}, CancellationToken());
        } catch (const Exception& failure) {
            error = failure.message();
        }
        report("rewrite", error, readAll(big) == bigBytes && session->document()->isModified(),
               leftovers(folder, {QStringLiteral("config"), QStringLiteral("big.bin")}) + QLatin1Char(';') +
                   leftovers(journal, {}));
    }
    QFile::remove(big);

    // An in-place save whose journal does not fit: 2 MiB overwritten in a 3 MiB file
    // need 4 MiB of journal, with less than that free.
    const QString target = folder + QStringLiteral("/target.bin");
    const QByteArray targetBytes = pattern(3 << 20);
    writeAll(target, targetBytes);
    writeAll(folder + QStringLiteral("/filler.bin"), QByteArray(10 << 20, '\0'));
    error.clear();
    {
        auto session = FileDocumentSession::openLocalFile(fileSystem, target, nullptr);
        session->document()->replace(1024, 2 << 20, QByteArray(2 << 20, 'N'), EditGroup::None);
        try {
            session->save({}, CancellationToken());
        } catch (const Exception& failure) {
            error = failure.message();
        }
        report("patch", error, readAll(target) == targetBytes && session->document()->isModified(),
               leftovers(folder, {QStringLiteral("config"), QStringLiteral("target.bin"),
                                  QStringLiteral("filler.bin")}) +
                   QLatin1Char(';') + leftovers(journal, {}));
    }
    return 0;
}

// A file with a second name is written in place behind a backup of its old content: 2 MiB
// that become 6 MiB with 4 MiB taken by another file, so the sibling (6) and the backup (2)
// fit and the file's growth does not.
int inPlaceFull(const QString& folder) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=16m,mode=0700") != 0)
        return 77;
    const QString linked = folder + QStringLiteral("/linked.bin");
    const QString second = folder + QStringLiteral("/second-name.bin");
    const QByteArray old = pattern(2 << 20);
    writeAll(linked, old);
    if (::link(linked.toLocal8Bit().constData(), second.toLocal8Bit().constData()) != 0)
        return 1;
    writeAll(folder + QStringLiteral("/filler.bin"), QByteArray(4 << 20, '\0'));
    QString error;
    try {
        LocalFileSystem().writeFile(linked, pattern(6 << 20).toUpper(), {}, CancellationToken());
    } catch (const Exception& failure) {
        error = failure.message();
    }
    report("in-place", error, readAll(linked) == old && readAll(second) == old,
           leftovers(folder, {QStringLiteral("linked.bin"), QStringLiteral("second-name.bin"),
                              QStringLiteral("filler.bin")}));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "disk-full")
        return diskFull(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QByteArray(argv[1]) == "in-place-full")
        return inPlaceFull(QString::fromLocal8Bit(argv[2]));
    if (argc != 5)
        return 2;
    try {
        return crash(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                     std::atoi(argv[4]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
