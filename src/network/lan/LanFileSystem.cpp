/*
 * Carries out file operations on a paired computer by sending it requests and reading the answers.
 * The operations meet in execute(), which sends the request, hands the connection to the caller's
 * handler for the replies and turns failures of the wire into FileSystemException. Changes
 * answered by a plain acknowledgement go through mutate(), reads into memory through readBytes(),
 * and writes through writeStream(), fed from a byte array or a local descriptor. Copies run above
 * these: copy() hands the work to the transfer engine, while copyFileTo() moves one file directly
 * or by way of a temporary file.
 */
#include "network/lan/LanFileSystem.h"

#include "core/Exception.h"
#include "core/archives/ArchiveWorkDirectory.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferOptions.h"
#include "network/PosixPath.h"
#include "network/RemoteExceptions.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qb {

namespace {

const QString rootPath = QStringLiteral("/");

QString failedText() {
    return Loc::tr(QStringLiteral("lan.files.failed"));
}

FileSystemException failed(FileSystemExceptionKind kind, const QString& path,
                           std::exception_ptr inner = nullptr) {
    return FileSystemException(kind, path, failedText(), std::move(inner));
}

LanMessage reply(LanConnection& connection, const QString& path, const CancellationToken& token) {
    return LanFilesWire::receive(connection, path, token);
}

// Reads at the descriptor's own offset, so a short file shows as the end of the source.
LanFilesWire::Source descriptorSource(int fd, const QString& path) {
    // The descriptor is borrowed, so its owner has to outlive the returned source. A read
    // interrupted by a signal (EINTR) is repeated, since nothing was transferred; other errors are
    // thrown with the path, and 0 is passed on as the end of the file.
    return [fd, path](char* data, qint64 size) -> qint64 {
        for (;;) {
            const ssize_t got = ::read(fd, data, std::size_t(size));
            if (got >= 0)
                return got;
            if (errno != EINTR)
                LocalErrors::throwErrno(errno, path);
        }
    };
}

} // namespace

// Both halves are rounded down the same way, so the legs meet without a jump. With a total of 101
// bytes the first leg ends at 101 / 2 = 50; the second starts at 0 + 50 - 0 = 50 and ends at 101 +
// 50 - 50 = 101, exactly the total.
ProgressSink<BytesProgress> LanFileSystem::RelayProgress::of(ProgressSink<BytesProgress> inner,
                                                             bool secondHalf) {
    // An empty sink stays empty; a wrapper around it would look usable to the receiver and then
    // call an empty function.
    if (!inner)
        return {};
    return [inner = std::move(inner), secondHalf](const BytesProgress& value) {
        const qint64 half = value.transferred / 2;
        inner(BytesProgress{secondHalf ? value.transferred + value.total / 2 - half : half, value.total});
    };
}

// Drops what the engine reports beyond the two byte counts, and keeps an empty sink empty as
// RelayProgress does.
ProgressSink<TransferProgress> LanFileSystem::CopyProgress::of(ProgressSink<BytesProgress> inner) {
    if (!inner)
        return {};
    return [inner = std::move(inner)](const TransferProgress& value) {
        inner(BytesProgress{value.transferred, value.total});
    };
}

// The key is lowered once here because sameComputer() compares keys as plain strings, where a
// difference in case would make one computer look like two.
LanFileSystem::LanFileSystem(std::shared_ptr<ILanFileRequests> service, const LanPeerInfo& peer)
    : service_(std::move(service)), key_(peer.key.toLower()), name_(peer.name),
      local_(std::make_shared<LocalFileSystem>()) {
    // The member is tested, not the parameter, which has already been moved from.
    if (!service_)
        throw ArgumentNullException(QStringLiteral("service"));
}

LanFileSystem::~LanFileSystem() = default;

