// What opening an archive may write and ask for is bounded by what the archive can
// honestly hold: entries stop at their declared sizes, entries that share data are
// refused, declared totals must fit the free space and a ratio deflate can reach, 7z
// headers must lie inside the file, and entries the tree cannot hold or keep (special
// files, names several entries share) are reported before a write-back drops them.
// The fixtures are made at run time by python3 (zipfile and hand-packed headers) and
// the real 7z; unzip says which zips are overlapping bombs.

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/archives/ArchiveFormats.h"
#include "core/drives/DriveList.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include "ArchiveTreeSupport.h"
#include "support/LanguageScope.h"

#include <QDirIterator>
#include <QFileInfo>

#include <atomic>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qb {
namespace {

using test::runPeer;
using test::runPython;

// Zips by mode: too-long (an entry declaring 1,000 bytes over 64 MiB of deflated
// zeros), shared-header (three directory entries over one 100 MiB stream),
// header-inside (an entry whose local header lies inside another's data), lying (an
// entry declaring 3 GiB over 1 MiB of data), honest MiB (a zipfile entry of that many
// MiB of zeros), special (FIFO, devices, a socket, pipe content and shared names).
const QByteArray kZipMaker = R"PY(
import struct, sys, zlib, zipfile, warnings
warnings.simplefilter("ignore")
mode, out = sys.argv[1], sys.argv[2]
def local(name, method, crc, csize, size):
    n = name.encode()
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x21, crc, csize, size, len(n), 0) + n
def central(name, method, crc, csize, size, offset, attr=0x81a40000):
    n = name.encode()
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, method, 0, 0x21, crc, csize,
                       size, len(n), 0, 0, 0, 0, attr, offset) + n
def finish(body, entries):
    directory = b''.join(central(*e) for e in entries)
    return body + directory + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries),
                                          len(directory), len(body), 0)
def zeros(total):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = bytes(1 << 20)
    return b''.join(c.compress(block) for _ in range(total >> 20)) + c.flush()
if mode == 'too-long':
    data = zeros(64 << 20)
    crc = zlib.crc32(bytes(1000))
    zipped = finish(local('big.bin', 8, crc, len(data), 1000) + data, [('big.bin', 8, crc, len(data), 1000, 0)])
elif mode == 'shared-header':
    size = 100 << 20
    data = zeros(size)
    crc = zlib.crc32(bytes(size))
    zipped = finish(local('a.bin', 8, crc, len(data), size) + data,
                    [(n, 8, crc, len(data), size, 0) for n in ('a.bin', 'b.bin', 'c.bin')])
elif mode == 'header-inside':
    inner = local('b.txt', 0, zlib.crc32(b'hello'), 5, 5) + b'hello'
    zipped = finish(local('a.bin', 0, zlib.crc32(inner), len(inner), len(inner)) + inner,
                    [('a.bin', 0, zlib.crc32(inner), len(inner), len(inner), 0),
                     ('b.txt', 0, zlib.crc32(b'hello'), 5, 5, 30 + 5)])
elif mode == 'lying':
    data = zeros(1 << 20)
    zipped = finish(local('huge.bin', 8, 0, len(data), 3 << 30) + data, [('huge.bin', 8, 0, len(data), 3 << 30, 0)])
elif mode == 'honest':
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        with z.open('zeros.bin', 'w') as f:
            block = bytes(1 << 20)
            for _ in range(int(sys.argv[3])):
                f.write(block)
    sys.exit(0)
elif mode == 'special':
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        def add(name, bits, data=b''):
            info = zipfile.ZipInfo(name, (2024, 5, 17, 13, 45, 30))
            info.create_system = 3
            info.external_attr = bits << 16
            z.writestr(info, data)
        add('docs/plan.txt', 0o100644, b'plan')
        add('docs/fifo', 0o010644)
        add('docs/tty', 0o020620)
        add('docs/disk', 0o060660)
        add('docs/socket', 0o140755)
        add('-', 0o010600, b'read from a pipe\n')
        add('a.txt', 0o100644, b'first')
        add('./a.txt', 0o100644, b'second')
        for text in (b'one', b'two', b'three'):
            add('b.txt', 0o100644, text)
    sys.exit(0)
open(out, 'wb').write(zipped)
)PY";

ArchiveFormat zipFormat() {
    return *ArchiveFormats::forPath(QStringLiteral("a.zip"));
}

QStringList everythingBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

