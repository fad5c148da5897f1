#include "core/archives/EncryptedZipReader.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveExtractionTarget.h"
#include "core/archives/ArchivePaths.h"
#include "core/archives/Crc32.h"
#include "core/archives/LegacyCodePages.h"
#include "core/archives/WinZipAesCipher.h"
#include "core/archives/ZipCryptoCipher.h"
#include "core/drives/DriveList.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

#include <QIODevice>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace qb {

namespace {

// Local failures surface as the file system's own error, with the mapped kind.
[[noreturn]] void throwLocalError(int error, const QString& path) {
    throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
}

constexpr qint64 kBufferSize = 131072;
constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kMaxComment = 65535;

quint16 u16(const char* p) {
    return static_cast<quint16>(quint8(p[0]) | quint8(p[1]) << 8);
}
quint32 u32(const char* p) {
    return quint32(u16(p)) | quint32(u16(p + 2)) << 16;
}
quint64 u64(const char* p) {
    return quint64(u32(p)) | quint64(u32(p + 4)) << 32;
}

qint64 toLength(quint64 value) {
    if (value >> 63)
        throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_implausible")));
    return static_cast<qint64>(value);
}

// A run of bytes pulled from somewhere: the archive file, a cipher over it, an
// inflater over that. 0 means the end.
class Source {
public:
    virtual ~Source() = default;
    virtual qint64 read(char* data, qint64 maxSize) = 0;
};

// A byte range of the archive file with its own position; it seeks for itself on
// every read, so several may share the one descriptor.
class BoundedReadStream : public Source {
public:
    BoundedReadStream(int fd, qint64 start, qint64 length) : fd_(fd), start_(start), length_(length) {}
    qint64 read(char* data, qint64 maxSize) override {
        const qint64 want = std::min(maxSize, length_ - position_);
        if (want <= 0)
            return 0;
        ssize_t got;
        do
            got = ::pread(fd_, data, static_cast<size_t>(want), start_ + position_);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throwLocalError(errno, QStringLiteral("zip"));
        if (got == 0)
            throw ArchiveIoException(Loc::tr(QStringLiteral("error.zip_ends_inside_entry")));
        position_ += got;
        return got;
    }

private:
    int fd_;
    qint64 start_;
    qint64 length_;
    qint64 position_ = 0;
};

class CipherReadStream : public Source {
public:
    CipherReadStream(Source& inner, std::function<void(char*, qsizetype)> transform)
        : inner_(inner), transform_(std::move(transform)) {}
    qint64 read(char* data, qint64 maxSize) override {
        const qint64 got = inner_.read(data, maxSize);
        if (got > 0)
            transform_(data, got);
        return got;
    }

private:
    Source& inner_;
    std::function<void(char*, qsizetype)> transform_;
};

class InflateStream : public Source {
public:
    explicit InflateStream(Source& inner) : inner_(inner), input_(kBufferSize, Qt::Uninitialized) {
        if (inflateInit2(&z_, -15) != Z_OK)
            throw ArchiveIoException(QStringLiteral("zlib: inflateInit2"));
    }
    ~InflateStream() override { inflateEnd(&z_); }
    qint64 read(char* data, qint64 maxSize) override {
        if (ended_ || maxSize <= 0)
            return 0;
        z_.next_out = reinterpret_cast<Bytef*>(data);
        z_.avail_out = static_cast<uInt>(std::min<qint64>(maxSize, 1 << 30));
        const uInt capacity = z_.avail_out;
        for (;;) {
            const int result = inflate(&z_, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
                throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_deflate_damaged")));
            if (z_.avail_out < capacity)
                break;
            if (z_.avail_in == 0) {
                const qint64 got = inner_.read(input_.data(), input_.size());
                if (got == 0)
                    throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_deflate_truncated")));
                z_.next_in = reinterpret_cast<Bytef*>(input_.data());
                z_.avail_in = static_cast<uInt>(got);
            }
        }
        return capacity - z_.avail_out;
    }

private:
    Source& inner_;
    QByteArray input_;
    z_stream z_{};
    bool ended_ = false;
};

InvalidArchiveException wrongPassword(const QString& entry, std::exception_ptr inner = nullptr) {
    return InvalidArchiveException(
        Loc::tr(QStringLiteral("error.archive_wrong_password"), {{QStringLiteral("entry"), entry}}),
        std::move(inner));
}

InvalidArchiveException unsupported(const QString& entry, const QString& method) {
    return InvalidArchiveException(
        Loc::tr(QStringLiteral("error.archive_zip_method"),
                {{QStringLiteral("entry"), entry}, {QStringLiteral("method"), method}}));
}

// Authentication codes are compared in constant time, so timing tells an attacker
// nothing about how much of a forged code was right.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// The largest entry a password candidate is confirmed on by decoding it.
constexpr qint64 confirmLimit = qint64(16) << 20;

bool checkByteMatches(const EncryptedZipReader::Entry& entry, quint8 checkByte) {
    return checkByte == quint8(entry.crc >> 24) || checkByte == quint8(entry.time >> 8);
}

// A symbolic link, FIFO, device or socket by the Unix file type a writer stored in the
// upper half of the attributes: the tree holds none of them, and writing one as a
// regular file would change it silently on the way back. A FIFO with data is not one:
// it is what Info-ZIP stores for content it read from a pipe (zip out.zip -), and
// unzip writes it as a file, as we do.
bool isSpecial(const EncryptedZipReader::Entry& entry) {
    switch ((entry.externalAttributes >> 16) & 0xF000) {
    case 0xA000: // link
    case 0x2000: // character device
    case 0x6000: // block device
    case 0xC000: // socket
        return true;
    case 0x1000: // FIFO
        return entry.size == 0;
    default:
        return false;
    }
}

// Deflate writes at least two bits for every 258 bytes it restores, so no deflated or
// stored entry expands past 1032:1; the bound leaves room above that. Below the floor
// an archive may declare what it likes: each entry stops at its size, and the free
// space check covers the rest.
constexpr qint64 kMaxExpansion = 1100;
constexpr qint64 kExpansionFloor = qint64(1) << 30;

} // namespace

EncryptedZipReader::EncryptedZipReader(int fd, qint64 length, QString archiveName,
                                       const ZipEntryNameEncoding& nameEncoding)
    : fd_(fd), length_(length), archiveName_(std::move(archiveName)), nameEncoding_(nameEncoding),
      buffer_(kBufferSize, Qt::Uninitialized) {}

EncryptedZipReader::~EncryptedZipReader() {
    ::close(fd_);
}

std::unique_ptr<EncryptedZipReader> EncryptedZipReader::open(const QString& path, const QString& archiveName,
                                                             const ZipEntryNameEncoding& nameEncoding) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    const int fd = ::open(LocalPath::encode(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwLocalError(errno, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throwLocalError(error, path);
    }
    // From here the reader owns the descriptor and closes it however open ends.
    std::unique_ptr<EncryptedZipReader> reader(
        new EncryptedZipReader(fd, info.st_size, archiveName, nameEncoding));
    reader->readCentralDirectory();
    return reader;
}

QByteArray EncryptedZipReader::readAt(qint64 position, qint64 count) const {
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd_, bytes.data() + done, static_cast<size_t>(count - done), position + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwLocalError(errno, archiveName_);
        if (got == 0)
            throw ArchiveIoException(Loc::tr(QStringLiteral("error.zip_unexpected_end")));
        done += got;
    }
    return bytes;
}

void EncryptedZipReader::readCentralDirectory() {
    if (length_ < kEndRecordSize)
        throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_too_short")));
    const qint64 tailLength = std::min(length_, kEndRecordSize + kMaxComment);
    const qint64 tailStart = length_ - tailLength;
    const QByteArray tail = readAt(tailStart, tailLength);
    qint64 end = -1;
    for (qint64 i = tailLength - kEndRecordSize; i >= 0; --i) {
        if (u32(tail.constData() + i) == 0x06054B50) {
            end = i;
            break;
        }
    }
    if (end < 0)
        throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_no_end_record")));
    const char* e = tail.constData() + end;
    const qint64 endPosition = tailStart + end;
    quint64 thisDisk = u16(e + 4);
    quint64 directoryDisk = u16(e + 6);
    qint64 count = u16(e + 10);
    qint64 size = u32(e + 12);
    qint64 offset = u32(e + 16);
    if (count == 0xFFFF || size == 0xFFFFFFFFll || offset == 0xFFFFFFFFll) {
        if (endPosition < 20)
            throw InvalidDataException(Loc::tr(QStringLiteral("error.zip64_no_locator")));
        const QByteArray locator = readAt(endPosition - 20, 20);
        if (u32(locator.constData()) != 0x07064B50)
            throw InvalidDataException(Loc::tr(QStringLiteral("error.zip64_no_locator")));
        const qint64 recordPosition = toLength(u64(locator.constData() + 8));
        if (recordPosition > length_ - 56)
            throw InvalidDataException(Loc::tr(QStringLiteral("error.zip64_bad_end_record")));
        const QByteArray record = readAt(recordPosition, 56);
        const char* z = record.constData();
        if (u32(z) != 0x06064B50)
            throw InvalidDataException(Loc::tr(QStringLiteral("error.zip64_bad_end_record")));
        thisDisk = u32(z + 16);
        directoryDisk = u32(z + 20);
        count = toLength(u64(z + 32));
        size = toLength(u64(z + 40));
        offset = toLength(u64(z + 48));
    }
    if (thisDisk != 0 || directoryDisk != 0)
        throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_split")));
    if (offset > endPosition || size > endPosition - offset || size > 0x7FFFFFC7)
        throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_directory_outside")));
    const QByteArray directory = readAt(offset, size);
    const char* d = directory.constData();
    qint64 at = 0;
    const auto corrupt = [] {
        return InvalidDataException(Loc::tr(QStringLiteral("error.zip_bad_directory_entry")));
    };
    entries_.reserve(static_cast<qsizetype>(std::min<qint64>(count, size / 46 + 1)));
    qint64 totalSize = 0;
    for (qint64 i = 0; i < count; ++i) {
        if (size - at < 46 || u32(d + at) != 0x02014B50)
            throw corrupt();
        const char* h = d + at;
        const qint64 nameLength = u16(h + 28), extraLength = u16(h + 30), commentLength = u16(h + 32);
        if (46 + nameLength + extraLength + commentLength > size - at)
            throw corrupt();
        Entry entry;
        entry.versionMadeBy = u16(h + 4);
        entry.flags = u16(h + 8);
        entry.method = u16(h + 10);
        entry.actualMethod = entry.method;
        entry.time = u16(h + 12);
        entry.date = u16(h + 14);
        entry.crc = u32(h + 16);
        entry.compressedSize = u32(h + 20);
        entry.size = u32(h + 24);
        entry.externalAttributes = u32(h + 38);
        entry.offset = u32(h + 42);
        const QByteArray nameBytes(h + 46, nameLength);
        entry.name = (entry.flags & 0x0800) ? LocalPath::decode(nameBytes)
                                            : nameEncoding_.decode(nameBytes, entry.versionMadeBy >> 8);
        const char* extra = h + 46 + nameLength;
        qint64 left = extraLength;
        while (left > 3) {
            const quint16 id = u16(extra);
            const qint64 dataSize = std::min<qint64>(u16(extra + 2), left - 4);
            const char* data = extra + 4;
            if (id == 1) {
                qint64 used = 0;
                auto take = [&](qint64& field) {
                    if (field == 0xFFFFFFFFll && dataSize - used >= 8) {
                        field = toLength(u64(data + used));
                        used += 8;
                    }
                };
                take(entry.size);
                take(entry.compressedSize);
                take(entry.offset);
            } else if (id == 0x9901 && dataSize > 6) {
                entry.aesVersion = u16(data);
                entry.aesStrength = quint8(data[4]);
                entry.actualMethod = u16(data + 5);
            }
            extra += 4 + dataSize;
            left -= 4 + dataSize;
        }
        // The positions and totals later worked out from these values stay in range
        // only when the 30-byte local header and the data lie inside the file and the
        // sizes add up without overflow; no archive that can be read breaks either.
        if (entry.offset > length_ - 30 || entry.compressedSize > length_ - 30 - entry.offset ||
            entry.size > std::numeric_limits<qint64>::max() - totalSize)
            throw corrupt();
        totalSize += entry.size;
        entries_.append(std::move(entry));
        at += 46 + nameLength + extraLength + commentLength;
    }
    refuseOverlaps();
}

void EncryptedZipReader::refuseOverlaps() const {
    // Several headers over one run of data is how a small zip holds terabytes (one
    // deflate stream reached from every header); no zip writer makes it, and unzip
    // refuses it as well. Each entry runs from its local header to the end of its data.
    struct Span {
        qint64 start;
        qint64 end;
        qsizetype index;
    };
    QList<Span> spans;
    spans.reserve(entries_.size());
    for (qsizetype i = 0; i < entries_.size(); ++i)
        spans.append({entries_[i].offset, dataStart(entries_[i]) + entries_[i].compressedSize, i});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    });
    const Span* reach = nullptr;
    for (const Span& span : std::as_const(spans)) {
        if (reach && span.start < reach->end) {
            const auto [first, second] = std::minmax(reach->index, span.index);
            throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_overlapping_entries"),
                                               {{QStringLiteral("first"), entries_[first].name},
                                                {QStringLiteral("second"), entries_[second].name}}));
        }
        if (!reach || span.end > reach->end)
            reach = &span;
    }
}

