/*
 * Checks the header sizes of a 7z file with a few positioned reads, without unpacking anything.
 * verify reads the start header, checks that the next header it points to lies in the file, and
 * hands the beginning of that header to checkEncodedHeader. That function walks the fields with
 * HeaderReader strictly in file order, since the place of each field depends on those before it.
 * It returns as soon as it cannot follow the data and throws only when a size or position is out
 * of bounds.
 */
#include "core/archives/SevenZipHeaderCheck.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/drives/DriveList.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

constexpr qint64 kStartHeaderSize = 32;
// An encoded header is a few dozen bytes: where its streams are and how they unpack.
constexpr qint64 kEncodedHeaderRead = 65536;

// Property ids the walk recognises; a different one where an id is expected ends the walk without
// a verdict.
enum : quint8 {
    kEnd = 0x00,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kEncodedHeader = 0x17,
};

// Builds the value from the highest byte down, so host byte order and alignment do not matter: the
// bytes 01 02 followed by six zeros give 0x0201, or 513.
quint64 le64(const char* p) {
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | quint8(p[i]);
    return value;
}

// Repeats short and interrupted reads until count bytes are there. At the end of the file it
// returns fewer bytes rather than failing, so the caller has to look at the size of the result.
QByteArray readAt(int fd, qint64 position, qint64 count, const QString& path) {
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(count - done), position + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

// The fields of an encoded header, read as far as they go; running out of bytes or
// meeting something unexpected ends the reading without a verdict.
class HeaderReader {
public:
    explicit HeaderReader(const QByteArray& bytes) : bytes_(bytes) {}

    std::optional<quint8> byte() {
        if (at_ >= bytes_.size())
            return std::nullopt;
        return quint8(bytes_[at_++]);
    }
    // 7z's variable-length number: the leading one bits of the first byte say how
    // many bytes follow, little-endian; the rest of the first byte is the top part.
    std::optional<quint64> number() {
        const auto first = byte();
        if (!first)
            return std::nullopt;
        quint64 value = 0;
        quint8 mask = 0x80;
        // Example: 0x81 0x02 has one leading one bit, so 0x02 becomes the low byte and the
        // remaining bits of 0x81, which are 1, go above it: 0x0102, or 258. A first byte of 0xFF
        // takes eight more bytes and adds no bits of its own.
        for (int i = 0; i < 8; ++i) {
            if ((*first & mask) == 0)
                return value | (quint64(*first & (mask - 1)) << (8 * i));
            const auto next = byte();
            if (!next)
                return std::nullopt;
            value |= quint64(*next) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    bool skip(quint64 count) {
        // Compares with what is left instead of adding to at_, so a huge count cannot overflow the
        // position.
        if (count > quint64(bytes_.size() - at_))
            return false;
        at_ += qsizetype(count);
        return true;
    }
    // A count of items that each take at least one byte cannot exceed what is left.
    bool plausibleCount(quint64 count) const { return count <= quint64(bytes_.size() - at_); }

private:
    const QByteArray& bytes_;
    qsizetype at_ = 0;
};

// Skips a list of four-byte CRCs. A nonzero first byte means every item has one; otherwise a bit
// per item follows. For ten items with the bits 0xFF 0x40, nine are defined and 36 bytes are
// skipped. The caller has already bounded count with plausibleCount, so the product cannot
// overflow.
bool skipDigests(HeaderReader& reader, quint64 count) {
    const auto allDefined = reader.byte();
    if (!allDefined)
        return false;
    quint64 defined = count;
    if (*allDefined == 0) {
        defined = 0;
        for (quint64 i = 0; i < (count + 7) / 8; ++i) {
            const auto bits = reader.byte();
            if (!bits)
                return false;
            defined += quint64(__builtin_popcount(*bits));
        }
    }
    return reader.skip(defined * 4);
}

[[noreturn]] void outside() {
    throw InvalidDataException(Loc::tr(QStringLiteral("error.sevenzip_header_outside")));
}

// The streams an encoded header describes: the packed ones must lie in the file, and
// no unpacked one may exceed the header limit.
void checkEncodedHeader(const QByteArray& header, qint64 length) {
    HeaderReader reader(header);
    // A header that is not encoded, or is empty, needs no walk: its size was already held against
    // the file in verify.
    if (reader.byte() != kEncodedHeader)
        return;
    for (;;) {
        const auto id = reader.byte();
        if (!id || *id == kEnd)
            return;
        if (*id == kPackInfo) {
            const auto position = reader.number();
            const auto streams = reader.number();
            if (!position || !streams || !reader.plausibleCount(*streams))
                return;
            quint64 end = *position;
            for (;;) {
                const auto part = reader.byte();
                if (!part)
                    return;
                if (*part == kEnd)
                    break;
                if (*part == kSize) {
                    for (quint64 i = 0; i < *streams; ++i) {
                        const auto size = reader.number();
                        if (!size)
                            return;
                        // Testing the size first keeps the subtraction from wrapping. With a
                        // length of 1000, an end of 900 and a size of 200, 900 exceeds 800 and the
                        // file is refused.
                        if (*size > quint64(length) || end > quint64(length) - *size)
                            outside();
                        end += *size;
                    }
                } else if (*part != kCrc || !skipDigests(reader, *streams)) {
                    return;
                }
            }
            // Positions count from behind the start header, so the final limit is 32 bytes lower
            // than the file length. This also catches a bad position when no sizes were listed.
            if (end > quint64(length - kStartHeaderSize))
                outside();
        } else if (*id == kUnpackInfo) {
            if (reader.byte() != kFolder)
                return;
            const auto folders = reader.number();
            // The last byte tested is 7z's external flag; unless it is 0 the folder definitions do
            // not follow here.
            if (!folders || !reader.plausibleCount(*folders) || reader.byte() != 0)
                return;
            // Holds the number of unpacked streams of each folder, because the sizes come only
            // after all folders have been described.
            QList<quint64> outputs;
            for (quint64 f = 0; f < *folders; ++f) {
                const auto coders = reader.number();
                if (!coders || !reader.plausibleCount(*coders))
                    return;
                quint64 inputs = 0, outs = 0;
                for (quint64 c = 0; c < *coders; ++c) {
                    const auto flags = reader.byte();
                    // The low four bits give the length of the codec id. 0x10 announces explicit
                    // stream counts instead of one in and one out, and 0x20 announces properties.
                    // So 0x23 means a three-byte id, one stream each way, and properties preceded
                    // by their length.
                    if (!flags || !reader.skip(*flags & 0x0F))
                        return;
                    quint64 in = 1, out = 1;
                    if (*flags & 0x10) {
                        const auto i = reader.number();
                        const auto o = reader.number();
                        if (!i || !o || !reader.plausibleCount(*i) || !reader.plausibleCount(*o))
                            return;
                        in = *i;
                        out = *o;
                    }
                    if (*flags & 0x20) {
                        const auto properties = reader.number();
                        if (!properties)
                            return;
                        if (!reader.skip(*properties))
                            outside();
                    }
                    inputs += in;
                    outs += out;
                }
                // Every output but one is bound to an input, so there must be at least outs - 1
                // inputs; otherwise the subtraction for packed would wrap. Two simple coders give
                // inputs 2, outs 2, one bind pair and one packed stream.
                if (outs == 0 || inputs + 1 < outs)
                    return;
                const quint64 bindPairs = outs - 1;
                if (!reader.plausibleCount(bindPairs * 2))
                    return;
                for (quint64 b = 0; b < bindPairs * 2; ++b)
                    if (!reader.number())
                        return;
                const quint64 packed = inputs - bindPairs;
                // Indexes of packed streams are stored only when there is more than one; reading
                // them for a single stream would put the walk out of step.
                if (packed > 1) {
                    if (!reader.plausibleCount(packed))
                        return;
                    for (quint64 p = 0; p < packed; ++p)
                        if (!reader.number())
                            return;
                }
                outputs.append(outs);
            }
            if (reader.byte() != kCodersUnpackSize)
                return;
            for (const quint64 count : std::as_const(outputs)) {
                for (quint64 i = 0; i < count; ++i) {
                    const auto size = reader.number();
                    if (!size)
                        return;
                    // Applies to each coder's output, intermediate ones included. The size is
                    // clamped for the message because formatDriveSize is given a signed number.
                    if (*size > quint64(SevenZipHeaderCheck::maxHeaderBytes))
                        throw InvalidDataException(
                            Loc::tr(QStringLiteral("error.sevenzip_header_too_large"),
                                    {{QStringLiteral("size"),
                                      DriveList::formatDriveSize(qint64(std::min<quint64>(
                                          *size, quint64(std::numeric_limits<qint64>::max()))))}}));
                }
            }
            // The digests and the end of the unpack information need no look.
            return;
        } else {
            return;
        }
    }
}

} // namespace

void SevenZipHeaderCheck::verify(const QString& archivePath) {
    LocalFileIo::Descriptor file(::open(LocalPath::encode(archivePath).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, archivePath), archivePath);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, archivePath), archivePath);
    const qint64 length = qint64(info.st_size);
    const QByteArray start = readAt(file.get(), 0, kStartHeaderSize, archivePath);
    static const char signature[] = {'7', 'z', char(0xBC), char(0xAF), 0x27, 0x1C};
    // A file too short for a start header, or without the six signature bytes, passes as not being
    // 7z.
    if (start.size() < kStartHeaderSize || std::memcmp(start.constData(), signature, 6) != 0)
        return;
    const quint64 offset = le64(start.constData() + 12);
    const quint64 size = le64(start.constData() + 20);
    // No next header means there is nothing to check.
    if (size == 0)
        return;
    const quint64 room = quint64(length - kStartHeaderSize);
    // Comparing the size with room - offset avoids an overflowing sum. A file of 132 bytes has
    // room for 100, so offset 90 with size 20 is refused. After this test both values also fit the
    // signed casts below.
    if (offset > room || size > room - offset)
        outside();
    const QByteArray header = readAt(file.get(), kStartHeaderSize + qint64(offset),
                                     std::min<qint64>(qint64(size), kEncodedHeaderRead), archivePath);
    checkEncodedHeader(header, length);
}

} // namespace qb
