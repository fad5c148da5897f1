// Proving uploads and writes of SftpFileSystem by SHA-256: computed on the server
// over an exec channel when a checksum program answers, else by reading the file back.

#include "core/filesystems/FileSystemException.h"
#include "network/RemoteExceptions.h"
#include "network/sftp/SftpErrors.h"
#include "network/sftp/SftpFileSystem.h"

#include "network/sftp/SshExceptions.h"
#include "network/sftp/TimeoutScope.h"

#include <QCryptographicHash>

#include <array>

namespace qb {

namespace {

// Each prints the checksum as the first field of its line ("openssl dgst -r" in the
// coreutils layout), so that a file name that looks like a checksum is never read as one.
const std::array<const char*, 3> checksumCommands = {"sha256sum", "shasum -a 256", "openssl dgst -sha256 -r"};

bool isLowerHex64(const QString& text) {
    // A SHA-256 is 32 bytes, so its hex form has exactly 64 digits. Upper-case digits are refused
    // here; extractSha256 lowers its field before asking.
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

} // namespace

// Reads the first field of the first line that is left after trimming, so blank lines ahead of the
// checksum do no harm. Any other text there, such as a greeting or an error message, fails the
// digit check and gives nullopt instead of a wrong checksum.
std::optional<QString> SftpFileSystem::extractSha256(const QString& output) {
    const QString line = output.trimmed().section(QLatin1Char('\n'), 0, 0);
    QString field = line.section(QLatin1Char(' '), 0, 0).toLower();
    // sha256sum marks a line whose file name it had to escape with a leading backslash.
    if (field.startsWith(QLatin1Char('\\')))
        field.remove(0, 1);
    if (!isLowerHex64(field))
        return std::nullopt;
    return field;
}

QString SftpFileSystem::shellQuote(const QString& text) {
    // Without the quotes an empty argument would vanish from the command line.
    if (text.isEmpty())
        return QStringLiteral("''");
    // Anything outside this list, including spaces, "~" and non-ASCII letters, causes the whole
    // text to be quoted.
    const bool safe = std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"%+,-./:=@_").contains(c);
    });
    if (safe)
        return text;
    QString quoted = text;
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // a double-quoted quote and opens it again: it's becomes 'it'"'"'s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Hashes the file at remotePath, while shownPath goes only to verification_. The callback holds
// references to locals of this call, so it must not be kept after the return.
void SftpFileSystem::verifyUploadedFile(const QString& localPath, const QString& remotePath,
                                        const QString& shownPath, const CancellationToken& token) {
    // With the option off this returns normally, so a return alone does not prove that the
    // contents match.
    if (!transferOptions().verifyIntegrity)
        return;
    const QString normalized = normalizePath(remotePath);
    verification_.verifyFile(
        localPath, normalizePath(shownPath), shownPath,
        [&](std::optional<qint64> size) { return hashRemoteFile(normalized, size, token); }, token);
}

void SftpFileSystem::verifyUploadedData(const QByteArray& data, const QString& remotePath,
                                        const QString& shownPath, const CancellationToken& token) {
    if (!transferOptions().verifyIntegrity)
        return;
    const QString normalized = normalizePath(remotePath);
    verification_.verifyData(data, normalizePath(shownPath), shownPath, [&](std::optional<qint64> size) {
        return hashRemoteFile(normalized, size, token);
    });
}

