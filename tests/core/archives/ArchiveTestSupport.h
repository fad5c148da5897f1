/*
 * Runs external archivers, reads and writes raw files, and builds zips for the archive tests. A
 * zip made by writeZip can be loaded with readBytes, changed through the pattern and little-endian
 * helpers, and stored again with writeBytes. Trouble shows up as a gtest failure or as an empty or
 * -1 result, so callers have to check what comes back.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::test {

struct PeerResult {
    // Stays -1 when the program is missing or does not start, and is set to -1 after a crash, so
    // comparing with 0 catches these too.
    int exitCode = -1;
    QByteArray output;
};

// Runs a peer archiver with an argument list (never a shell) and collects its
// merged output, so a failing assertion shows what the peer said.
inline PeerResult runPeer(const QString& program, const QStringList& arguments,
                          const QString& workingDirectory = {}, const QByteArray& input = {}) {
    PeerResult result;
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        ADD_FAILURE() << "peer program missing (scripts/install-deps installs it): " << program.toStdString();
        return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(found, arguments);
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // The child needs an end of input: python3 reading its script from standard input would
    // otherwise wait for more.
    process.closeWriteChannel();
    process.waitForFinished(300000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll();
    return result;
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    // An unreadable file gives the same empty array as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Deterministic bytes that deflate only a little, like ordinary binary files.
inline QByteArray pseudoRandomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Xorshift never leaves state 0, so the lowest bit is forced on; seeds 4 and 5 therefore give
    // the same bytes.
    quint32 x = seed | 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Multiples of 7 become 'a', the repetition that deflate can use; other values give their
        // top byte.
        bytes[i] = static_cast<char>(x % 7 == 0 ? 'a' : x >> 24);
    }
    return bytes;
}

} // namespace qb::test

#include "core/archives/EncryptedZipWriter.h"
#include "core/archives/ZipArchiveSink.h"

#include <QBuffer>
#include <QDir>

namespace qb::test {

struct ZipItem {
    QString name;
    QByteArray data;
    bool directory = false;
    quint32 attributes = 0x81A40000; // regular file, 0644
};

// Writes a zip with our writer: encrypted when a key is given, plain otherwise.
inline void writeZip(const QString& path, const std::optional<ZipEncryptionKey>& key,
                     ArchiveCompressionLevel level, const QList<ZipItem>& items) {
    QFile output(path);
    ASSERT_TRUE(output.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QDateTime time(QDate(2024, 5, 17), QTime(13, 45, 30));
    std::unique_ptr<IZipEntrySink> sink;
    if (key)
        sink = std::make_unique<EncryptedZipWriter>(&output, *key, level, QDir::tempPath());
    else
        sink = std::make_unique<ZipArchiveSink>(&output, level, QDir::tempPath());
    for (const ZipItem& item : items) {
        if (item.directory) {
            // The upper 16 bits are the Unix mode: 0x41ED is octal 040755, a directory with 0755.
            sink->addDirectory(item.name, time, 0x41ED0000);
            continue;
        }
        QBuffer data;
        data.setData(item.data);
        data.open(QIODevice::ReadOnly);
        sink->addFile(item.name, time, data, item.attributes);
    }
    // The cast is right only while this test matches the one that chose the sink above.
    if (key)
        static_cast<EncryptedZipWriter*>(sink.get())->finish();
    else
        static_cast<ZipArchiveSink*>(sink.get())->finish();
}

// Replaces every occurrence of a byte pattern, to damage archives in one place.
inline int patchAll(QByteArray& bytes, const QByteArray& from, const QByteArray& to) {
    int count = 0;
    // The search resumes behind the replacement, so a replacement that contains the pattern is not
    // matched again. The pattern must not be empty, or the loop would not end.
    for (qsizetype at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    return count;
}

inline quint32 le32(const QByteArray& b, qsizetype at) {
    // The quint8 casts stop a signed char from spreading its sign bit. Bytes 50 4B 01 02 give
    // 0x02014B50; at + 3 must lie inside the array.
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}
inline quint16 le16(const QByteArray& b, qsizetype at) {
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}
inline void put32(QByteArray& b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}
inline void put16(QByteArray& b, qsizetype at, quint16 v) {
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}
// Offset of the first central header, read from the plain end record.
inline qsizetype centralStart(const QByteArray& zip) {
    // The end record is 22 bytes long when the zip has no comment, and the offset sits 16 bytes
    // into it: in a 1000-byte zip it is read at 994.
    return qsizetype(le32(zip, zip.size() - 22 + 16));
}

} // namespace qb::test