// Sends one request and lets the handler read its replies. Callers' handlers capture their result
// variables by reference and read them right after this returns, so fileRequest() has to be
// finished with the handler by then. An exception thrown in a handler passes through the same
// translation below as one from the service.
void LanFileSystem::execute(const QString& path, const QString& operation,
                            std::vector<LanMessage::Field> fields, const ReplyHandler& handler,
                            const CancellationToken& token) {
    // These three fields go into the request whatever the operation; the operation's own fields
    // follow them.
    std::vector<LanMessage::Field> all{{QStringLiteral("file_version"), 1},
                                       {QStringLiteral("operation"), operation},
                                       {QStringLiteral("path"), path}};
    all.insert(all.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
    // Building the message is inside the try as well, so an ArgumentException raised over a field
    // reaches the caller as an IoError for this path.
    try {
        const LanMessage request = LanMessage::create(QStringLiteral("file_request"), all);
        service_->fileRequest(
            key_,
            [&](LanConnection& connection, const CancellationToken& linked) {
                LanFilesWire::send(connection, request, linked);
                handler(connection, linked);
            },
            token);
    } catch (const FileSystemException&) {
        // Passed on unchanged, so that a kind chosen inside a handler survives, such as the
        // IoError for a file too large for memory.
        throw;
    } catch (const OperationCanceled&) {
        // Cancellation keeps its own type; callers could not tell it from a failed operation
        // otherwise.
        throw;
    } catch (const LanSyncException& error) {
        // The code decides kind and text separately. NotPaired gives AccessDenied with the general
        // text, BadRequest gives ConnectionFailed with the version text, and a code in neither
        // group gives ConnectionFailed with the general text.
        const LanError code = error.error();
        const bool denied = code == LanError::NotPaired || code == LanError::NotServing;
        const bool version = code == LanError::UnsupportedVersion || code == LanError::BadRequest;
        throw FileSystemException(
            denied ? FileSystemExceptionKind::AccessDenied : FileSystemExceptionKind::ConnectionFailed, path,
            version ? Loc::tr(QStringLiteral("lan.files.version")) : failedText(), std::current_exception());
    } catch (const LanProtocolException&) {
        throw failed(FileSystemExceptionKind::ConnectionFailed, path, std::current_exception());
    } catch (const IoException&) {
        throw failed(FileSystemExceptionKind::IoError, path, std::current_exception());
    } catch (const std::system_error&) {
        throw failed(FileSystemExceptionKind::IoError, path, std::current_exception());
    } catch (const ArgumentException&) {
        throw failed(FileSystemExceptionKind::IoError, path, std::current_exception());
    }
}

// Runs an operation whose whole answer is "file_done". It returns after the other computer has
// confirmed the change, so a caller may rely on the change having been carried out.
void LanFileSystem::mutate(const QString& path, const QString& operation,
                           std::vector<LanMessage::Field> fields, const CancellationToken& token) {
    execute(
        path, operation, std::move(fields),
        [&](LanConnection& connection, const CancellationToken& linked) {
            expect(reply(connection, path, linked), QStringLiteral("file_done"));
        },
        token);
}

// Reads the message that comes ahead of the data of a "read" and returns the byte count it
// announces. It has to be called exactly once, before the data is received, because it takes that
// message off the connection.
qint64 LanFileSystem::dataLength(LanConnection& connection, const QString& path,
                                 const CancellationToken& token) {
    const LanMessage message = reply(connection, path, token);
    expect(message, QStringLiteral("file_data"));
    return message.integer(QStringLiteral("length"), 0, LanFilesWire::maxLength);
}

// Guards the order of the conversation. It is called from reply handlers, so the
// LanProtocolException leaves execute() as a ConnectionFailed error.
void LanFileSystem::expect(const LanMessage& message, const QString& type) {
    if (message.type() != type)
        throw LanProtocolException(QStringLiteral("Oczekiwano %1, przyszło %2.").arg(type, message.type()));
}

QList<FileEntry> LanFileSystem::list(const QString& path, bool showHidden, const CancellationToken& token) {
    return list(path, showHidden, ProgressSink<qint64>(), token);
}

QList<FileEntry> LanFileSystem::list(const QString& path, bool showHidden,
                                     const ProgressSink<qint64>& counted, const CancellationToken& token) {
    QList<FileEntry> entries;
    execute(
        path, QStringLiteral("list"), {{QStringLiteral("hidden"), showHidden}},
        [&](LanConnection& connection, const CancellationToken& linked) {
            entries = LanFilesWire::receiveListing(connection, path, counted, linked);
        },
        token);
    return entries;
}

// No value means that the other computer answered and has no such entry. A failure to ask is
// thrown, so the two cases stay apart for stat(), exists() and isDirectory(), which build on this.
std::optional<FileEntry> LanFileSystem::tryStat(const QString& path, const CancellationToken& token) {
    std::optional<FileEntry> found;
    execute(
        path, QStringLiteral("stat"), {},
        [&](LanConnection& connection, const CancellationToken& linked) {
            found = LanFilesWire::receiveStat(connection, path, linked);
        },
        token);
    return found;
}

FileEntry LanFileSystem::stat(const QString& path, const CancellationToken& token) {
    std::optional<FileEntry> found = tryStat(path, token);
    // Here a missing entry becomes an error, unlike in tryStat().
    if (!found)
        throw failed(FileSystemExceptionKind::NotFound, path);
    return *found;
}

// False stands for a confirmed absence; a lost connection or refused access throws instead, so it
// cannot be mistaken for a free name.
bool LanFileSystem::exists(const QString& path, const CancellationToken& token) {
    return tryStat(path, token).has_value();
}

bool LanFileSystem::isDirectory(const QString& path, const CancellationToken& token) {
    // One request answers both questions, whether the entry exists and whether it is a directory;
    // a missing entry gives false.
    const std::optional<FileEntry> found = tryStat(path, token);
    return found && found->isDir();
}

void LanFileSystem::createDirectory(const QString& path, const CancellationToken& token) {
    mutate(path, QStringLiteral("mkdir"), {}, token);
}

void LanFileSystem::deletePath(const QString& path, const CancellationToken& token) {
    mutate(path, QStringLiteral("delete"), {}, token);
}

// Both paths are shared paths of the same computer, which does the renaming itself; no file data
// crosses the network.
void LanFileSystem::rename(const QString& sourcePath, const QString& destinationPath,
                           const CancellationToken& token) {
    mutate(sourcePath, QStringLiteral("rename"), {{QStringLiteral("new_path"), destinationPath}}, token);
}

void LanFileSystem::setModifiedTime(const QString& path, const QDateTime& time,
                                    const CancellationToken& token) {
    // The serving side accepts ticks from 1 upwards, so a time without ticks, or with 0, is
    // refused here before a connection is opened.
    const std::optional<qint64> ticks = LanFilesWire::ticksOf(time);
    if (!ticks || *ticks < 1)
        throw ArgumentOutOfRangeException(QStringLiteral("time"), time.toString(Qt::ISODateWithMs),
                                          QStringLiteral("Czas spoza zakresu 0001–9999."));
    mutate(path, QStringLiteral("mtime"), {{QStringLiteral("modified"), *ticks}}, token);
}

// Collects a range of a file in memory. The peer may announce fewer bytes than asked for, as at
// the end of a file, and the result is then shorter than length.
QByteArray LanFileSystem::readBytes(const QString& path, qint64 offset, qint64 length,
                                    const ProgressSink<BytesProgress>& progress,
                                    const CancellationToken& token) {
    QByteArray bytes;
    execute(
        path, QStringLiteral("read"),
        {{QStringLiteral("offset"), offset}, {QStringLiteral("length"), length}},
        [&](LanConnection& connection, const CancellationToken& linked) {
            const qint64 count = dataLength(connection, path, linked);
            // More than was asked for is a peer out of step (or out to make this computer
            // reserve gigabytes for a small range read); nothing of it is read.
            if (count > length)
                throw LanProtocolException(
                    QStringLiteral("Zapowiedziano %1 B, a poproszono o %2 B.").arg(count).arg(length));
            // The check above does not help a whole-file read, which asks for maxLength. This one
            // comes before reserve(), so a file that no byte array can hold fails without memory
            // being claimed for it.
            if (count > maxReadLength)
                throw failed(FileSystemExceptionKind::IoError, path);
            bytes = QByteArray();
            bytes.reserve(count);
            LanFilesWire::receiveData(
                connection, [&](const char* data, qint64 size) { bytes.append(data, size); }, count, path,
                progress, {}, linked);
        },
        token);
    return bytes;
}

QByteArray LanFileSystem::readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                                   const CancellationToken& token) {
    // The length asked for is an upper limit: the serving side cuts it down to what the file
    // holds, so the size need not be known beforehand.
    return readBytes(path, 0, LanFilesWire::maxLength, progress, token);
}

