/*
 * Answers the file requests of a paired computer from the local disk. A request runs from the
 * permission check through the translation of its shared path into a local one to the operation,
 * whose replies go back over the same connection. Permission is looked up again during listings
 * and transfers, so switching sharing off takes effect in the middle of them. Errors are gathered
 * in one place and sent as a message or, once file data has been announced, as a marked frame in
 * the data stream. The form of an error therefore depends on how far the request has come.
 */
#include "network/lan/LanFilesServer.h"

#include "core/Exception.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferTargetGuard.h"
#include "network/PosixPath.h"
#include "network/RemoteExceptions.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFilesWire.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanWire.h"
#include "network/lan/LanWriteBehind.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace qb {

namespace {

const QString rootPath = QStringLiteral("/");

FileSystemException refused(const QString& path, const QString& message) {
    return FileSystemException(FileSystemExceptionKind::AccessDenied, path, message);
}

// A name read back from the disk that is not valid UTF-8 holds surrogate escapes, which
// no message can carry.
bool isWireName(const QString& name) {
    for (const QChar c : name) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            return false;
    }
    return true;
}

// An entry with no directory of its own on the disk, used for "/" and for the roots listed in it;
// fields not set here keep their defaults.
FileEntry virtualDirectory(const QString& name, const QString& path) {
    FileEntry entry;
    entry.name = name;
    entry.path = path;
    entry.fileType = FileType::Directory;
    return entry;
}

} // namespace

// One request from permission check to last reply. It keeps references to the options, connection
// and message, so it must not outlive the call that made it; LanFilesServer::serve() uses it as a
// temporary.
class LanFilesServer::Request {
public:
    Request(const Options& options, const std::shared_ptr<LanConnection>& connection,
            const LanMessage& message, const CancellationToken& stop)
        : options_(options), connection_(*connection), message_(message), stop_(stop) {}

    // Runs the request and turns the failures caught here into an error reply, so the peer learns
    // of them instead of waiting.
    void serve() {
        try {
            authorize();
            const CancellationToken sharingToken =
                options_.sharingToken ? options_.sharingToken() : CancellationToken();
            // Cancelled by the server's stop or by the end of sharing, whichever comes first. The
            // source is a member so that it lives as long as the operation using its token.
            linked_ = CancellationSource::createLinked({stop_, sharingToken});
            run(linked_.token());
        } catch (const FileSystemException& failure) {
            fail(failure.kind());
        } catch (const std::system_error& failure) {
            fail(LocalErrors::kindOf(failure));
        } catch (const IoException&) {
            fail(FileSystemExceptionKind::IoError);
        } catch (const LanProtocolException&) {
            fail(FileSystemExceptionKind::IoError);
        } catch (const ArgumentException&) {
            fail(FileSystemExceptionKind::IoError);
        } catch (const OperationCanceled&) {
            // Either token may have caused this. For the server's stop fail() sends nothing, so
            // the AccessDenied reaches the peer when sharing has ended.
            fail(FileSystemExceptionKind::AccessDenied);
        }
    }

private:
    bool sharing() const { return options_.sharing(); }

    // Looks up both conditions afresh at each call, so a computer whose pairing is removed during
    // a transfer is refused as well.
    void authorize() const {
        if (!sharing() || !options_.peers->find(connection_.peerKey()))
            throw refused(rootPath, QStringLiteral("Udostępnianie plików wyłączone."));
    }

    // Between frames: a switch of sharing ends the transfer here, where the connection
    // can still carry the error frame.
    void authorizeChunk(const CancellationToken& token) const {
        authorize();
        token.throwIfCancelled();
    }

    void reply(const LanMessage& message, const CancellationToken& token) {
        LanFilesWire::send(connection_, message, token);
    }