qint64 bytesBelow(const QString& root) {
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

qint64 freeBytes(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

QString corrupt(const QString& name, const QString& error) {
    return Loc::tr(QStringLiteral("error.archive_corrupt"),
                   {{QStringLiteral("name"), name}, {QStringLiteral("error"), error}});
}

class ArchiveBoundsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    test::LanguageScope english{"en"};
    QString path(const QString& name) const { return dir.filePath(name); }

    QString makeZip(const QString& mode, const QStringList& more = {}) {
        const QString zip = path(mode + QStringLiteral(".zip"));
        const test::PeerResult made = runPython(kZipMaker, QStringList{mode, zip} + more);
        EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
        return zip;
    }

    // The extraction's error text, or an empty text when it succeeded; the written
    // bytes are counted through the progress it reports.
    QString extractError(const QString& archive, const QString& target, ArchiveExtractionOptions options = {},
                         qint64* written = nullptr) {
        std::atomic<qint64> done{0};
        options.progress = [&done](const BytesProgress& progress) { done = progress.transferred; };
        QString error;
        try {
            ArchiveExtractor::extract(*ArchiveFormats::forPath(archive), archive, target,
                                      QFileInfo(archive).fileName(), std::nullopt, {}, options);
        } catch (const Exception& failure) {
            error = failure.message();
        }
        if (written)
            *written = done;
        return error;
    }
};

// The entry says 1,000 bytes; its data inflates to 64 MiB. Writing stops at the declared
// size (before, all of it was written and the size compared afterwards).
TEST_F(ArchiveBoundsTest, AnEntryStopsAtItsDeclaredSize) {
    const QString zip = makeZip(QStringLiteral("too-long"));
    ASSERT_LT(QFileInfo(zip).size(), 100000);
    const QString target = path(QStringLiteral("out"));
    qint64 written = -1;
    EXPECT_EQ(
        extractError(zip, target, {}, &written),
        corrupt(QStringLiteral("too-long.zip"), Loc::tr(QStringLiteral("error.zip_entry_too_long"),
                                                        {{QStringLiteral("entry"), QStringLiteral("big.bin")},
                                                         {QStringLiteral("size"), QStringLiteral("1000")}})));
    EXPECT_LE(written, 1000);
    EXPECT_LE(bytesBelow(target), 1000);
}

// Central-directory entries over data another entry holds: a few hundred KB that
// extract to gigabytes. unzip refuses them as overlapped; so does opening, before
// anything is written or a password is asked for.
TEST_F(ArchiveBoundsTest, EntriesThatShareDataAreRefusedAtOpenAsUnzipRefusesThem) {
    const struct {
        const char* mode;
        const char* first;
        const char* second;
    } cases[] = {{"shared-header", "a.bin", "b.bin"}, {"header-inside", "a.bin", "b.txt"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.mode);
        const QString zip = makeZip(QString::fromLatin1(each.mode));
        const test::PeerResult unzip = runPeer(QStringLiteral("unzip"), {QStringLiteral("-t"), zip});
        EXPECT_NE(unzip.exitCode, 0);
        EXPECT_TRUE(unzip.output.contains("overlapped components")) << unzip.output.toStdString();

        const QString name = QFileInfo(zip).fileName();
        const QString refusal =
            corrupt(name, Loc::tr(QStringLiteral("error.zip_overlapping_entries"),
                                  {{QStringLiteral("first"), QString::fromLatin1(each.first)},
                                   {QStringLiteral("second"), QString::fromLatin1(each.second)}}));
        try {
            ArchiveExtractor::openEncryptedZip(zip, name);
            ADD_FAILURE() << "the reader opened overlapping entries";
        } catch (const InvalidArchiveException& error) {
            EXPECT_EQ(error.message(), refusal);
        }
        const QString target = path(QString::fromLatin1(each.mode) + QStringLiteral("-out"));
        EXPECT_EQ(extractError(zip, target), refusal);
        EXPECT_EQ(bytesBelow(target), 0);

        bool asked = false;
        const QString work = path(QStringLiteral("work"));
        QDir().mkpath(work);
        try {
            ArchiveFileSystem::open(std::make_shared<LocalFileSystem>(), zip, std::nullopt, {}, {}, work,
                                    [&](const ArchivePasswordRequest&, const CancellationToken&) {
                                        asked = true;
                                        return std::optional<QString>();
                                    });
            ADD_FAILURE() << "the archive opened";
        } catch (const InvalidArchiveException& error) {
            EXPECT_EQ(error.message(), refusal);
        }
        EXPECT_FALSE(asked);
        EXPECT_TRUE(everythingBelow(work).isEmpty())
            << everythingBelow(work).join(QLatin1Char(' ')).toStdString();
    }
}

// What the entries declare is known before the first byte: more than the free space
// allows fails at once with the free-space text, and more than deflate can make of the
// archive's length is refused as a bomb; nothing is written in either case. The same
// 200 MiB of zeros extracts when there is room.
TEST_F(ArchiveBoundsTest, DeclaredSizesMustFitTheFreeSpaceAndWhatDeflateCanReach) {
    const QString honest = makeZip(QStringLiteral("honest"), {QStringLiteral("200")});
    ASSERT_LT(QFileInfo(honest).size(), 1 << 20);
    const qint64 available = freeBytes(dir.path());
    ASSERT_GT(available, qint64(600) << 20) << "the test needs some free space";

    ArchiveExtractionOptions cramped;
    cramped.minimumFreeBytes = available - (qint64(100) << 20);
    qint64 written = -1;
    const QString target = path(QStringLiteral("cramped"));
    EXPECT_EQ(extractError(honest, target, cramped, &written),
              Loc::tr(QStringLiteral("error.archive_disk_space"),
                      {{QStringLiteral("name"), QStringLiteral("honest.zip")}}));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(bytesBelow(target), 0);

    ArchiveExtractionOptions roomy;
    roomy.minimumFreeBytes = qint64(64) << 20;
    EXPECT_EQ(extractError(honest, path(QStringLiteral("roomy")), roomy), QString());
    EXPECT_EQ(QFileInfo(path(QStringLiteral("roomy/zeros.bin"))).size(), qint64(200) << 20);

    const QString lying = makeZip(QStringLiteral("lying"));
    EXPECT_EQ(extractError(lying, path(QStringLiteral("lying-out")), roomy, &written),
              Loc::tr(QStringLiteral("error.archive_expansion"),
                      {{QStringLiteral("name"), QStringLiteral("lying.zip")},
                       {QStringLiteral("size"), DriveList::formatDriveSize(qint64(3) << 30)},
                       {QStringLiteral("archive"), DriveList::formatDriveSize(QFileInfo(lying).size())}}));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(bytesBelow(path(QStringLiteral("lying-out"))), 0);
}

// FIFOs, devices and sockets are not made as files but reported, like links; content
// Info-ZIP read from a pipe (a FIFO with data) stays a file, as unzip writes it. Names
// several entries share keep the last and are reported with their count, so that a
// write-back asks before it drops the others.
TEST_F(ArchiveBoundsTest, SpecialEntriesAndSharedNamesAreReportedAndAskedAboutBeforeWriteBack) {
    const QString zip = makeZip(QStringLiteral("special"));
    const QStringList expectedDropped{
        QStringLiteral("docs/fifo"),
        QStringLiteral("docs/tty"),
        QStringLiteral("docs/disk"),
        QStringLiteral("docs/socket"),
        Loc::tr(QStringLiteral("archive.duplicate_entry"),
                {{QStringLiteral("entry"), QStringLiteral("a.txt")},
                 {QStringLiteral("count"), QStringLiteral("2")}}),
        Loc::tr(QStringLiteral("archive.duplicate_entry"),
                {{QStringLiteral("entry"), QStringLiteral("b.txt")},
                 {QStringLiteral("count"), QStringLiteral("3")}}),
    };
    const QString target = path(QStringLiteral("out"));
    EXPECT_EQ(
        ArchiveExtractor::extract(zipFormat(), zip, target, QStringLiteral("special.zip"), std::nullopt, {}),
        expectedDropped);
    EXPECT_EQ(everythingBelow(target),
              (QStringList{QStringLiteral("-"), QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                           QStringLiteral("docs"), QStringLiteral("docs/plan.txt")}));
    EXPECT_EQ(test::readBytes(target + QStringLiteral("/-")), QByteArray("read from a pipe\n"));
    EXPECT_EQ(test::readBytes(target + QStringLiteral("/a.txt")), QByteArray("second"));
    EXPECT_EQ(test::readBytes(target + QStringLiteral("/b.txt")), QByteArray("three"));

    const QString work = path(QStringLiteral("work"));
    QDir().mkpath(work);
    const QByteArray before = test::readBytes(zip);
    QStringList asked;
    const auto fs = ArchiveFileSystem::open(std::make_shared<LocalFileSystem>(), zip, std::nullopt, {}, {},
                                            work, {}, [&](const QString& name, const QStringList& dropped) {
                                                asked = QStringList{name} + dropped;
                                                return false;
                                            });
    EXPECT_EQ(fs->droppedEntries(), expectedDropped);
    fs->deletePath(QStringLiteral("/docs/plan.txt"), {});
    EXPECT_THROW(fs->close(true, {}), OperationCanceled);
    EXPECT_EQ(asked, QStringList{QStringLiteral("special.zip")} + expectedDropped);
    EXPECT_EQ(test::readBytes(zip), before);
    fs->close(false, {});
}

// The start header of this 7z (a fuzzer's find) puts a next header of 8.7 EB at byte
// 249 of 283: libarchive set aside 10 GB for one field of it before finding the file
// too short. The check refuses it first, as damaged.
TEST_F(ArchiveBoundsTest, SevenZipHeadersThatReachPastTheFileAreRefusedBeforeLibarchiveReadsThem) {
    const QByteArray found = QByteArray::fromBase64(
        "N3q8ryccAANd16yF2QAAAAAAAAAiAABTdDlleGNlcHRpb25KZ28JGAEthqnEnbURpHBhRB8dt0BKpPeIgv9J8Vlx16Ma9i6u+"
        "M4F6mxC"
        "PqyymjbMOUU6VQQpJvDNZMjlR0PpQZQlPC8ZOoWrLepY3wlgZ0CLa4Z09gt2dLNeFGjLb1kqen11T0gK2rzT1ZA3Nf+Bij9DHKc/"
        "utEP"
        "za+Q6BSPyJ6iCbka9i6u+M4F6mxCPqyymjbMOUU6VQQpJvDNZMjlR0PpQZQlPC8ZOoWrLepY3wlgZ0CLa4Z09gt2dLNRtr//"
        "ROgAABdr"
        "hnT2C3Z0s1G2v/9E6AAAFwY7AQmAngAHCwEAASMDAQHyXQAAgAAMgOsKAWewrT4AAA==");
    ASSERT_EQ(found.size(), 283);
    const QString archive = path(QStringLiteral("found.7z"));
    test::writeBytes(archive, found);
    EXPECT_EQ(extractError(archive, path(QStringLiteral("out"))),
              corrupt(QStringLiteral("found.7z"), Loc::tr(QStringLiteral("error.sevenzip_header_outside"))));
}

// A 7z made by 7z keeps its header LZMA-packed; the encoded header says how large it
// unpacks. Claimed past the limit (here 1 GiB, with both checksums made right), the
// header is refused before libarchive grows a buffer toward it; as made, it extracts.
TEST_F(ArchiveBoundsTest, AnEncodedSevenZipHeaderThatUnpacksPastTheLimitIsRefused) {
    const QString tree = path(QStringLiteral("t"));
    test::makeSampleTree(tree);
    const QString made = path(QStringLiteral("made.7z"));
    const test::PeerResult packed = runPeer(
        QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd"), made, QStringLiteral(".")}, tree);
    ASSERT_EQ(packed.exitCode, 0) << packed.output.toStdString();
    EXPECT_EQ(extractError(made, path(QStringLiteral("made-out"))), QString());

    const QString claimed = path(QStringLiteral("claimed.7z"));
    const test::PeerResult patched = runPython(R"PY(
import struct, sys, zlib
source, out, claim = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = open(source, 'rb').read()
offset, size = struct.unpack_from('<QQ', b, 12)
h = b[32 + offset:32 + offset + size]
def number(i):
    first, i, mask, value = h[i], i + 1, 0x80, 0
    for k in range(8):
        if not first & mask:
            return value | ((first & (mask - 1)) << (8 * k)), i
        value, i, mask = value | (h[i] << (8 * k)), i + 1, mask >> 1
    return value, i
def encode(v):
    for n in range(8):
        if v < 1 << (8 * n + 7 - n):
            return bytes([(0xFF00 >> n) & 0xFF | (v >> (8 * n))]) + v.to_bytes(8, 'little')[:n]
    return b'\xff' + v.to_bytes(8, 'little')
assert h[0] == 0x17 and h[1] == 0x06
i = 2
_, i = number(i); streams, i = number(i)
assert h[i] == 0x09; i += 1
for _ in range(streams): _, i = number(i)
assert h[i] == 0x00 and h[i + 1] == 0x07 and h[i + 2] == 0x0B; i += 3
folders, i = number(i); assert folders == 1 and h[i] == 0; i += 1
coders, i = number(i)
for _ in range(coders):
    flags = h[i]; i += 1 + (flags & 0x0F)
    assert not flags & 0x10
    if flags & 0x20:
        props, i = number(i); i += props
assert h[i] == 0x0C; i += 1
_, end = number(i)
h = h[:i] + encode(claim) + h[end:]
start = struct.pack('<QQI', offset, len(h), zlib.crc32(h))
b = b[:8] + struct.pack('<I', zlib.crc32(start)) + start + b[32:32 + offset] + h
open(out, 'wb').write(b)
)PY",
                                               {made, claimed, QString::number(qint64(1) << 30)});
    ASSERT_EQ(patched.exitCode, 0) << patched.output.toStdString();
    EXPECT_EQ(extractError(claimed, path(QStringLiteral("claimed-out"))),
              corrupt(QStringLiteral("claimed.7z"),
                      Loc::tr(QStringLiteral("error.sevenzip_header_too_large"),
                              {{QStringLiteral("size"), DriveList::formatDriveSize(qint64(1) << 30)}})));
}

} // namespace
} // namespace qb
