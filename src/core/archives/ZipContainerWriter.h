#pragma once

#include "core/CancellationToken.h"
#include "core/archives/ArchiveTypes.h"

#include <QDateTime>
#include <QList>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class QIODevice;
class QThreadPool;

namespace qb {

// Writes the zip container: every file is first packed (CRC, size, optional raw
// deflate), so its sizes are known before its local header and the output is written
// strictly in order, never sought and never given a data descriptor. Files of up to
// 4 MiB are read whole and deflated on a few worker threads of the writer's own, while
// the caller goes on to the next file; they are written in the order they were added,
// each as soon as it and every entry before it are packed. Larger files are packed
// on the caller's thread into an unlinked temporary file. With a key every file is
// encrypted (WinZip AES AE-2 or ZipCrypto) as it is written; without one the entries
// are plain. Zip64 fields and end records appear exactly when a size, an offset or the
// entry count needs them. Memory: one 128 KiB buffer, at most 32 MiB of small files
// being packed, plus one central-directory record per entry.
class ZipContainerWriter {
public:
    struct Record {
        QByteArray name;
        quint16 flags = 0;
        quint16 method = 0;
        quint16 actualMethod = 0;
        quint16 versionNeeded = 0;
        quint16 time = 0;
        quint16 date = 0;
        quint32 crc = 0;
        qint64 compressedSize = 0;
        qint64 size = 0;
        quint32 externalAttributes = 0;
        qint64 offset = 0;
        bool zip64Sizes = false;
        bool zip64Offset = false;
    };

    ZipContainerWriter(QIODevice* output, std::optional<ZipEncryptionKey> key, ArchiveCompressionLevel level,
                       QString temporaryDirectory, CancellationToken token);
    ~ZipContainerWriter();
    ZipContainerWriter(const ZipContainerWriter&) = delete;
    ZipContainerWriter& operator=(const ZipContainerWriter&) = delete;

    void addDirectory(const QString& name, const std::optional<QDateTime>& modified,
                      quint32 externalAttributes);
    void addFile(const QString& name, const std::optional<QDateTime>& modified, QIODevice& data,
                 quint32 externalAttributes);
    void finish();

    const QList<Record>& records() const { return records_; }
    qint64 writtenCount() const { return written_; }

    static quint16 dosTime(const QDateTime& clamped);
    static quint16 dosDate(const QDateTime& clamped);

private:
    struct Packed;
    // A small file packed in memory: its CRC, its size and the bytes to store.
    struct PackedInMemory {
        quint32 crc = 0;
        qint64 size = 0;
        QByteArray stored;
    };
    // An entry added but not written yet: a directory, or a file being packed.
    struct Pending {
        QString name;
        std::optional<QDateTime> modified;
        quint32 externalAttributes = 0;
        bool directory = false;
        qint64 inputBytes = 0;
        std::future<PackedInMemory> packed;
    };
    static PackedInMemory packInMemory(const QByteArray& input, ArchiveCompressionLevel level,
                                       const CancellationToken& token);
    bool packsInParallel(QIODevice& data) const;
    void addInParallel(const QString& name, const std::optional<QDateTime>& modified, QIODevice& data,
                       quint32 externalAttributes);
    void writeFirstPending();
    void writePending();
    void writeDirectory(const QString& name, const std::optional<QDateTime>& modified,
                        quint32 externalAttributes);
    // Writes one file's local header, its stored bytes (encrypted with a key) and keeps
    // its record; copy writes the stored bytes through the transform it is given.
    using StoredCopy = std::function<void(const std::function<void(char*, qsizetype)>&)>;
    void writeFile(const QString& name, const QByteArray& nameBytes, const std::optional<QDateTime>& modified,
                   quint32 externalAttributes, quint32 crc, qint64 size, qint64 storedLength,
                   const StoredCopy& copy);
    void copyTransformed(const QByteArray& stored, const std::function<void(char*, qsizetype)>& transform);
    void beginEntry();
    Record newRecord(const QString& name, const QByteArray& nameBytes,
                     const std::optional<QDateTime>& modified, quint32 externalAttributes, quint16 method,
                     quint16 actualMethod, bool encrypted, quint32 crc, qint64 compressedSize,
                     qint64 size) const;
    int createEntryFile() const;
    Packed pack(QIODevice& data, int entryFile);
    void copyTransformed(int entryFile, qint64 storedLength,
                         const std::function<void(char*, qsizetype)>& transform);
    void write(const char* data, qint64 size);
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }
    void writeLocalHeader(const Record& record);
    void writeCentralHeader(const Record& record);

    QIODevice* output_;
    std::optional<ZipEncryptionKey> key_;
    ArchiveCompressionLevel level_;
    QString temporaryDirectory_;
    CancellationToken token_;
    QList<Record> records_;
    QByteArray buffer_;
    qint64 written_ = 0;
    bool finished_ = false;
    std::deque<Pending> pending_;
    qint64 pendingBytes_ = 0;
    // Destroyed first: waits for the packing still running when an error ends the writer.
    std::unique_ptr<QThreadPool> pool_;
};

} // namespace qb
