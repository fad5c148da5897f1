/*
 * Writes a zip archive front to back, with optional AES or ZipCrypto encryption. A file is packed
 * before its local header is written, because the header carries the CRC and sizes: small files
 * are packed in memory on a thread pool, others through a temporary file on the caller's thread.
 * Both paths meet in writeFile(), which writes the header, copies the packed bytes through the
 * cipher and keeps a Record. Queued entries wait in pending_ and are written in the order they
 * were added. finish() comes last: it drains the queue and writes the central directory from
 * records_.
 */
#include "core/archives/ZipContainerWriter.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveOptions.h"
#include "core/archives/ArchivePacker.h"
#include "core/archives/Crc32.h"
#include "core/archives/WinZipAesCipher.h"
#include "core/archives/ZipCryptoCipher.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

#include <QFileDevice>
#include <QIODevice>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace qb {

namespace {

// Local failures surface as the file system's own error, with the mapped kind.
[[noreturn]] void throwLocalError(int error, const QString& path) {
    throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
}

// The size of buffer_, which serves reading, deflating and copying in turn; the loops below rely
// on it holding this many bytes.
constexpr qint64 kBufferSize = 131072;
// Files up to this size are packed in memory on the writer's threads.
constexpr qint64 kParallelFileLimit = 4 << 20;
// What may wait to be written: the input bytes of the files being packed, and their count.
constexpr qint64 kPendingBytesLimit = 32 << 20;
// Catches runs of tiny files: 257 queued files of 1 KiB are far below the byte limit, yet they
// make addInParallel() write the oldest one.
constexpr size_t kPendingCountLimit = 256;
constexpr int kMaximumPackingThreads = 4;
// The largest 32-bit value is also zip's marker for "see the Zip64 field", so a value equal to it
// already needs Zip64: 4294967294 is stored directly, 4294967295 is not.
constexpr qint64 kAll32 = 0xFFFFFFFFll;
constexpr quint16 kVersionMadeBy = 0x033F;
// Strength 3 means a 32-byte key and a 16-byte salt in WinZipAesCipher; the 28 bytes of overhead
// in writeFile() rest on that salt size.
constexpr int kAesStrength = 3;

// Whether a name's bytes need the UTF-8 flag: some are above ASCII and all of them are
// valid UTF-8 (the lossless decoding escapes exactly the bytes that are not).
bool isUtf8Beyond7Bit(const QByteArray& bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return uchar(b) < 0x80; }))
        return false;
    const QString text = LocalPath::decode(bytes);
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; });
}

// Builds header bytes by shifting, so the result does not depend on the machine's byte order:
// u32(0x04034B50) appends 50 4B 03 04. The calls chain, so a header reads in the order of its
// fields.
class LittleEndian {
public:
    // Keeps the low 16 bits and drops the rest silently, so ranges must be checked beforehand, as
    // checkedName() does for a name's length.
    LittleEndian& u16(quint32 v) {
        char b[2] = {char(v), char(v >> 8)};
        bytes.append(b, 2);
        return *this;
    }
    LittleEndian& u32(quint32 v) {
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        bytes.append(b, 4);
        return *this;
    }
    LittleEndian& u64(quint64 v) {
        u32(static_cast<quint32>(v));
        return u32(static_cast<quint32>(v >> 32));
    }
    LittleEndian& raw(const QByteArray& b) {
        bytes.append(b);
        return *this;
    }
    QByteArray bytes;
};

// The temporary file has no lasting name, so a fixed label stands in for the path in errors.
void writeAll(int fd, const char* data, qint64 size) {
    try {
        LocalFileIo::writeAll(fd, data, size, QStringLiteral("zip-entry"));
    } catch (const PlatformError& error) {
        throw LocalErrors::wrap(error, QStringLiteral("zip-entry"));
    }
}

// Appends 11 bytes: 2 for the id, 2 for the length 7, then 2 for the version, 2 for the letters, 1
// for the strength and 2 for the method. Both header writers add the same 11 to their extra
// length, so these must change together. actualMethod is needed because the header's own method
// field holds 99.
void writeAesExtra(LittleEndian& out, quint16 actualMethod) {
    out.u16(0x9901).u16(7).u16(2);
    out.bytes.append("AE", 2);
    out.bytes.append(char(kAesStrength));
    out.u16(actualMethod);
}

} // namespace