    void run(const CancellationToken& token) {
        // Checked before the other fields are read, since another version could give them another
        // meaning.
        const qint64 version = message_.integer(QStringLiteral("file_version"), 1, INT_MAX);
        if (version != 1)
            throw LanProtocolException(QStringLiteral("Nieobsługiwana wersja protokołu plików."));
        const QString operation = message_.token(QStringLiteral("operation"), 16);
        const QString path = message_.fileText(QStringLiteral("path"));
        // Taken once, so both paths of a rename or guard are resolved against the same list of
        // roots.
        const QList<LanFileRoot> roots = options_.roots ? options_.roots() : QList<LanFileRoot>();

        // "/" is no local directory here but the list of roots, so "stat" and "list" are answered
        // without the disk. Another operation on "/" goes on to resolve(), which refuses it for
        // its empty part.
        if (path == rootPath && operation == QLatin1String("stat")) {
            reply(LanFilesWire::entry(virtualDirectory(rootPath, rootPath)), token);
            return;
        }
        if (path == rootPath && operation == QLatin1String("list")) {
            for (const LanFileRoot& root : roots) {
                authorize();
                reply(LanFilesWire::entry(virtualDirectory(root.name, rootPath + root.id)), token);
            }
            done(connection_, token);
            return;
        }
        static const QStringList mutatingOperations{QStringLiteral("write"), QStringLiteral("delete"),
                                                    QStringLiteral("rename"), QStringLiteral("mkdir"),
                                                    QStringLiteral("mtime")};
        // For the operations that change something, resolve() also refuses a root itself: "/root"
        // cannot be deleted, "/root/a" can.
        const QString local = resolve(path, roots, mutatingOperations.contains(operation));
        LocalFileSystem& files = *options_.files;
        if (operation == QLatin1String("list")) {
            list(path, local, token);
        } else if (operation == QLatin1String("stat")) {
            const std::optional<FileEntry> found = files.tryStat(local, token);
            if (!found) {
                // A missing entry is a proper answer to "stat", not an error.
                reply(LanMessage::create(QStringLiteral("file_missing"), {}), token);
                return;
            }
            FileEntry entry = *found;
            // The entry goes out under the shared path that was asked for, not under the local one
            // found on the disk.
            entry.path = path;
            // One slash means a root, such as "/root"; its name comes from the root list, as in
            // the listing of "/", and not from the local directory.
            if (path.count(QLatin1Char('/')) == 1)
                entry.name = rootOf(path, roots).name;
            reply(LanFilesWire::entry(entry), token);
        } else if (operation == QLatin1String("read")) {
            read(path, local, token);
        } else if (operation == QLatin1String("write")) {
            write(path, local, token);
        } else if (operation == QLatin1String("delete")) {
            files.deletePath(local, token);
            done(connection_, token);
        } else if (operation == QLatin1String("mkdir")) {
            files.createDirectory(local, token);
            done(connection_, token);
        } else if (operation == QLatin1String("rename")) {
            // The new path is resolved as a change too, so an entry cannot be renamed onto a root.
            const QString target = resolve(message_.fileText(QStringLiteral("new_path")), roots, true);
            files.rename(local, target, token);
            done(connection_, token);
        } else if (operation == QLatin1String("mtime")) {
            const qint64 ticks = message_.integer(QStringLiteral("modified"), 1, LanFilesWire::maxTicks);
            files.setModifiedTime(local, LanFilesWire::timeOf(ticks).toUTC(), token);
            done(connection_, token);
        } else if (operation == QLatin1String("guard")) {
            // Nothing is written by a guard, so a root is allowed as the target.
            const QString target = resolve(message_.fileText(QStringLiteral("new_path")), roots, false);
            const std::optional<TransferTargetProblem> problem =
                TransferExecutor::findLocalTargetProblem(local, target, token);
            reply(LanMessage::create(QStringLiteral("file_guard"),
                                     {{QStringLiteral("problem"), problem ? int(*problem) : -1}}),
                  token);
        } else if (operation == QLatin1String("guard_link")) {
            const QString newPath = message_.fileText(QStringLiteral("new_path"));
            // An empty new path means that the target is not on this computer; the link is then
            // checked without one.
            const std::optional<QString> target =
                newPath.isEmpty() ? std::nullopt : std::optional<QString>(resolve(newPath, roots, false));
            const QStringList expanded = message_.fileTexts(QStringLiteral("expanded"));
            TransferTargetGuard guard(true);
            const FileSystemLinkCheck check = guard.inspectLocalLink(local, target, expanded, token);
            reply(LanMessage::create(
                      QStringLiteral("file_link_guard"),
                      {{QStringLiteral("refused"), check.refused},
                       {QStringLiteral("position"), check.position.value_or(QStringLiteral(""))}}),
                  token);
        } else {
            throw LanProtocolException(QStringLiteral("Nieznana operacja na plikach."));
        }
    }