QByteArray LanFileSystem::readFileRange(const QString& path, qint64 offset, qint32 count,
                                        const CancellationToken& token) {
    // An empty range is answered without a request, even if the file does not exist.
    if (count <= 0)
        return {};
    // A negative offset is raised to 0 and the count stays as it is: offset -5 with count 10 reads
    // bytes 0 to 9.
    return readBytes(path, std::max<qint64>(offset, 0), count, {}, token);
}

void LanFileSystem::writeFile(const QString& path, const QByteArray& data,
                              const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    // Position of the next byte to hand out. The source below advances it, so 10 bytes asked for
    // in pieces of 4 go out as 4, 4 and 2, and a further call would return 0.
    qint64 at = 0;
    writeStream(
        path,
        [&](char* out, qint64 size) {
            const qint64 count = std::min(size, data.size() - at);
            std::memcpy(out, data.constData() + at, std::size_t(count));
            at += count;
            return count;
        },
        data.size(), progress, token);
}

// Sends a file in three steps: wait for "file_ready", stream the data, wait for "file_done". The
// serving side reads the connection in the same order, so no step can be moved or left out.
void LanFileSystem::writeStream(const QString& path, const LanFilesWire::Source& source, qint64 length,
                                const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    execute(
        path, QStringLiteral("write"), {{QStringLiteral("length"), length}},
        [&](LanConnection& connection, const CancellationToken& linked) {
            // Waiting here lets a refusal, such as for a path that may not be written, arrive
            // before any data is sent.
            expect(reply(connection, path, linked), QStringLiteral("file_ready"));
            LanFilesWire::sendData(connection, source, length, progress, {}, linked);
            // The serving side sends this after its atomic write has completed; until then the
            // bytes sent do not count as a written file.
            expect(reply(connection, path, linked), QStringLiteral("file_done"));
        },
        token);
}