ArchiveEncryption EncryptedZipReader::method() const {
    const bool aes = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.isAes(); });
    return aes ? ArchiveEncryption::Aes256 : ArchiveEncryption::ZipCrypto;
}

qint64 EncryptedZipReader::dataStart(const Entry& entry) const {
    const QByteArray header = readAt(entry.offset, 30);
    if (u32(header.constData()) != 0x04034B50)
        throw InvalidDataException(
            Loc::tr(QStringLiteral("error.zip_bad_local_header"), {{QStringLiteral("entry"), entry.name}}));
    return entry.offset + 30 + u16(header.constData() + 26) + u16(header.constData() + 28);
}

bool EncryptedZipReader::matches(const Entry& entry, const QByteArray& password) const {
    const qint64 start = dataStart(entry);
    if (entry.isAes()) {
        const int saltSize = WinZipAesCipher::saltSize(entry.aesStrength);
        const QByteArray stored = readAt(start, saltSize + 2);
        return WinZipAesCipher::verifier(password, stored.left(saltSize), entry.aesStrength) ==
               stored.mid(saltSize);
    }
    if (entry.compressedSize < 12)
        return false;
    QByteArray header = readAt(start, 12);
    ZipCryptoCipher cipher(password);
    cipher.decrypt(header);
    return checkByteMatches(entry, quint8(header[11]));
}

