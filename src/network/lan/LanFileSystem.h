#pragma once

#include "core/filesystems/ILanFileSystem.h"
#include "core/transfers/TransferRecords.h"
#include "network/lan/ILanFileRequests.h"
#include "network/lan/LanFilesWire.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanPeerInfo.h"

#include <memory>
#include <vector>

namespace qb {

class LocalFileSystem;

// The files a paired computer shares, as a file system for the panels and the transfer
// engine. Every call is one request on a connection of its own (reach the computer,
// greeting, one "file_request", its replies, close), so instances hold no connection,
// are immutable and serve several threads at once. Paths are the other computer's
// shared paths: "/" lists its roots, "/" + id is a root. Names and paths that come back
// are checked before anyone joins them to a local path; every failure is a
// FileSystemException with the catalog's paired-computer texts. Copies to a file system
// that is not local go through a private temporary file in two legs on one progress bar.
class LanFileSystem final : public ILanFileSystem,
                            public ILocalFileTransferFileSystem,
                            public IDisplayPathFileSystem,
                            public std::enable_shared_from_this<LanFileSystem> {
public:
    // Larger reads than this cannot be held in one byte array.
    static constexpr qint64 maxReadLength = 2147483591;
    static constexpr const char* temporaryPrefix = "QuillBarrow-lan-";

    // Maps the progress of one leg of a two-leg copy onto one bar: the first leg fills
    // the first half, the second leg the rest.
    struct RelayProgress {
        static ProgressSink<BytesProgress> of(ProgressSink<BytesProgress> inner, bool secondHalf);
    };
    // The transfer engine's per-file progress as plain bytes.
    struct CopyProgress {
        static ProgressSink<TransferProgress> of(ProgressSink<BytesProgress> inner);
    };

    // A missing service is an argument error naming "service".
    LanFileSystem(std::shared_ptr<ILanFileRequests> service, const LanPeerInfo& peer);
    ~LanFileSystem() override;

    const QString& key() const { return key_; }
    const QString& name() const { return name_; }

    // IFileSystem
    QChar separator() const override { return QLatin1Char('/'); }
    FileSystemCapabilities capabilities() const override {
        return {.symbolicLinks = true, .permissions = true};
    }
    using IFileSystem::list;
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override;
    QList<FileEntry> list(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                          const CancellationToken& token) override;
    FileEntry stat(const QString& path, const CancellationToken& token) override;
    std::optional<FileEntry> tryStat(const QString& path, const CancellationToken& token) override;
    void createDirectory(const QString& path, const CancellationToken& token) override;
    void deletePath(const QString& path, const CancellationToken& token) override;
    void rename(const QString& sourcePath, const QString& destinationPath,
                const CancellationToken& token) override;
    void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
              const CancellationToken& token) override;
    QByteArray readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                        const CancellationToken& token) override;
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override;
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override;
    void setModifiedTime(const QString& path, const QDateTime& time, const CancellationToken& token) override;
    bool exists(const QString& path, const CancellationToken& token) override;
    bool isDirectory(const QString& path, const CancellationToken& token) override;
    QString parent(const QString& path) const override;
    QString join(const QString& basePath, const QStringList& names) const override;

    // ILocalFileTransferFileSystem
    void uploadLocalFile(const QString& localPath, const QString& path,
                         const ProgressSink<BytesProgress>& progress,
                         const CancellationToken& token) override;
    void downloadToLocalFile(const QString& path, const QString& localPath,
                             const ProgressSink<BytesProgress>& progress,
                             const CancellationToken& token) override;

    // IDisplayPathFileSystem
    bool hasVirtualParent(const QString&) const override { return false; }
    QString displayPath(const QString& path) const override;
    QString parseDisplayPath(const QString& text) const override;

    // IRemoteFileSystem: the computer's name, no port, the same computer by key.
    QString host() const override { return name_; }
    int port() const override { return 0; }
    bool matchesConnection(const IRemoteFileSystem& other) const override;

    // ILanFileSystem
    void copyFileTo(const QString& sourcePath, IFileSystem& target, const QString& targetPath,
                    const ProgressSink<BytesProgress>& progress, const CancellationToken& token) override;
    std::optional<TransferTargetProblem> findTargetProblem(const QString& sourcePath, IFileSystem& target,
                                                           const QString& targetPath,
                                                           const CancellationToken& token) override;
    FileSystemLinkCheck checkLink(const QString& linkPath, IFileSystem& target, const QString& targetPath,
                                  const QStringList& entered, const CancellationToken& token) override;

    // Writes length bytes of source as the whole file.
    void writeStream(const QString& path, const LanFilesWire::Source& source, qint64 length,
                     const ProgressSink<BytesProgress>& progress, const CancellationToken& token);

private:
    using ReplyHandler = std::function<void(LanConnection& connection, const CancellationToken& token)>;

    void execute(const QString& path, const QString& operation, std::vector<LanMessage::Field> fields,
                 const ReplyHandler& handler, const CancellationToken& token);
    void mutate(const QString& path, const QString& operation, std::vector<LanMessage::Field> fields,
                const CancellationToken& token);
    static qint64 dataLength(LanConnection& connection, const QString& path, const CancellationToken& token);
    static void expect(const LanMessage& message, const QString& type);
    QByteArray readBytes(const QString& path, qint64 offset, qint64 length,
                         const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    const LanFileSystem* sameComputer(const IFileSystem& other) const;

    const std::shared_ptr<ILanFileRequests> service_;
    const QString key_;
    const QString name_;
    const std::shared_ptr<LocalFileSystem> local_;
};

} // namespace qb