// Streams the remote file into a local one without holding it in memory. The local write runs
// inside the reply handler, because the data has to be taken from the connection while it is open.
void LanFileSystem::downloadToLocalFile(const QString& path, const QString& localPath,
                                        const ProgressSink<BytesProgress>& progress,
                                        const CancellationToken& token) {
    execute(
        path, QStringLiteral("read"),
        {{QStringLiteral("offset"), qint64(0)}, {QStringLiteral("length"), LanFilesWire::maxLength}},
        [&](LanConnection& connection, const CancellationToken& linked) {
            // Read before the local write begins, so a missing or refused remote file fails
            // without touching the local destination.
            const qint64 count = dataLength(connection, path, linked);
            local_->writeAtomically(localPath,
                                    LocalFileSystem::DescriptorWriter(
                                        [&](int fd, const QString& temporaryPath, const LocalOutputOptions&,
                                            const CancellationToken& inner) {
                                            LanFilesWire::receiveData(
                                                connection,
                                                [&](const char* data, qint64 size) {
                                                    // Errors name the temporary file, which is what the
                                                    // descriptor refers to at this point.
                                                    LocalFileIo::writeAll(fd, data, size, temporaryPath);
                                                },
                                                count, path, progress, {}, inner);
                                        }),
                                    linked);
        },
        token);
}