std::optional<ZipEncryptionKey> EncryptedZipReader::tryPassword(const QString& password) const {
    if (password.isNull())
        throw ArgumentNullException(QStringLiteral("password"));
    QList<const Entry*> sample;
    for (const Entry& entry : entries_) {
        if (entry.isEncrypted() && !entry.isDirectory())
            sample.append(&entry);
        if (sample.size() == 8)
            break;
    }
    QList<QByteArray> candidates{password.toUtf8()};
    const bool ascii =
        std::all_of(password.begin(), password.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const QLocale culture;
        QList<int> tried;
        for (int codePage : {LegacyCodePages::ansiCodePage(culture), LegacyCodePages::oemCodePage(culture)}) {
            if (codePage == 65001 || tried.contains(codePage))
                continue;
            tried.append(codePage);
            if (auto bytes = LegacyCodePages::encode(codePage, password))
                candidates.append(*bytes);
        }
    }
    // The header checks let a wrong password through now and then (ZipCrypto's holds one
    // byte: once in 256 for an archive of one entry). Where the password has more than
    // one encoding, the first that passes them may be the wrong one, so it is confirmed
    // by decoding the smallest entry against its checksum before it is taken.
    const Entry* smallest = nullptr;
    for (const Entry* entry : std::as_const(sample)) {
        if (!smallest || entry->compressedSize < smallest->compressedSize)
            smallest = entry;
    }
    const auto confirmed = [&](const QByteArray& bytes) {
        if (candidates.size() < 2 || !smallest || smallest->compressedSize > confirmLimit)
            return true;
        try {
            const_cast<EncryptedZipReader*>(this)->decodeChecked(
                *smallest, &bytes, [](const char*, qint64) {}, CancellationToken::none());
            return true;
        } catch (const Exception&) {
            return false;
        }
    };
    std::optional<ZipEncryptionKey> found;
    for (const QByteArray& bytes : candidates) {
        const bool all =
            std::all_of(sample.begin(), sample.end(), [&](const Entry* e) { return matches(*e, bytes); });
        if (all && confirmed(bytes)) {
            found = ZipEncryptionKey{bytes, method()};
            break;
        }
    }
    // Encodings that did not fit are wiped; the one that did lives on in the key.
    for (QByteArray& bytes : candidates) {
        if (!found || bytes.constData() != found->password.constData())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
    return found;
}

void EncryptedZipReader::decode(const Entry& entry, const QByteArray* password,
                                const std::function<void(const char*, qint64)>& sink,
                                const CancellationToken& token) {
    if (entry.flags & 0x0040)
        throw unsupported(entry.name, QStringLiteral("PKWARE SES"));
    const quint16 method = entry.isAes() ? entry.actualMethod : entry.method;
    if (method != 0 && method != 8)
        throw unsupported(entry.name, QString::number(method));
    const qint64 start = dataStart(entry);

    std::unique_ptr<BoundedReadStream> range;
    std::unique_ptr<WinZipAesCipher> aes;
    std::unique_ptr<ZipCryptoCipher> zipCrypto;
    std::unique_ptr<CipherReadStream> cipherStream;
    Source* source = nullptr;
    qint64 macPosition = 0;
    if (entry.isEncrypted() && !password) {
        throw InvalidArchiveException(Loc::tr(QStringLiteral("error.archive_password_required"),
                                              {{QStringLiteral("name"), archiveName_}}));
    } else if (entry.isEncrypted() && entry.isAes()) {
        const int saltSize = WinZipAesCipher::saltSize(entry.aesStrength);
        const qint64 dataLength = entry.compressedSize - saltSize - 12;
        if (dataLength < 0)
            throw wrongPassword(entry.name);
        const QByteArray stored = readAt(start, saltSize + 2);
        auto created = WinZipAesCipher::create(*password, stored.left(saltSize), entry.aesStrength);
        if (created.verifier != stored.mid(saltSize))
            throw wrongPassword(entry.name);
        aes = std::move(created.cipher);
        range = std::make_unique<BoundedReadStream>(fd_, start + saltSize + 2, dataLength);
        WinZipAesCipher* cipher = aes.get();
        cipherStream = std::make_unique<CipherReadStream>(
            *range, [cipher](char* b, qsizetype n) { cipher->decrypt(b, n); });
        source = cipherStream.get();
        macPosition = start + entry.compressedSize - 10;
    } else if (entry.isEncrypted()) {
        if (entry.compressedSize < 12)
            throw wrongPassword(entry.name);
        QByteArray header = readAt(start, 12);
        zipCrypto = std::make_unique<ZipCryptoCipher>(*password);
        zipCrypto->decrypt(header);
        if (!checkByteMatches(entry, quint8(header[11])))
            throw wrongPassword(entry.name);
        range = std::make_unique<BoundedReadStream>(fd_, start + 12, entry.compressedSize - 12);
        ZipCryptoCipher* cipher = zipCrypto.get();
        cipherStream = std::make_unique<CipherReadStream>(
            *range, [cipher](char* b, qsizetype n) { cipher->decrypt(b, n); });
        source = cipherStream.get();
    } else {
        range = std::make_unique<BoundedReadStream>(fd_, start, entry.compressedSize);
        source = range.get();
    }

    std::unique_ptr<InflateStream> inflater;
    if (method == 8) {
        inflater = std::make_unique<InflateStream>(*source);
        source = inflater.get();
    }
    quint32 crc = 0;
    qint64 count = 0;
    for (;;) {
        const qint64 got = source->read(buffer_.data(), kBufferSize);
        if (got == 0)
            break;
        token.throwIfCancelled();
        // Nothing past the declared size is passed on: a small entry that inflates
        // without end would otherwise fill the disk before its size was compared.
        if (got > entry.size - count)
            throw InvalidDataException(Loc::tr(QStringLiteral("error.zip_entry_too_long"),
                                               {{QStringLiteral("entry"), entry.name},
                                                {QStringLiteral("size"), QString::number(entry.size)}}));
        crc = Crc32::append(crc, buffer_.constData(), got);
        count += got;
        sink(buffer_.constData(), got);
    }
    if (aes) {
        while (cipherStream->read(buffer_.data(), kBufferSize) > 0) {
        }
        if (!sameBytes(aes->finishMac(), readAt(macPosition, 10)))
            throw wrongPassword(entry.name);
    }
    const bool crcChecked = !(entry.isAes() && entry.aesVersion == 2);
    if (count != entry.size || (crcChecked && crc != entry.crc)) {
        if (entry.isEncrypted())
            throw wrongPassword(entry.name);
        throw InvalidDataException(
            Loc::tr(QStringLiteral("error.zip_checksum"), {{QStringLiteral("entry"), entry.name}}));
    }
}

void EncryptedZipReader::decodeChecked(const Entry& entry, const QByteArray* password,
                                       const std::function<void(const char*, qint64)>& sink,
                                       const CancellationToken& token) {
    try {
        decode(entry, password, sink, token);
    } catch (const InvalidDataException&) {
        if (!entry.isEncrypted())
            throw;
        throw wrongPassword(entry.name, std::current_exception());
    }
}

void EncryptedZipReader::readContent(const Entry& entry, const QByteArray* password, QIODevice& output,
                                     const CancellationToken& token) {
    decodeChecked(
        entry, password,
        [&](const char* data, qint64 size) {
            if (output.write(data, size) != size)
                throw ArchiveIoException(output.errorString());
        },
        token);
}

QStringList EncryptedZipReader::extractTo(const QString& targetDirectory,
                                          const std::optional<ZipEncryptionKey>& key,
                                          const CancellationToken& token,
                                          const ArchiveExtractionOptions& options) {
    const QByteArray* password = key ? &key->password : nullptr;
    ArchiveExtractionTarget target(targetDirectory, archiveName_, token, options);
    qint64 total = 0;
    qint64 declared = 0;
    for (const Entry& entry : entries_) {
        total += entry.size;
        if (!entry.isDirectory() && !isSpecial(entry))
            declared += entry.size;
    }
    target.setTotal(total);
    // Every entry stops at its declared size, so the declared sizes are all that this
    // extraction can write: a zip that declares more than deflate can make of its
    // length lies about its sizes (the bombs that reuse one stream are refused at
    // open), and one that declares more than the free space would only fail later.
    if (declared > kExpansionFloor && declared / kMaxExpansion > length_)
        throw InvalidArchiveException(
            Loc::tr(QStringLiteral("error.archive_expansion"),
                    {{QStringLiteral("name"), archiveName_},
                     {QStringLiteral("size"), DriveList::formatDriveSize(declared)},
                     {QStringLiteral("archive"), DriveList::formatDriveSize(length_)}}));
    target.reserve(declared);
    qint64 done = 0;
    QStringList refused;
    for (const Entry& entry : entries_) {
        token.throwIfCancelled();
        QString relative;
        try {
            relative = ArchiveExtractionTarget::relativePathOf(entry.name);
            if (relative.isEmpty())
                continue;
            if (entry.isDirectory()) {
                target.addDirectory(relative, entry.name, entry.modified(), entry.unixMode());
                continue;
            }
            if (isSpecial(entry)) {
                target.skip(entry.name);
                continue;
            }
            target.beginFile(relative, entry.name);
        } catch (const InvalidArchiveException& error) {
            refused.append(error.message());
            continue;
        }
        decodeChecked(
            entry, password,
            [&](const char* data, qint64 size) {
                target.write(data, size);
                done += size;
                target.reportDone(done);
            },
            token);
        target.endFile(entry.modified(), entry.unixMode());
    }
    target.finish();
    if (!refused.isEmpty())
        throw InvalidArchiveException(refused.join(QLatin1Char('\n')));
    return target.skipped();
}

std::optional<QDateTime> EncryptedZipReader::Entry::modified() const {
    // DOS times have no zone: they are the local time of whoever wrote them.
    const QDate day(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime clock(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    if (!day.isValid() || !clock.isValid())
        return std::nullopt;
    return QDateTime(day, clock);
}

std::optional<quint32> EncryptedZipReader::Entry::unixMode() const {
    // Only Unix writers fill the upper half; its type bits must agree with the entry.
    const quint32 mode = externalAttributes >> 16;
    const quint32 type = mode & 0xF000;
    if (type != (isDirectory() ? 0x4000u : 0x8000u))
        return std::nullopt;
    return mode & 0777;
}

} // namespace qb