// The size only feeds the progress reports and the time limit of the remote command. Reading back
// continues until a read brings nothing, so an unknown size, taken as 0, does not shorten what is
// hashed.
QString SftpFileSystem::hashRemoteFile(const QString& path, std::optional<qint64> expectedSize,
                                       const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    const qint64 size = expectedSize ? *expectedSize : remoteFileSize(normalized, token).value_or(0);
    if (const auto remote = serverSideSha256(normalized, size, token))
        return *remote;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto connection = ensureConnected(token);
    verification_.report(normalized, 1, 0, size);
    // Declared before the file, so it is still in place when the file is destroyed.
    TimeoutScope scope(connection, transferOptions().timeout(), settings_.connectTimeout());
    const auto file = connection->openRead(normalized, token);
    QByteArray buffer(readChunkSize, Qt::Uninitialized);
    qint64 done = 0;
    while (true) {
        token.throwIfCancelled();
        const qint64 got = file->read(buffer.data(), buffer.size(), token);
        if (got <= 0)
            break;
        // Only the bytes just read count; the rest of the buffer is uninitialized or left from an
        // earlier chunk.
        hash.addData(QByteArrayView(buffer.constData(), got));
        done += got;
        verification_.report(normalized, 1, done, size);
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Returns nullopt when the caller has to read the file back. The outcome is kept in
// checksumCommand_ or checksumUnavailable_, so later files skip the search.
std::optional<QString> SftpFileSystem::serverSideSha256(const QString& normalizedPath, qint64 size,
                                                        const CancellationToken& token) {
    std::optional<QString> remembered;
    {
        // Held just for copying the state, so that nobody waits for mutex_ while a long remote
        // command runs.
        std::lock_guard lock(mutex_);
        if (checksumUnavailable_)
            return std::nullopt;
        remembered = checksumCommand_;
    }
    const auto connection = currentConnection();
    // Leaves checksumUnavailable_ unset, since a missing connection says nothing about the
    // server's programs.
    if (!connection || !connection->isConnected())
        return std::nullopt;
    // A relative name starting with "-" would read as an option even after "--" for
    // some programs; "./" makes it a path for all of them.
    const QString target =
        normalizedPath.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + normalizedPath : normalizedPath;
    QStringList candidates;
    if (remembered)
        candidates.append(*remembered);
    else
        for (const char* command : checksumCommands)
            candidates.append(QString::fromLatin1(command));
    for (const QString& candidate : candidates) {
        // For a file named "-a b" the first candidate gives: sha256sum -- './-a b'
        const QString line = candidate + QStringLiteral(" -- ") + shellQuote(target);
        if (const auto checksum = runRemoteHashCommand(*connection, line, normalizedPath, size, token)) {
            std::lock_guard lock(mutex_);
            checksumCommand_ = candidate;
            return checksum;
        }
    }
    {
        std::lock_guard lock(mutex_);
        checksumUnavailable_ = true;
    }
    log(QStringLiteral("[local] server-side checksum unavailable, reading file back instead"));
    return std::nullopt;
}

// Turns every failure except a cancellation into nullopt, which lets the caller go on to its next
// candidate.
std::optional<QString> SftpFileSystem::runRemoteHashCommand(ISftpConnection& connection, const QString& line,
                                                            const QString& path, qint64 size,
                                                            const CancellationToken& token) {
    std::unique_ptr<ISftpExecChannel> channel;
    try {
        channel = connection.openExecChannel(token);
    } catch (const OperationCanceled&) {
        // Without this handler the catch-all below would swallow the cancellation and the next
        // command would start.
        throw;
    } catch (...) {
        log(QStringLiteral("[local] cannot open exec channel: ") +
            SftpErrors::errorMessage(std::current_exception()));
        return std::nullopt;
    }
    // Allows one second for each full 2 MiB, but at least 60 seconds: 100 MiB would give 50 and
    // gets 60, 1 GiB gets 512. A negative size counts as 0.
    const auto allowed = std::max(std::chrono::milliseconds(60000),
                                  std::chrono::milliseconds(std::max<qint64>(size, 0) / 2097152 * 1000));
    log(QStringLiteral(">>> SSH EXEC ") + line);
    verification_.report(path, 1, 0, 0);
    try {
        const int status = channel->execute(line, allowed, token);
        // A shell typically answers 127 here when the program is not installed.
        if (status != 0) {
            log(QStringLiteral("[local] server-side checksum exited with %1").arg(status));
            return std::nullopt;
        }
        // Exit status 0 is not enough: output without a valid checksum still gives nullopt.
        return extractSha256(channel->output());
    } catch (const OperationCanceled&) {
        throw;
    } catch (const SshOperationTimeoutException&) {
        log(QStringLiteral("[local] server-side checksum timed out after ") + line);
        return std::nullopt;
    } catch (...) {
        log(QStringLiteral("[local] server-side checksum failed: ") +
            SftpErrors::errorMessage(std::current_exception()));
        return std::nullopt;
    }
}

} // namespace qb