    // Finds the root for a path of one part, "/root" giving the id "root". The reference points
    // into the given list and is valid as long as that list is.
    static const LanFileRoot& rootOf(const QString& path, const QList<LanFileRoot>& roots) {
        const QString id = path.mid(1);
        for (const LanFileRoot& root : roots) {
            if (root.id == id)
                return root;
        }
        throw refused(path, QStringLiteral("Nieznany albo chroniony korzeń."));
    }

    void list(const QString& path, const QString& local, const CancellationToken& token) {
        const bool hidden = message_.boolean(QStringLiteral("hidden"));
        // The directory is read completely before the first entry is sent, so if reading fails,
        // the error is the first thing the peer receives.
        const QList<FileEntry> entries = options_.files->list(local, hidden, token);
        int skipped = 0;
        for (const FileEntry& found : entries) {
            authorize();
            // Leaving out a single name keeps the rest of the directory usable; the number left
            // out goes to the log below.
            if (!isWireName(found.name)) {
                ++skipped;
                continue;
            }
            FileEntry entry = found;
            entry.path = PosixPath::join(path, {found.name});
            reply(LanFilesWire::entry(entry), token);
        }
        if (skipped > 0 && options_.log) {
            options_.log->write(
                QStringLiteral("file server: %1 entries with names that are not UTF-8 left out "
                               "of a listing for %2")
                    .arg(skipped)
                    .arg(LanWire::shortForm(connection_.peerKey())),
                QStringLiteral("lan"));
        }
        // Marks the end of the listing; an empty directory is answered by this message alone.
        done(connection_, token);
    }

    void read(const QString& path, const QString& local, const CancellationToken& token) {
        // Directories and special files are refused by their type before an attempt is made to
        // open them.
        const FileEntry entry = options_.files->stat(local, token);
        if (entry.isDir() || entry.fileType == FileType::Other)
            throw refused(path, QStringLiteral("Nie jest zwykłym plikiem."));
        qint64 fileLength = 0;
        LocalFileIo::Descriptor file = LocalFileIo::openRegularForReading(local, &fileLength);
        const qint64 offset = message_.integer(QStringLiteral("offset"), 0, LanFilesWire::maxLength);
        const qint64 length = message_.integer(QStringLiteral("length"), 0, LanFilesWire::maxLength);
        // In a file of 100 bytes, offset 90 with length 50 leaves 10 available, so 10 are sent.
        // Offset 120 gives -20 and so a count of 0, which is an empty answer and not an error.
        const qint64 available = fileLength - offset;
        const qint64 count = available > 0 ? std::min(length, available) : 0;
        reply(LanMessage::create(QStringLiteral("file_data"), {{QStringLiteral("length"), count}}), token);
        // Set once the announcement is out. From here the peer expects data frames, so fail() has
        // to change the form of its reply.
        dataStarted_ = true;
        qint64 position = offset;
        const int fd = file.get();
        const auto source = [&](char* data, qint64 size) -> qint64 {
            for (;;) {
                // Reads at a position kept here. A short read advances it by what was received, so
                // the next call continues without a gap.
                const ssize_t got = ::pread(fd, data, std::size_t(size), off_t(position));
                if (got >= 0) {
                    position += got;
                    return got;
                }
                if (errno != EINTR)
                    LocalErrors::throwErrno(errno, local);
            }
        };
        // The frames themselves go under the server's stop alone: a switch of sharing is
        // seen between them, so the stream still ends with an error frame.
        LanFilesWire::sendData(
            connection_, source, count, {}, [&] { authorizeChunk(token); }, stop_);
        file.close(local);
    }