// What pack() learns from the plain input. The packed length is not here: addFile() takes it from
// the size of the temporary file.
struct ZipContainerWriter::Packed {
    qint64 size = 0;
    quint32 crc = 0;
};

ZipContainerWriter::ZipContainerWriter(QIODevice* output, std::optional<ZipEncryptionKey> key,
                                       ArchiveCompressionLevel level, QString temporaryDirectory,
                                       CancellationToken token)
    : output_(output), key_(std::move(key)), level_(level),
      temporaryDirectory_(std::move(temporaryDirectory)), token_(std::move(token)),
      buffer_(kBufferSize, Qt::Uninitialized) {
    // Both arguments are checked before anything is written. The directory is required even if no
    // entry ends up using it, since that is known only once addFile() sees a device.
    if (!output_)
        throw ArgumentNullException(QStringLiteral("output"));
    if (temporaryDirectory_.isEmpty())
        throw ArgumentNullException(QStringLiteral("temporaryDirectory"));
}

ZipContainerWriter::~ZipContainerWriter() = default;

// Hours, minutes and halved seconds share 16 bits: 13:45:31 gives 26624 + 1440 + 15 = 28079. An
// odd second is rounded down.
quint16 ZipContainerWriter::dosTime(const QDateTime& clamped) {
    const QTime t = clamped.time();
    return static_cast<quint16>(t.hour() * 2048 + t.minute() * 32 + t.second() / 2);
}

// Years count from 1980: 17 May 2024 gives 44 * 512 + 5 * 32 + 17 = 22705. An earlier year would
// go negative, so the date has to be clamped first.
quint16 ZipContainerWriter::dosDate(const QDateTime& clamped) {
    const QDate d = clamped.date();
    return static_cast<quint16>((d.year() - 1980) * 512 + d.month() * 32 + d.day());
}

// The gate of addDirectory(), addFile() and finish(): a closed writer or a cancelled token stops
// them before they write anything.
void ZipContainerWriter::beginEntry() {
    if (finished_)
        throw InvalidOperationException(QStringLiteral("The archive writer is already closed."));
    token_.throwIfCancelled();
}

// Call it right before writeLocalHeader() with no write in between, because written_ is recorded
// here as the entry's offset. compressedSize must already include the encryption overhead.
ZipContainerWriter::Record ZipContainerWriter::newRecord(const QString& name, const QByteArray& nameBytes,
                                                         const std::optional<QDateTime>& modified,
                                                         quint32 externalAttributes, quint16 method,
                                                         quint16 actualMethod, bool encrypted, quint32 crc,
                                                         qint64 compressedSize, qint64 size) const {
    Record r;
    r.name = nameBytes;
    // One size at the limit moves both to the Zip64 field, as the local header's extra field
    // carries them as a pair.
    r.zip64Sizes = !name.endsWith(QLatin1Char('/')) && (size >= kAll32 || compressedSize >= kAll32);
    r.zip64Offset = written_ >= kAll32;
    r.method = method;
    r.actualMethod = actualMethod;
    // The highest need wins: 51 for AES, 45 for Zip64, otherwise 20.
    r.versionNeeded = method == 99 ? 51 : (r.zip64Sizes || r.zip64Offset) ? 45 : 20;
    r.flags = (encrypted ? 0x0001 : 0) | (isUtf8Beyond7Bit(nameBytes) ? 0x0800 : 0);
    const QDateTime clamped = ArchivePacker::zipTime(modified);
    r.time = dosTime(clamped);
    r.date = dosDate(clamped);
    r.crc = crc;
    r.compressedSize = compressedSize;
    r.size = size;
    r.externalAttributes = externalAttributes;
    r.offset = written_;
    return r;
}

// Names are the bytes they have on disk: a name that is not UTF-8 goes in as those
// bytes without the UTF-8 flag, as Info-ZIP writes it, never with its bytes replaced.
static QByteArray checkedName(const QString& name) {
    QByteArray bytes = LocalPath::encode(name);
    // The header's length field has 16 bits. The limit counts encoded bytes, so a name with
    // non-ASCII letters can reach it with fewer characters.
    if (bytes.size() > 65535)
        throw ArchiveIoException(
            Loc::tr(QStringLiteral("error.archive_name_too_long"), {{QStringLiteral("name"), name}}));
    return bytes;
}