// Opens the local file first and streams it through writeStream(). Opening happens outside
// execute(), so its errors are translated here and carry the local path, while later errors of the
// request carry the remote one.
void LanFileSystem::uploadLocalFile(const QString& localPath, const QString& path,
                                    const ProgressSink<BytesProgress>& progress,
                                    const CancellationToken& token) {
    qint64 length = 0;
    LocalFileIo::Descriptor file;
    try {
        file = LocalFileIo::openRegularForReading(localPath, &length);
    } catch (const std::system_error& error) {
        // Two kinds come out of this block: EACCES and EPERM give AccessDenied, the rest IoError.
        // A missing local file is therefore an IoError for localPath and not a NotFound, which
        // would read as a statement about the remote path.
        const bool denied = error.code().value() == EACCES || error.code().value() == EPERM;
        throw FileSystemException(
            denied ? FileSystemExceptionKind::AccessDenied : FileSystemExceptionKind::IoError, localPath,
            LocalErrors::wrap(error, localPath).message(), std::current_exception());
    } catch (const FileSystemException& error) {
        // The same narrowing to two kinds for errors that already are FileSystemExceptions; the
        // message is kept.
        throw FileSystemException(error.kind() == FileSystemExceptionKind::AccessDenied
                                      ? FileSystemExceptionKind::AccessDenied
                                      : FileSystemExceptionKind::IoError,
                                  localPath, error.message(), std::current_exception());
    }
    // The descriptor is lent to the source and stays owned by this function, so it is open until
    // writeStream() has returned.
    writeStream(path, descriptorSource(file.get(), localPath), length, progress, token);
}

void LanFileSystem::copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                         const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                         const CancellationToken& token) {
    if (!destination)
        throw ArgumentNullException(QStringLiteral("destination"));
    // The engine wants a shared_ptr. An instance not owned by one has nothing to lock, so it gets
    // a pointer that shares no ownership and deletes nothing; it is valid for this call, during
    // which the object exists.
    std::shared_ptr<IFileSystem> self = weak_from_this().lock();
    if (!self)
        self = std::shared_ptr<IFileSystem>(std::shared_ptr<IFileSystem>(), this);
    // The destination is replaced without a question, it gets no modification time from the
    // source, and missing parent directories are not created.
    TransferOptions options;
    options.strategy = CopyConflictStrategy::OverwriteAll;
    options.preserveModifiedTime = false;
    options.ensureDestinationParents = false;
    options.log = service_->transferLog();
    const CopyExecutionResult result =
        TransferExecutor::copy(self, sourcePath, destination, destinationPath, options,
                               CopyProgress::of(progress), std::nullopt, token);
    // The engine lists files that failed in its result, so without this check a partly failed copy
    // would return like a complete one.
    if (!result.failedFiles.isEmpty())
        throw failed(FileSystemExceptionKind::IoError, sourcePath);
}