    void write(const QString& path, const QString& local, const CancellationToken& token) {
        const qint64 length = message_.integer(QStringLiteral("length"), 0, LanFilesWire::maxLength);
        options_.files->writeAtomically(
            local,
            LocalFileSystem::DescriptorWriter([&](int fd, const QString& temporaryPath,
                                                  const LocalOutputOptions&, const CancellationToken& inner) {
                // Sent from inside the writer, when the temporary file is already open. If that
                // could not be created, the peer gets the error in place of "file_ready" and sends
                // no data.
                reply(LanMessage::create(QStringLiteral("file_ready"), {}), inner);
                // The disk takes each chunk while the next ones arrive.
                LanWriteBehind disk(fd, temporaryPath);
                LanFilesWire::receiveFrames(
                    connection_, [&disk](QByteArray frame) { disk.write(std::move(frame), 1); }, length, path,
                    {}, [&] { authorizeChunk(inner); }, stop_);
                // Has to come before the writer returns, because writeAtomically() goes on to
                // complete the file and chunks could still be waiting.
                disk.finish();
                // Last look at the permission: sharing switched off after the final frame still
                // stops the file from being put in place.
                authorize();
            }),
            token);
        // Comes after writeAtomically() has returned, so the peer hears of success once the file
        // is in place.
        done(connection_, token);
    }

    // Reports a failure to the peer, along with whether sharing is now off. A server that is
    // stopping sends nothing. If the error itself cannot be sent because the connection failed or
    // the stop came, that is dropped, as there is no other way to reach the peer.
    void fail(FileSystemExceptionKind kind) {
        if (stop_.isCancellationRequested())
            return;
        try {
            const LanMessage message = LanFilesWire::error(kind, !sharing());
            if (!dataStarted_) {
                LanFilesWire::send(connection_, message, stop_);
            } else {
                // Inside the data stream the marker byte in front tells the error from file
                // content: a message of 40 bytes becomes a frame of 41.
                QByteArray frame(1, LanFilesWire::errorMarker);
                frame += message.rawView();
                connection_.send(frame, LanFilesWire::frameLimit(), stop_);
            }
        } catch (const LanSyncException&) {
        } catch (const OperationCanceled&) {
        }
    }

    const Options& options_;
    LanConnection& connection_;
    const LanMessage& message_;
    const CancellationToken stop_;
    CancellationSource linked_;
    // Stays false during a "write", where the data flows the other way and this side still answers
    // with plain messages.
    bool dataStarted_ = false;
};

// These three are required. Roots, sharing token and log may be left empty: there are then no
// roots to serve, sharing is checked by polling alone, and skipped names go unlogged.
LanFilesServer::LanFilesServer(Options options) : options_(std::move(options)) {
    if (!options_.sharing)
        throw ArgumentNullException(QStringLiteral("sharing"));
    if (!options_.peers)
        throw ArgumentNullException(QStringLiteral("peers"));
    if (!options_.files)
        throw ArgumentNullException(QStringLiteral("files"));
}

void LanFilesServer::serve(const std::shared_ptr<LanConnection>& connection, const LanMessage& request,
                           const CancellationToken& token) {
    if (!connection)
        throw ArgumentNullException(QStringLiteral("connection"));
    Request(options_, connection, request, token).serve();
}

// Translates a shared path into a local one, or throws AccessDenied. With the root "root" at "/",
// "/root/a/b" splits into "", "root", "a" and "b" and becomes "/a/b".
QString LanFilesServer::resolve(const QString& path, const QList<LanFileRoot>& roots, bool mutating) {
    const QString invalid = QStringLiteral("Nieprawidłowa ścieżka.");
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)) || path.contains(QLatin1Char('\\')))
        throw refused(path, invalid);
    const QStringList parts = path.split(QLatin1Char('/'));
    // Starts at 1 because the part before the leading slash is empty by nature. An empty part
    // elsewhere is refused, so "/", "/root/" and "/root//a" fail; after this loop parts[1] exists
    // and is not empty.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts[i].isEmpty() || parts[i] == QLatin1String(".") || parts[i] == QLatin1String(".."))
            throw refused(path, invalid);
    }
    const LanFileRoot* root = nullptr;
    for (const LanFileRoot& candidate : roots) {
        if (candidate.id == parts[1]) {
            root = &candidate;
            break;
        }
    }
    // Two parts are a root and nothing below it. A protected root and an unknown one give the same
    // answer.
    if (!root || (mutating && parts.size() == 2))
        throw refused(path, QStringLiteral("Nieznany albo chroniony korzeń."));
    QString local = root->localPath;
    for (qsizetype i = 2; i < parts.size(); ++i)
        local = LocalFileIo::childPath(local, parts[i]);
    return local;
}

void LanFilesServer::done(LanConnection& connection, const CancellationToken& token) {
    LanFilesWire::send(connection, LanMessage::create(QStringLiteral("file_done"), {}), token);
}

} // namespace qb