void ZipContainerWriter::write(const char* data, qint64 size) {
    if (size <= 0)
        return;
    // A short write counts as a failure. written_ moves on only after the device took the whole
    // block, since entry offsets are taken from it.
    if (output_->write(data, size) != size)
        throw ArchiveIoException(output_->errorString());
    written_ += size;
}

void ZipContainerWriter::addDirectory(const QString& name, const std::optional<QDateTime>& modified,
                                      quint32 externalAttributes) {
    beginEntry();
    // While files are queued a directory must queue too, or it would be written ahead of entries
    // added before it.
    if (!pending_.empty()) {
        checkedName(name);
        pending_.push_back(Pending{name, modified, externalAttributes, true, 0, {}});
        return;
    }
    writeDirectory(name, modified, externalAttributes);
}

void ZipContainerWriter::writeDirectory(const QString& name, const std::optional<QDateTime>& modified,
                                        quint32 externalAttributes) {
    // Brings the name to exactly one trailing slash: "a", "a/" and "a//" are all written as "a/".
    QString directory = name;
    while (directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    directory.append(QLatin1Char('/'));
    const QByteArray bytes = checkedName(directory);
    Record record = newRecord(directory, bytes, modified, externalAttributes, 0, 0, false, 0, 0, 0);
    writeLocalHeader(record);
    records_.append(std::move(record));
}

int ZipContainerWriter::createEntryFile() const {
    const QByteArray directory = LocalPath::encode(temporaryDirectory_);
    // Unlinked from the start, so no plaintext can outlive a crash or a cancel.
    int fd = ::open(directory.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // These codes can mean that the kernel or the file system has no O_TMPFILE, so a named file is
    // tried instead; other errors are reported at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throwLocalError(errno, temporaryDirectory_);
    const QString path =
        temporaryDirectory_ + QStringLiteral("/zip-entry-") + QUuid::createUuid().toString(QUuid::Id128);
    const QByteArray encoded = LocalPath::encode(path);
    // O_EXCL refuses an existing name, so the descriptor belongs to a file made here. The unlink
    // below removes just the name; the data stays reachable through the descriptor until it is
    // closed.
    fd = ::open(encoded.constData(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwLocalError(errno, path);
    ::unlink(encoded.constData());
    return fd;
}

// Reads the device to its end in chunks, taking CRC and size from the plain bytes and writing them
// to entryFile deflated or unchanged. It uses buffer_, so it must stay on the caller's thread.
ZipContainerWriter::Packed ZipContainerWriter::pack(QIODevice& data, int entryFile) {
    Packed packed;
    const bool deflate = level_ != ArchiveCompressionLevel::None;
    z_stream z{};
    QByteArray out;
    if (deflate) {
        // The negative window size asks zlib for raw deflate, without its own header and checksum,
        // which is the form zip entries hold.
        if (deflateInit2(&z, ArchiveOptions::deflateLevel(level_), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            throw ArchiveIoException(QStringLiteral("zlib: deflateInit2"));
        out = QByteArray(kBufferSize, Qt::Uninitialized);
    }
    // Z_NO_FLUSH runs until zlib leaves room in the buffer; Z_FINISH until the stream ends.
    auto drain = [&](int flush) {
        int result;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(kBufferSize);
            result = ::deflate(&z, flush);
            // Z_BUF_ERROR is let through on purpose: if the previous call filled the buffer
            // exactly and no input is left, the next one makes no progress and returns it. Nothing
            // is then written and the loop ends.
            if (result == Z_STREAM_ERROR)
                throw ArchiveIoException(QStringLiteral("zlib: deflate"));
            writeAll(entryFile, out.constData(), kBufferSize - z.avail_out);
        } while (flush == Z_FINISH ? result != Z_STREAM_END : z.avail_out == 0);
    };
    try {
        for (;;) {
            const qint64 got = data.read(buffer_.data(), kBufferSize);
            if (got < 0)
                throw ArchiveIoException(data.errorString());
            if (got == 0)
                break;
            token_.throwIfCancelled();
            packed.crc = Crc32::append(packed.crc, buffer_.constData(), got);
            packed.size += got;
            if (deflate) {
                z.next_in = reinterpret_cast<Bytef*>(buffer_.data());
                z.avail_in = static_cast<uInt>(got);
                drain(Z_NO_FLUSH);
            } else {
                writeAll(entryFile, buffer_.constData(), got);
            }
        }
        if (deflate) {
            z.next_in = nullptr;
            z.avail_in = 0;
            drain(Z_FINISH);
            deflateEnd(&z);
        }
    } catch (...) {
        // zlib holds memory of its own, which must be freed when reading, writing or a cancel ends
        // the packing early.
        if (deflate)
            deflateEnd(&z);
        throw;
    }
    return packed;
}

// Copies the packed file to the output, through the cipher if there is one. pread takes an
// explicit offset, so it does not matter that packing left the file position at the end. The
// transform sees the bytes once and in order, which a cipher with running state needs.
void ZipContainerWriter::copyTransformed(int entryFile, qint64 storedLength,
                                         const std::function<void(char*, qsizetype)>& transform) {
    qint64 offset = 0;
    while (offset < storedLength) {
        token_.throwIfCancelled();
        const qint64 want = std::min(storedLength - offset, kBufferSize);
        const ssize_t got = ::pread(entryFile, buffer_.data(), static_cast<size_t>(want), offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwLocalError(errno, QStringLiteral("zip-entry"));
        }
        // The header already promised storedLength bytes, so a file that ends sooner cannot be
        // completed.
        if (got == 0)
            throw ArchiveIoException(Loc::tr(QStringLiteral("error.archive_helper_truncated")));
        if (transform)
            transform(buffer_.data(), got);
        write(buffer_.constData(), got);
        offset += got;
    }
}

void ZipContainerWriter::addFile(const QString& name, const std::optional<QDateTime>& modified,
                                 QIODevice& data, quint32 externalAttributes) {
    beginEntry();
    if (packsInParallel(data)) {
        addInParallel(name, modified, data, externalAttributes);
        return;
    }
    // Entries queued earlier go out first, so the archive keeps the order of the calls.
    writePending();
    // Closed (and so gone, being unlinked) however addFile ends.
    const LocalFileIo::Descriptor entryFile(createEntryFile());
    const Packed packed = pack(data, entryFile.get());
    const QByteArray nameBytes = checkedName(name);
    struct stat info {};
    if (::fstat(entryFile.get(), &info) != 0)
        throwLocalError(errno, temporaryDirectory_);
    // Deflating nothing still yields a few bytes that end the stream. They are left out for an
    // empty file, to agree with writeFile(), which then picks method 0.
    const qint64 storedLength = packed.size == 0 ? 0 : static_cast<qint64>(info.st_size);
    writeFile(name, nameBytes, modified, externalAttributes, packed.crc, packed.size, storedLength,
              [&](const std::function<void(char*, qsizetype)>& transform) {
                  copyTransformed(entryFile.get(), storedLength, transform);
              });
}

// A file of exactly 4 MiB still goes to the pool, one byte more takes the temporary file. With a
// single hardware thread nothing goes to the pool.
bool ZipContainerWriter::packsInParallel(QIODevice& data) const {
    static const int threads = std::min(QThread::idealThreadCount(), kMaximumPackingThreads);
    // A device that tells no size (an empty file among them) is packed as it is read.
    const qint64 remaining = data.isSequential() ? 0 : data.size() - data.pos();
    return threads > 1 && remaining > 0 && remaining <= kParallelFileLimit;
}

void ZipContainerWriter::addInParallel(const QString& name, const std::optional<QDateTime>& modified,
                                       QIODevice& data, quint32 externalAttributes) {
    // Called for its throw alone, so an overlong name fails in this call and not in a later one
    // that drains the queue.
    checkedName(name);
    // The caller's device is read here, on its thread: it may be gone once addFile returns.
    const qint64 expected = std::max<qint64>(data.size() - data.pos(), 0);
    QByteArray input(expected, Qt::Uninitialized);
    qint64 got = 0;
    while (got < expected) {
        const qint64 read = data.read(input.data() + got, expected - got);
        if (read < 0)
            throw ArchiveIoException(data.errorString());
        if (read == 0)
            break;
        got += read;
    }
    // Cuts off the uninitialized tail if the file turned out shorter than its announced size.
    input.resize(got);
    // A file that grew meanwhile is read to its end, as the packing on the caller's thread does.
    for (qint64 read; (read = data.read(buffer_.data(), kBufferSize)) != 0;) {
        token_.throwIfCancelled();
        if (read < 0)
            throw ArchiveIoException(data.errorString());
        input.append(buffer_.constData(), read);
        got += read;
    }
    token_.throwIfCancelled();
    // Made on first use, so an archive without small files starts no pool.
    if (!pool_) {
        pool_ = std::make_unique<QThreadPool>();
        pool_->setMaxThreadCount(std::min(QThread::idealThreadCount(), kMaximumPackingThreads));
    }
    // A promise can be moved but not copied; sharing it keeps the lambda that captures it
    // copyable.
    auto promise = std::make_shared<std::promise<PackedInMemory>>();
    pending_.push_back(Pending{name, modified, externalAttributes, false, got, promise->get_future()});
    pendingBytes_ += got;
    // The job works on its own captured values and touches no member of the writer, so buffer_,
    // pending_ and the output stay with the calling thread and need no lock.
    pool_->start([promise, input = std::move(input), level = level_, token = token_] {
        try {
            promise->set_value(packInMemory(input, level, token));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    // This holds the caller back when packing lags, as writing the oldest entry waits for its
    // result. Eight waiting files of 4 MiB make exactly 32 MiB and pass; a ninth forces a write.
    while (pending_.size() > kPendingCountLimit || pendingBytes_ > kPendingBytesLimit)
        writeFirstPending();
    // What is packed already is written now, so memory is given back as early as possible.
    while (!pending_.empty() &&
           (pending_.front().directory ||
            pending_.front().packed.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
        writeFirstPending();
}

// The pool's counterpart of pack(), with the whole input at hand and the result returned in
// memory. It may throw, and the job hands the exception on through the promise.
ZipContainerWriter::PackedInMemory ZipContainerWriter::packInMemory(const QByteArray& input,
                                                                    ArchiveCompressionLevel level,
                                                                    const CancellationToken& token) {
    token.throwIfCancelled();
    PackedInMemory packed;
    packed.size = input.size();
    packed.crc = Crc32::append(0, input.constData(), input.size());
    if (input.isEmpty())
        return packed;
    if (level == ArchiveCompressionLevel::None) {
        // QByteArray shares its data, so storing without compression makes no second copy.
        packed.stored = input;
        return packed;
    }
    z_stream z{};
    if (deflateInit2(&z, ArchiveOptions::deflateLevel(level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ArchiveIoException(QStringLiteral("zlib: deflateInit2"));
    // Ends the zlib stream on both the return and the throw below.
    struct End {
        z_stream* stream;
        ~End() { deflateEnd(stream); }
    } end{&z};
    packed.stored.resize(qsizetype(deflateBound(&z, uLong(input.size()))));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.stored.data());
    z.avail_out = static_cast<uInt>(packed.stored.size());
    // The bound holds the whole stream, so one call ends it.
    if (::deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw ArchiveIoException(QStringLiteral("zlib: deflate"));
    // deflateBound() is an upper limit, so the array is cut to the bytes really produced.
    packed.stored.resize(qsizetype(z.total_out));
    return packed;
}

// Writes the oldest entry, waiting for its packing if need be. A packing error is rethrown by
// get(), so it can surface in a later addFile() or in finish(). The entry has left the queue and
// the byte count by then.
void ZipContainerWriter::writeFirstPending() {
    Pending entry = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= entry.inputBytes;
    if (entry.directory) {
        writeDirectory(entry.name, entry.modified, entry.externalAttributes);
        return;
    }
    const PackedInMemory packed = entry.packed.get();
    token_.throwIfCancelled();
    writeFile(entry.name, checkedName(entry.name), entry.modified, entry.externalAttributes, packed.crc,
              packed.size, packed.stored.size(), [&](const std::function<void(char*, qsizetype)>& transform) {
                  copyTransformed(packed.stored, transform);
              });
}

void ZipContainerWriter::writePending() {
    while (!pending_.empty())
        writeFirstPending();
}

// The in-memory twin of the copy above. A transform works in place, so the const input passes
// through buffer_ in parts: 300000 bytes go as 131072, 131072 and 37856.
void ZipContainerWriter::copyTransformed(const QByteArray& stored,
                                         const std::function<void(char*, qsizetype)>& transform) {
    if (!transform) {
        write(stored);
        return;
    }
    for (qint64 offset = 0; offset < stored.size(); offset += kBufferSize) {
        token_.throwIfCancelled();
        const qint64 part = std::min<qint64>(stored.size() - offset, kBufferSize);
        std::memcpy(buffer_.data(), stored.constData() + offset, size_t(part));
        transform(buffer_.data(), part);
        write(buffer_.constData(), part);
    }
}

// Writes header, encryption prefix, data and any trailing code for both packing paths. The header
// states the length first, so copy must deliver exactly storedLength bytes and is called once.
void ZipContainerWriter::writeFile(const QString& name, const QByteArray& nameBytes,
                                   const std::optional<QDateTime>& modified, quint32 externalAttributes,
                                   quint32 crc, qint64 size, qint64 storedLength, const StoredCopy& copy) {
    // Must match what was packed: 8 for deflated data, 0 for stored data and for an empty file at
    // any level.
    const quint16 actualMethod = (level_ != ArchiveCompressionLevel::None && size != 0) ? 8 : 0;
    Record record;
    if (!key_) {
        record = newRecord(name, nameBytes, modified, externalAttributes, actualMethod, actualMethod, false,
                           crc, storedLength, size);
        writeLocalHeader(record);
        copy({});
    } else if (key_->method == ArchiveEncryption::Aes256) {
        // The 28 extra bytes are 16 of salt, 2 of verifier and 10 of authentication code, so 1000
        // packed bytes are recorded as 1028. The CRC is written as 0 because version 2 of the AES
        // field leaves the check to that code.
        record = newRecord(name, nameBytes, modified, externalAttributes, 99, actualMethod, true, 0,
                           storedLength + 28, size);
        writeLocalHeader(record);
        QByteArray salt(WinZipAesCipher::saltSize(kAesStrength), Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
            throw Exception(QStringLiteral("OpenSSL: RAND_bytes failed"));
        auto created = WinZipAesCipher::create(key_->password, salt, kAesStrength);
        // Salt and verifier precede the data because a reader needs them to derive the keys and
        // test the password; the code follows, as it covers the whole ciphertext.
        write(salt);
        write(created.verifier);
        WinZipAesCipher& cipher = *created.cipher;
        copy([&](char* bytes, qsizetype n) { cipher.encrypt(bytes, n); });
        write(cipher.finishMac());
    } else {
        // The 12 extra bytes are the encryption header built below.
        record = newRecord(name, nameBytes, modified, externalAttributes, actualMethod, actualMethod, true,
                           crc, storedLength + 12, size);
        writeLocalHeader(record);
        ZipCryptoCipher cipher(key_->password);
        QByteArray header(12, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(header.data()), 12) != 1)
            throw Exception(QStringLiteral("OpenSSL: RAND_bytes failed"));
        // The last header byte is the CRC's top byte, 0x8A for 0x8A12F0C4, which lets a reader
        // test a password early. The header must be encrypted before the data, because the
        // cipher's state runs on from one to the other.
        header[11] = static_cast<char>(crc >> 24);
        cipher.encrypt(header);
        write(header);
        copy([&](char* bytes, qsizetype n) { cipher.encrypt(bytes, n); });
    }
    // Kept only once the entry is written in full, so the central directory does not list one
    // whose writing threw.
    records_.append(std::move(record));
}

// Sizes and CRC are final here, so the header is not revisited. The Zip64 field takes 20 bytes:
// id, length 16 and two 64-bit sizes. A large offset adds nothing, as a local header holds no
// offset.
void ZipContainerWriter::writeLocalHeader(const Record& r) {
    LittleEndian h;
    h.u32(0x04034B50).u16(r.versionNeeded).u16(r.flags).u16(r.method).u16(r.time).u16(r.date).u32(r.crc);
    h.u32(r.zip64Sizes ? kAll32 : static_cast<quint32>(r.compressedSize));
    h.u32(r.zip64Sizes ? kAll32 : static_cast<quint32>(r.size));
    h.u16(static_cast<quint32>(r.name.size()));
    h.u16((r.zip64Sizes ? 20 : 0) + (r.method == 99 ? 11 : 0));
    h.raw(r.name);
    if (r.zip64Sizes)
        h.u16(1).u16(16).u64(r.size).u64(r.compressedSize);
    if (r.method == 99)
        writeAesExtra(h, r.actualMethod);
    write(h.bytes);
}

// Repeats the local header's values and adds attributes and offset. A small AES file that starts
// beyond 4 GiB has zip64Length 8, so its extra length is 8 + 4 + 11 = 23.
void ZipContainerWriter::writeCentralHeader(const Record& r) {
    const int zip64Length = (r.zip64Sizes ? 16 : 0) + (r.zip64Offset ? 8 : 0);
    LittleEndian h;
    h.u32(0x02014B50)
        .u16(kVersionMadeBy)
        .u16(r.versionNeeded)
        .u16(r.flags)
        .u16(r.method)
        .u16(r.time)
        .u16(r.date);
    h.u32(r.crc);
    h.u32(r.zip64Sizes ? kAll32 : static_cast<quint32>(r.compressedSize));
    h.u32(r.zip64Sizes ? kAll32 : static_cast<quint32>(r.size));
    h.u16(static_cast<quint32>(r.name.size()));
    h.u16((zip64Length != 0 ? zip64Length + 4 : 0) + (r.method == 99 ? 11 : 0));
    h.u16(0).u16(0).u16(0).u32(r.externalAttributes);
    h.u32(r.zip64Offset ? kAll32 : static_cast<quint32>(r.offset));
    h.raw(r.name);
    if (zip64Length != 0) {
        h.u16(1).u16(static_cast<quint32>(zip64Length));
        // The order is fixed: size, compressed size, offset. A value appears here only if its
        // 32-bit field holds the marker, which is how a reader tells which ones are present.
        if (r.zip64Sizes)
            h.u64(r.size).u64(r.compressedSize);
        if (r.zip64Offset)
            h.u64(r.offset);
    }
    if (r.method == 99)
        writeAesExtra(h, r.actualMethod);
    write(h.bytes);
}

void ZipContainerWriter::finish() {
    beginEntry();
    writePending();
    // Set before the directory is written, so a later add or finish() throws even if that writing
    // fails.
    finished_ = true;
    const qint64 start = written_;
    for (const Record& record : records_)
        writeCentralHeader(record);
    const qint64 size = written_ - start;
    const qint64 count = records_.size();
    // 65535 is itself the marker in the 16-bit count, so 65534 entries still fit and 65535 need
    // Zip64.
    const bool zip64 = count >= 65535 || start >= kAll32 || size >= kAll32;
    if (zip64) {
        const qint64 recordPosition = written_;
        LittleEndian z;
        // The length 44 leaves out the signature and the length field itself: 2 + 2 + 4 + 4 bytes,
        // then four 64-bit values, make 44.
        z.u32(0x06064B50).u64(44).u16(kVersionMadeBy).u16(45).u32(0).u32(0);
        z.u64(count).u64(count).u64(size).u64(start);
        // The locator must directly precede the end record, since readers look for it there; it
        // leads them to the Zip64 record's position.
        z.u32(0x07064B50).u32(0).u64(recordPosition).u32(1);
        write(z.bytes);
    }
    LittleEndian e;
    e.u32(0x06054B50).u16(0).u16(0);
    // Once one value is too large, count, size and start are all replaced by markers, as the Zip64
    // record holds the three of them.
    e.u16(zip64 ? 0xFFFF : static_cast<quint32>(count)).u16(zip64 ? 0xFFFF : static_cast<quint32>(count));
    e.u32(zip64 ? kAll32 : static_cast<quint32>(size)).u32(zip64 ? kAll32 : static_cast<quint32>(start));
    e.u16(0);
    write(e.bytes);
    // A file device may still hold buffered bytes, so a full disk might show up only here. Closing
    // is left to the caller.
    if (auto* file = qobject_cast<QFileDevice*>(output_); file && !file->flush())
        throw ArchiveIoException(file->errorString());
}

} // namespace qb