// Copies one file to the target. A local target is written straight from the network; otherwise
// the file is downloaded to a temporary one and copied on from there, each leg reporting half of
// the progress.
void LanFileSystem::copyFileTo(const QString& sourcePath, IFileSystem& target, const QString& targetPath,
                               const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    if (target.capabilities().local) {
        downloadToLocalFile(sourcePath, targetPath, progress, token);
        return;
    }
    // A private folder (0700, this user's) of the per-user temporary directory holds the
    // first leg's file, so nobody else can read it or plant a link in its place.
    const QString folder = ArchiveWorkDirectory::create(QString::fromLatin1(temporaryPrefix));
    const QString temporary =
        LocalFileIo::childPath(folder, ArchiveWorkDirectory::newName(QString::fromLatin1(temporaryPrefix)));
    // Kept until the folder has been removed, so that a failed or cancelled copy cleans up just as
    // a successful one does.
    std::exception_ptr failure;
    try {
        downloadToLocalFile(sourcePath, temporary, RelayProgress::of(progress, false), token);
        // Wraps the reference without taking ownership, as copy() does for itself; the target
        // belongs to the caller and must not be deleted when this pointer goes.
        const std::shared_ptr<IFileSystem> targetPtr(std::shared_ptr<IFileSystem>(), &target);
        local_->copy(temporary, targetPtr, targetPath, RelayProgress::of(progress, true), token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed off the caller's thread as any local work, and waited for before the result.
    QtConcurrent::run(BlockingWorkPool::instance(), [folder] {
        ArchiveWorkDirectory::remove(folder);
    }).waitForFinished();
    if (failure)
        std::rethrow_exception(failure);
}

// Gives the other file system if it reaches the same paired computer, else null. Keys decide and
// not names, since two computers may carry the same name.
const LanFileSystem* LanFileSystem::sameComputer(const IFileSystem& other) const {
    const auto* lan = dynamic_cast<const LanFileSystem*>(&other);
    return lan && lan->key_ == key_ ? lan : nullptr;
}

// Asks the other computer whether copying the source onto the target would be a problem. Paths on
// two different computers cannot overlap, so that case is answered without a request.
std::optional<TransferTargetProblem> LanFileSystem::findTargetProblem(const QString& sourcePath,
                                                                      IFileSystem& target,
                                                                      const QString& targetPath,
                                                                      const CancellationToken& token) {
    if (!sameComputer(target))
        return std::nullopt;
    std::optional<TransferTargetProblem> problem;
    execute(
        sourcePath, QStringLiteral("guard"), {{QStringLiteral("new_path"), targetPath}},
        [&](LanConnection& connection, const CancellationToken& linked) {
            const LanMessage message = reply(connection, sourcePath, linked);
            expect(message, QStringLiteral("file_guard"));
            // -1 stands for no problem; 0 and 1 are values of TransferTargetProblem, so this
            // range, the enum and the server's answer have to change together.
            const qint64 value = message.integer(QStringLiteral("problem"), -1, 1);
            if (value >= 0)
                problem = TransferTargetProblem(value);
        },
        token);
    return problem;
}

// Unlike findTargetProblem(), this asks even when the target is elsewhere, because the link still
// has to be judged against the directories already entered.
FileSystemLinkCheck LanFileSystem::checkLink(const QString& linkPath, IFileSystem& target,
                                             const QString& targetPath, const QStringList& entered,
                                             const CancellationToken& token) {
    FileSystemLinkCheck check;
    // A path on another computer means nothing to this one, so the target goes along just when
    // both sides are the same computer.
    const QString newPath = sameComputer(target) ? targetPath : QStringLiteral("");
    execute(
        linkPath, QStringLiteral("guard_link"),
        {{QStringLiteral("new_path"), newPath}, {QStringLiteral("expanded"), entered}},
        [&](LanConnection& connection, const CancellationToken& linked) {
            const LanMessage message = reply(connection, linkPath, linked);
            expect(message, QStringLiteral("file_link_guard"));
            check.refused = message.boolean(QStringLiteral("refused"));
            const QString position = message.fileText(QStringLiteral("position"));
            check.position = position.isEmpty() ? std::nullopt : std::optional<QString>(position);
        },
        token);
    return check;
}

// Trailing slashes are cut first, so "/root/a/" is treated as "/root/a" and not as its own child.
// An empty result becomes "/", which makes "/" its own parent.
QString LanFileSystem::parent(const QString& path) const {
    QString trimmed = path;
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString up = PosixPath::dirName(trimmed);
    return up.isEmpty() ? rootPath : up;
}

QString LanFileSystem::join(const QString& basePath, const QStringList& names) const {
    return PosixPath::normalize(PosixPath::join(basePath, names));
}

// On a computer named Studio, "/root/a" is shown as "Studio:/root/a".
QString LanFileSystem::displayPath(const QString& path) const {
    return name_ + QLatin1Char(':') + path;
}

// Undoes displayPath(). Text without this computer's exact prefix, in the same case, comes back
// unchanged and so may be a plain shared path.
QString LanFileSystem::parseDisplayPath(const QString& text) const {
    const QString prefix = name_ + QLatin1Char(':');
    return text.startsWith(prefix, Qt::CaseSensitive) ? text.mid(prefix.size()) : text;
}

bool LanFileSystem::matchesConnection(const IRemoteFileSystem& other) const {
    return sameComputer(other) != nullptr;
}

} // namespace qb
