/*
 * Finds the syntax definition that serves a file name. load() first seeds the user folder with the
 * application's definitions that it lacks, then reads the .json files there in path order and
 * keeps the first one that lists the name's extension. Problems with a folder or a single
 * definition become lines in the result, so that one bad file does not hide the others;
 * cancellation and unexpected exceptions leave load(). The system calls work on paths encoded by
 * LocalPath, and their failures become exceptions through fail().
 */
#include "core/syntax/SyntaxCatalog.h"

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"

#include <QStringDecoder>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

[[noreturn]] void fail(int error, const QString& path) {
    throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
}

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Closes the descriptor on every way out, exceptions included. Copying is barred because two
// owners would close the same number twice. A failed open may be stored; the caller checks get()
// for a negative value.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Follows links, so a link to a folder counts as one. A path that cannot be examined counts as no
// folder.
bool isDirectory(const QString& path) {
    struct stat status {};
    return ::stat(LocalPath::encode(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Does not follow links, so a dangling link counts as existing and seedFile() leaves it alone.
bool pathExists(const QString& path) {
    struct stat status {};
    return ::lstat(LocalPath::encode(path).constData(), &status) == 0;
}

// Makes each prefix in turn: for /a/b first /a, then /a/b. Starting at 1 keeps the leading slash
// from producing an empty path.
void createFolders(const QString& path) {
    const QByteArray encoded = LocalPath::encode(path);
    for (qsizetype i = 1; i <= encoded.size(); ++i) {
        if (i != encoded.size() && encoded[i] != '/')
            continue;
        const QByteArray part = encoded.left(i);
        if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST)
            fail(errno, LocalPath::decode(part));
    }
    // EEXIST above is also reported when a plain file has the name, so only this check shows that
    // a folder is there.
    if (!isDirectory(path))
        fail(ENOTDIR, path);
}

// The regular files directly in a folder (links to files included), by name.
QStringList filesIn(const QString& folder) {
    DIR* dir = ::opendir(LocalPath::encode(folder).constData());
    if (!dir)
        fail(errno, folder);
    QStringList names;
    // readdir() returns null both at the end and on failure, and only errno tells them apart, so
    // it must be zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = LocalPath::decode(entry->d_name, qsizetype(strlen(entry->d_name)));
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        struct stat status {};
        // Entries that cannot be examined, such as dangling links, are left out without an error.
        // The names come in the folder's own order; both callers sort.
        if (::stat(LocalPath::encode(joinPath(folder, name)).constData(), &status) == 0 &&
            S_ISREG(status.st_mode))
            names.append(name);
        // A stat() that failed above has set errno, which would look like a readdir() failure at
        // the end of the folder.
        errno = 0;
    }
    // Saved before closedir(), which may change errno, and thrown only after the folder is closed.
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        fail(error, folder);
    return names;
}

// An empty result has two meanings, and tooLarge separates them: false for an empty file, true for
// one over the limit. A file of exactly limit bytes is read.
QByteArray readWhole(const QString& path, qint64 limit, bool& tooLarge) {
    Descriptor fd(::open(LocalPath::encode(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail(errno, path);
    struct stat status {};
    // Asks the open descriptor rather than the path, so the size belongs to the file being read
    // even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0)
        fail(errno, path);
    tooLarge = status.st_size > limit;
    if (tooLarge)
        return {};
    QByteArray bytes;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(errno, path);
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // A file that grew after the size check is held to the same limit.
        if (bytes.size() > limit) {
            tooLarge = true;
            return {};
        }
    }
    return bytes;
}

// write() may take only part of the bytes, so the loop goes on from where it stopped. An
// interrupted call is repeated.
void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            fail(errno, path);
        done += put;
    }
}

// Copies one application file beside its target under a name of its own, then moves
// it to the target without ever replacing a file: another process seeding the same
// folder at the same time, or the user, keeps whatever reached the name first.
void seedFile(const QString& source, const QString& userFolder, const QString& name) {
    const QString target = joinPath(userFolder, name);
    // Only saves work in the usual case. The target may still appear after this check, which the
    // move below allows for.
    if (pathExists(target))
        return;
    bool tooLarge = false;
    // No file size exceeds this limit, so tooLarge stays false and is not looked at.
    const QByteArray content = readWhole(source, std::numeric_limits<qint64>::max(), tooLarge);
    // Lies in the same folder, so the move stays within one file system. The .tmp ending keeps
    // load() from taking a leftover for a definition.
    const QString temporary = joinPath(
        userFolder, QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp"));
    const QByteArray temporaryBytes = LocalPath::encode(temporary);
    const QByteArray targetBytes = LocalPath::encode(target);
    struct Cleanup {
        const QByteArray& path;
        ~Cleanup() { ::unlink(path.constData()); }
    };
    {
        // O_EXCL makes the open fail if the name is taken, so what is written and later removed is
        // a file created here.
        Descriptor fd(
            ::open(temporaryBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            fail(errno, temporary);
        // Set up only after the open succeeded. It removes the temporary name on every exit; after
        // a successful rename that name is gone and the unlink has no effect.
        Cleanup cleanup{temporaryBytes};
        writeAll(fd.get(), content, temporary);
        // Brings the content to disk before the final name appears, so that a crash does not leave
        // a truncated definition under it.
        if (::fsync(fd.get()) != 0)
            fail(errno, temporary);
        if (::renameat2(AT_FDCWD, temporaryBytes.constData(), AT_FDCWD, targetBytes.constData(),
                        RENAME_NOREPLACE) == 0)
            return;
        const int error = errno;
        // Something else reached the name first, which counts as done.
        if (error == EEXIST)
            return;
        // These three are taken as a rename that does not know the flag; other errors are real.
        // After the link below, the file has two names and the cleanup removes the temporary one.
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
            fail(error, target);
        // The file system cannot rename without replacing: a hard link never replaces.
        if (::link(temporaryBytes.constData(), targetBytes.constData()) != 0 && errno != EEXIST)
            fail(errno, target);
    }
}

void seed(const QString& applicationFolder, const QString& userFolder, const CancellationToken& token) {
    createFolders(userFolder);
    // An absent application folder is no error; the user folder has been created by then and is
    // used as it is.
    if (!isDirectory(applicationFolder))
        return;
    QStringList names = filesIn(applicationFolder);
    names.sort();
    for (const QString& name : names) {
        // The size check leaves out a file named just .json. Of the other files only README.md is
        // copied.
        const bool definition = name.endsWith(QLatin1String(".json")) && name.size() > 5;
        if (!definition && name != QLatin1String("README.md"))
            continue;
        // Asked between files, so cancelling leaves the files copied so far complete.
        token.throwIfCancelled();
        seedFile(joinPath(applicationFolder, name), userFolder, name);
    }
}

// A byte order mark decides the encoding and is cut off, three bytes for UTF-8 and two for UTF-16.
// Without one the bytes are read as UTF-8, where malformed sequences become replacement characters
// instead of an error.
QString decodeDefinition(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                            : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        return decoder.decode(bytes.mid(2));
    }
    return QString::fromUtf8(bytes);
}

// The extension as the catalog compares it: from the last dot of the last name on.
QString extensionOf(const QString& fileName) {
    const qsizetype separator =
        std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    // The result keeps its dot: src/a.tar.gz gives .gz and .bashrc gives .bashrc. For a.b/readme
    // the dot lies before the separator, so there is no extension, and neither is there for a name
    // ending in a dot.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= separator || dot == fileName.size() - 1)
        return {};
    return fileName.mid(dot);
}

// Folds A to Z only, by adding 32, so the result does not depend on the locale and accented
// letters must match exactly.
bool equalsIgnoringAsciiCase(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= 'A' && x <= 'Z')
            x = char16_t(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char16_t(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// Separates what load() records against a file from what it lets through. Cancellation is ruled
// out first, so it does not count as a bad definition even if its class also matched the list.
bool SyntaxCatalog::isDefinitionError(const std::exception& error) {
    if (dynamic_cast<const OperationCanceled*>(&error))
        return false;
    return dynamic_cast<const FileSystemException*>(&error) ||
           dynamic_cast<const JsonSyntaxException*>(&error) || dynamic_cast<const FormatException*>(&error) ||
           dynamic_cast<const ArgumentException*>(&error) ||
           dynamic_cast<const InvalidOperationException*>(&error) ||
           dynamic_cast<const KeyNotFoundException*>(&error) ||
           dynamic_cast<const InvalidDataException*>(&error) ||
           dynamic_cast<const RegexMatchTimeoutException*>(&error);
}

SyntaxCatalogResult SyntaxCatalog::load(const QString& applicationFolder, const QString& userFolder,
                                        const QString& fileName, const CancellationToken& token) {
    SyntaxCatalogResult result;
    result.directory = userFolder;
    QString folder = userFolder;
    try {
        seed(applicationFolder, userFolder, token);
    } catch (const FileSystemException& error) {
        result.errors.append(userFolder + QStringLiteral(": ") + error.message());
        // seed() stops at its first failure, so the user folder may lack some files; it is still
        // preferred if it exists. result.directory keeps naming the user folder even when the
        // application folder is read.
        folder = isDirectory(userFolder) ? userFolder : applicationFolder;
    }

    QStringList paths;
    try {
        for (const QString& name : filesIn(folder)) {
            if (name.endsWith(QLatin1String(".json")))
                paths.append(joinPath(folder, name));
        }
    } catch (const FileSystemException& error) {
        result.errors.append(folder + QStringLiteral(": ") + error.message());
        // Without a listing there is nothing to parse, so the result carries only the errors.
        return result;
    }
    // The order decides which definition wins when several list the same extension. Cutting to
    // maxFiles after the sort keeps the same files on each run, whatever order the folder lists
    // them in.
    std::sort(paths.begin(), paths.end());
    if (paths.size() > maxFiles)
        paths.resize(maxFiles);

    const QString extension = extensionOf(fileName);
    for (const QString& path : paths) {
        token.throwIfCancelled();
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        try {
            bool tooLarge = false;
            const QByteArray bytes = readWhole(path, maxFileSize, tooLarge);
            // Caught by the handler below like a parse error, so an oversized file costs one error
            // line and the loop goes on.
            if (tooLarge)
                throw FormatException(QStringLiteral("Syntax definition exceeds 256 KiB."));
            auto definition = SyntaxDefinition::parse(decodeDefinition(bytes));
            // Files after the first match are still parsed, so that their errors are reported too.
            // With no extension nothing is chosen and the loop only collects errors.
            if (!result.definition && !extension.isEmpty()) {
                const bool serves =
                    std::any_of(definition->extensions().begin(), definition->extensions().end(),
                                [&](const QString& e) { return equalsIgnoringAsciiCase(e, extension); });
                if (serves)
                    result.definition = std::move(definition);
            }
        } catch (const OperationCanceled&) {
            throw;
        } catch (const Exception& error) {
            if (!isDefinitionError(error))
                throw;
            result.errors.append(name + QStringLiteral(": ") + error.message());
        }
    }
    return result;
}

} // namespace qb
