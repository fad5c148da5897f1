/*
 * Builds a directory tree of awkward names, links and fixed times, runs programs that print
 * NUL-separated paths, and removes the tree again. Names, contents and file times follow from the
 * group and file indexes alone, so the same arguments give the same tree. create() counts what it
 * makes below the root in entries and notes loop links and FIFOs, so a test can work out what a
 * search should report. Paths stay bytes down to the system calls, because some names are not
 * valid UTF-8.
 */
#include "support/SearchTree.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace qb::test {

namespace {

// Reads errno itself, so pass it a call's result before anything else can change errno.
void check(int rc, const QByteArray& path, const char* what) {
    if (rc != 0)
        throw std::runtime_error(std::string(what) + " failed for " + path.toStdString() + ": " +
                                 std::to_string(errno));
}

void makeFile(const QByteArray& path, const QByteArray& content, qint64 time) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd < 0 ? -1 : 0, path, "open");
    if (!content.isEmpty() && ::write(fd, content.constData(), size_t(content.size())) != content.size())
        check(-1, path, "write");
    ::close(fd);
    // The times come after the write, which would otherwise move the modification time to now.
    const struct timespec times[2] = {{time_t(time), 0}, {time_t(time), 0}};
    check(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), path, "utimensat");
}

void setTime(const QByteArray& path, qint64 time) {
    const struct timespec times[2] = {{time_t(time), 0}, {time_t(time), 0}};
    check(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), path, "utimensat");
}

} // namespace

SearchTree SearchTree::create(const QByteArray& root, int groups, int filesPerGroup, bool directoryLinks) {
    SearchTree tree;
    tree.root = root;
    ::mkdir(root.constData(), 0755);
    QList<QByteArray> directories{root};
    const QByteArray filler(1400, 'x');
    for (int g = 0; g < groups; ++g) {
        // Every tenth group sits one level deeper, below the group before it.
        const QByteArray parent = g % 10 == 9 ? directories.last() : root;
        // The last directory listed is the previous group's leaf, so group 9 becomes
        // g8/.hidden-dir/g9. Groups 0, 7, 14 and so on get two bytes that are not valid UTF-8.
        const QByteArray group = parent + "/g" + QByteArray::number(g) + (g % 7 == 0 ? "\xff\xfe" : "");
        check(::mkdir(group.constData(), 0755), group, "mkdir");
        directories.append(group);
        const QByteArray leaf = group + "/.hidden-dir";
        check(::mkdir(leaf.constData(), 0755), leaf, "mkdir");
        directories.append(leaf);
        // The group and its leaf; the root itself is not counted.
        tree.entries += 2;
        for (int f = 0; f < filesPerGroup; ++f) {
            QByteArray name = "f" + QByteArray::number(f);
            switch (f % 6) {
            case 0:
                name += ".c";
                break;
            case 1:
                name += ".C";
                break;
            case 2:
                name = "." + name + ".c";
                break;
            case 3:
                name += "-caf\xe9.txt"; // Latin-1 byte: not UTF-8
                break;
            case 4:
                name += "-\xc5\xbc\xc3\xb3\xc5\x82w.h";
                break;
            default:
                name += ".dat";
                break;
            }
            const QByteArray target = (f % 5 == 4 ? leaf : group) + "/" + name;
            // Up to 1399 filler bytes, then the needle by f % 9. In group 0, file 0 is just the
            // needle, file 4 has 388 filler bytes and the upper-case form, and file 7 starts with
            // a broken byte sequence that must not match.
            QByteArray content = filler.left((f * 97 + g * 13) % 1400);
            if (f % 9 == 0)
                content += tree.needle;
            else if (f % 9 == 4)
                content += "NEEDLE";
            else if (f % 9 == 7)
                content = "ne\xffx" + content;
            // Spreads files from three hours before baseTime to one second short of three hours
            // after; file 1 of group 0 lands 9823 seconds before it.
            makeFile(target, content, baseTime - 3 * 3600 + (f * 977 + g * 131) % (6 * 3600));
            ++tree.entries;
        }
        const QByteArray fileLink = group + "/link-to-file";
        // File 0 is always named f0.c and placed in the group, so the link resolves when
        // filesPerGroup is at least 1.
        check(::symlink("f0.c", fileLink.constData()), fileLink, "symlink");
        ++tree.entries;
        if (directoryLinks) {
            const QByteArray dirLink = group + "/link-to-dir";
            check(::symlink(".hidden-dir", dirLink.constData()), dirLink, "symlink");
            ++tree.entries;
            if (g % 4 == 0) {
                // From the leaf, ".." is the group, so a walk that follows links comes back to
                // where it was. Two paths are noted, but only one entry exists on disk.
                const QByteArray loop = leaf + "/loop";
                check(::symlink("..", loop.constData()), loop, "symlink");
                tree.loopLinks.append(loop);
                // The same link seen through link-to-dir: a loop again.
                tree.loopLinks.append(dirLink + "/loop");
                ++tree.entries;
            }
        }
        if (g == 3) {
            const QByteArray fifo = group + "/pipe";
            check(::mkfifo(fifo.constData(), 0644), fifo, "mkfifo");
            tree.fifos.append(fifo);
            ++tree.entries;
        }
    }
    // Children changed their directories' times: set them last, deepest first.
    for (auto it = directories.crbegin(); it != directories.crend(); ++it)
        setTime(*it, baseTime - 24 * 3600);
    return tree;
}

QSet<QByteArray> runForPaths(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    // Keeps error messages out of the path list.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    process.waitForFinished(300000);
    if (exitCode)
        *exitCode = process.exitCode();
    QSet<QByteArray> paths;
    for (const QByteArray& part : process.readAllStandardOutput().split('\0'))
        if (!part.isEmpty())
            paths.insert(part);
    return paths;
}

} // namespace qb::test

namespace qb::test {

void SearchTree::remove(const QByteArray& root) {
    // QDir cannot name entries that are not UTF-8: removed through the C library.
    ::nftw(
        root.constData(),
        [](const char* path, const struct stat*, int type, struct FTW*) {
            // FTW_DEPTH reports a directory after its contents, when rmdir can succeed, and
            // FTW_PHYS reports links themselves, so loops are unlinked and not followed.
            if (type == FTW_DP)
                ::rmdir(path);
            else
                ::unlink(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

} // namespace qb::test
