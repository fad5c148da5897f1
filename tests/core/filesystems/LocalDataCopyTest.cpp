#include "core/filesystems/LocalDataCopy.h"
#include "core/Exception.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/transfers/TransferExecutor.h"

#include "support/ToolOutput.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

using Fd = LocalFileIo::Descriptor;

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// Bytes that differ from block to block, so that a block written twice or in the wrong
// place shows.
QByteArray numbered(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 4093) & 0xff);
    return bytes;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file of the given length with data only in [0, 64 KiB) and [length - 64 KiB, length).
void writeSparse(const QString& path, qint64 length) {
    const int fd =
        ::open(LocalPath::encode(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray piece = numbered(64 * KiB);
    ASSERT_EQ(::pwrite(fd, piece.constData(), size_t(piece.size()), 0), piece.size());
    ASSERT_EQ(::pwrite(fd, piece.constData(), size_t(piece.size()), length - piece.size()), piece.size());
    ASSERT_EQ(::close(fd), 0);
}

qint64 allocatedOf(const QString& path) {
    struct ::stat st {};
    return ::stat(LocalPath::encode(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

bool pageAligned(const void* buffer) {
    return reinterpret_cast<std::uintptr_t>(buffer) % 4096 == 0;
}

// The system's calls, counted and shaped as a case asks: a clone that fails with an
// errno (or succeeds by copying the file itself), copy_file_range calls limited in size,
// failing or returning nothing at one call, and every read checked for where its buffer
// starts.
struct ShapedCalls : LocalDataCopy::Calls {
    int cloneError = EOPNOTSUPP;
    size_t rangeLimit = 0;
    int rangeFailsAt = 0;
    int rangeError = 0;
    int rangeZeroAt = 0;
    bool readAhead = false;

    std::atomic<int> clones{0};
    std::atomic<int> ranges{0};
    std::atomic<int> reads{0};
    std::atomic<int> misalignedReads{0};

    ShapedCalls() {
        clone = [this](int in, int out) {
            ++clones;
            if (cloneError != 0) {
                errno = cloneError;
                return -1;
            }
            // What a volume with shared extents gives: the whole source at once, its
            // holes too.
            static const char zeros[65536] = {};
            char buffer[65536];
            off_t at = 0;
            for (;;) {
                const ssize_t got = ::pread(in, buffer, sizeof buffer, at);
                if (got < 0)
                    return -1;
                if (got == 0)
                    return ::ftruncate(out, at);
                if (std::memcmp(buffer, zeros, size_t(got)) != 0 &&
                    ::pwrite(out, buffer, size_t(got), at) != got)
                    return -1;
                at += got;
            }
        };
        copyRange = [this](int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count) -> ssize_t {
            const int call = ++ranges;
            if (call == rangeFailsAt) {
                errno = rangeError;
                return -1;
            }
            if (call == rangeZeroAt)
                return 0;
            if (rangeLimit > 0)
                count = std::min(count, rangeLimit);
            return ::copy_file_range(in, inOffset, out, outOffset, count, 0);
        };
        read = [this](int fd, void* buffer, size_t count) {
            ++reads;
            if (!pageAligned(buffer))
                ++misalignedReads;
            return ::read(fd, buffer, count);
        };
        readAt = [this](int fd, void* buffer, size_t count, off_t offset) {
            ++reads;
            if (!pageAligned(buffer))
                ++misalignedReads;
            return ::pread(fd, buffer, count, offset);
        };
        readAheadPays = [this](int) { return readAhead; };
    }
};

class LocalDataCopyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Copies source into a new file target with calls; the reports go to reports.
    void copy(const QString& source, const QString& target, const LocalDataCopy::Calls& calls,
              QList<BytesProgress>* reports, const CancellationToken& token = {}) {
        qint64 length = 0;
        const Fd in = LocalFileIo::openRegularForReading(source, &length);
        Fd out(::open(LocalPath::encode(target).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_GE(out.get(), 0);
        LocalDataCopy::copy(
            in.get(), out.get(), length, LocalFileSystem::localWriteBufferSize, source, target,
            [&](const BytesProgress& value) { reports->append(value); }, token, calls);
        out.close(target);
    }

    QTemporaryDir dir_;
};

// Every way a copy can take, chosen by what the calls answer: the bytes arrive whole, the
// progress climbs to the length, a refused copy_file_range is not asked again and the
// read and write that take over read into buffers that start at a page boundary (the
// system copies out of its cache at a quarter of its speed into one that does not, on
// processors such as AMD Zen 3).
TEST_F(LocalDataCopyTest, EveryWayCopiesTheWholeFile) {
    struct Case {
        const char* name;
        qint64 length;
        int cloneError = EOPNOTSUPP;
        size_t rangeLimit = 0;
        int rangeFailsAt = 0;
        int rangeError = 0;
        int rangeZeroAt = 0;
        bool readAhead = false;
        bool sparse = false;
        // What the copy should have done.
        bool cloned = false;
        bool readsThemselves = false;
    };
    const qint64 length = 3 * MiB + 17;
    const std::vector<Case> cases = {
        {"a clone", length, 0, 0, 0, 0, 0, false, false, true, false},
        {"clone refused, copy_file_range in steps", length},
        {"copy_file_range refused at once: EXDEV", length, EOPNOTSUPP, 0, 1, EXDEV, 0, false, false, false,
         true},
        {"copy_file_range refused at once: EINVAL", length, EXDEV, 0, 1, EINVAL, 0, false, false, false,
         true},
        {"copy_file_range refused at once: ENOSYS", length, EINVAL, 0, 1, ENOSYS, 0, false, false, false,
         true},
        {"copy_file_range refused at once: EOPNOTSUPP", length, ENOTTY, 0, 1, EOPNOTSUPP, 0, false, false,
         false, true},
        {"copy_file_range refused at once: EBADF", length, EPERM, 0, 1, EBADF, 0, false, false, false, true},
        {"copy_file_range refused at once: ETXTBSY", length, EOPNOTSUPP, 0, 1, ETXTBSY, 0, false, false,
         false, true},
        {"copy_file_range refused at once: EPERM", length, EOPNOTSUPP, 0, 1, EPERM, 0, false, false, false,
         true},
        {"copy_file_range refused midway", length, EOPNOTSUPP, MiB + 5, 3, EXDEV, 0, false, false, false,
         true},
        {"copy_file_range interrupted once", length, EOPNOTSUPP, MiB, 2, EINTR},
        {"copy_file_range copying less than asked", length, EOPNOTSUPP, 100003},
        {"copy_file_range copying nothing before the end", length, EOPNOTSUPP, MiB, 0, 0, 2, false, false,
         false, true},
        {"an empty file", 0, EOPNOTSUPP, 0, 0, 0, 0, false, false, false, true},
        {"read ahead where the kernel copies page by page", 8 * MiB + 7, EOPNOTSUPP, 0, 0, 0, 0, true, false,
         false, true},
        {"holes, copy_file_range between them", 24 * MiB, EOPNOTSUPP, 0, 0, 0, 0, false, true},
        {"holes, copy_file_range refused", 24 * MiB, EOPNOTSUPP, 0, 1, EXDEV, 0, false, true, false, true},
        {"holes, copy_file_range copying nothing in the second stretch", 24 * MiB, EOPNOTSUPP, 0, 0, 0, 2,
         false, true, false, true},
        {"holes, cloned", 24 * MiB, 0, 0, 0, 0, 0, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = path(QStringLiteral("source.bin"));
        const QString target = path(QStringLiteral("target.bin"));
        QFile::remove(target);
        if (c.sparse)
            writeSparse(source, c.length);
        else
            writeFile(source, numbered(c.length));
        ShapedCalls calls;
        calls.cloneError = c.cloneError;
        calls.rangeLimit = c.rangeLimit;
        calls.rangeFailsAt = c.rangeFailsAt;
        calls.rangeError = c.rangeError;
        calls.rangeZeroAt = c.rangeZeroAt;
        calls.readAhead = c.readAhead;
        QList<BytesProgress> reports;
        copy(source, target, calls, &reports);

        EXPECT_TRUE(contentOf(target) == contentOf(source)) << "the bytes differ";
        if (c.sparse) {
            EXPECT_LT(allocatedOf(target), 1 * MiB) << "the holes were filled";
        }
        if (c.length > 0) {
            ASSERT_FALSE(reports.isEmpty());
            EXPECT_EQ(reports.last(), (BytesProgress{c.length, c.length}));
        }
        for (qsizetype i = 1; i < reports.size(); ++i)
            EXPECT_LT(reports[i - 1].transferred, reports[i].transferred) << "progress stood or went back";
        EXPECT_EQ(calls.clones, c.length > 0 ? 1 : 0);
        if (c.cloned) {
            EXPECT_EQ(calls.ranges, 0);
        }
        if (c.rangeFailsAt > 0 && c.rangeError != EINTR) {
            EXPECT_EQ(calls.ranges, c.rangeFailsAt) << "a refused copy_file_range was asked again";
        }
        if (c.rangeLimit > 0 && !c.readsThemselves) {
            EXPECT_GT(calls.ranges, int(c.length / qint64(c.rangeLimit)))
                << "the short copies were not all made";
        }
        if (c.readAhead) {
            EXPECT_EQ(calls.ranges, 0);
        }
        if (c.readsThemselves) {
            EXPECT_GT(calls.reads, 0);
        } else {
            EXPECT_EQ(calls.reads, 0);
        }
        EXPECT_EQ(calls.misalignedReads, 0) << "reads into buffers that do not start at a page";
    }
}

// A failure of copy_file_range that is no refusal ends the copy with the error of the
// side it belongs to: a full disk is the target's, anything else the source's.
TEST_F(LocalDataCopyTest, FailuresNameTheSideThatFailed) {
    const QString source = path(QStringLiteral("source.bin"));
    const QString target = path(QStringLiteral("target.bin"));
    writeFile(source, numbered(2 * MiB));
    const struct {
        int error;
        const QString& path;
    } cases[] = {{EIO, source}, {ENOSPC, target}, {EDQUOT, target}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        QFile::remove(target);
        ShapedCalls calls;
        calls.rangeFailsAt = 1;
        calls.rangeError = c.error;
        QList<BytesProgress> reports;
        try {
            copy(source, target, calls, &reports);
            ADD_FAILURE() << "the copy did not fail";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.code().value(), c.error);
            EXPECT_TRUE(error.message().endsWith(QStringLiteral(": ") + c.path))
                << error.message().toStdString();
        }
        EXPECT_EQ(calls.reads, 0) << "a failure was taken for a refusal";
    }
}

// A cancel is heard between two steps of every way: nothing is copied or reported after
// the step that saw it.
TEST_F(LocalDataCopyTest, ACancelEndsTheCopyAtTheNextStep) {
    struct Case {
        const char* name;
        size_t rangeLimit;
        int rangeError;
        bool readAhead;
        bool sparse;
    };
    const Case cases[] = {
        {"copy_file_range steps", MiB, 0, false, false},
        {"read and write", 0, EXDEV, false, false},
        {"read ahead", 0, 0, true, false},
        {"stretches between holes", MiB, 0, false, true},
    };
    const qint64 length = 24 * MiB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = path(QStringLiteral("source.bin"));
        const QString target = path(QStringLiteral("target.bin"));
        QFile::remove(target);
        if (c.sparse)
            writeSparse(source, length);
        else
            writeFile(source, numbered(length));
        ShapedCalls calls;
        calls.rangeLimit = c.rangeLimit;
        calls.rangeFailsAt = c.rangeError != 0 ? 1 : 0;
        calls.rangeError = c.rangeError;
        calls.readAhead = c.readAhead;
        CancellationSource cancel;
        int reports = 0;
        int rangesAtCancel = -1;
        qint64 size = 0;
        const Fd in = LocalFileIo::openRegularForReading(source, &size);
        Fd out(::open(LocalPath::encode(target).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_GE(out.get(), 0);
        EXPECT_THROW(LocalDataCopy::copy(
                         in.get(), out.get(), size, LocalFileSystem::localWriteBufferSize, source, target,
                         [&](const BytesProgress&) {
                             if (++reports == 1) {
                                 rangesAtCancel = calls.ranges;
                                 cancel.cancel();
                             }
                         },
                         cancel.token(), calls),
                     OperationCanceled);
        EXPECT_EQ(reports, 1) << "the copy went on after the cancel";
        EXPECT_EQ(calls.ranges, rangesAtCancel) << "copy_file_range was called after the cancel";
        struct ::stat st {};
        ASSERT_EQ(::fstat(out.get(), &st), 0);
        EXPECT_LT(qint64(st.st_size), length);
    }
}

// A clone refused for the pair of volumes is not asked again for the next file; a
// refusal of the one file (a protected or busy file) is, and a target that already holds
// bytes is never cloned into.
TEST_F(LocalDataCopyTest, APairOfVolumesThatCannotCloneIsNotAskedAgain) {
    const QString source = path(QStringLiteral("source.bin"));
    writeFile(source, numbered(MiB + 1));
    const struct {
        int error;
        bool remembered;
    } cases[] = {{EOPNOTSUPP, true}, {EXDEV, true},    {EINVAL, true}, {ENOTTY, true},
                 {EPERM, false},     {ETXTBSY, false}, {EBADF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        ShapedCalls calls;
        calls.cloneError = c.error;
        for (const char* name : {"first.bin", "second.bin"}) {
            QList<BytesProgress> reports;
            copy(source, path(QLatin1String(name)), calls, &reports);
            EXPECT_TRUE(contentOf(path(QLatin1String(name))) == contentOf(source));
            QFile::remove(path(QLatin1String(name)));
        }
        EXPECT_EQ(calls.clones, c.remembered ? 1 : 2);
    }

    ShapedCalls calls;
    calls.cloneError = 0;
    const QString target = path(QStringLiteral("held.bin"));
    writeFile(target, QByteArray(3 * MiB, 'x'));
    qint64 length = 0;
    const Fd in = LocalFileIo::openRegularForReading(source, &length);
    Fd out(::open(LocalPath::encode(target).constData(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(out.get(), 0);
    LocalDataCopy::copy(in.get(), out.get(), length, LocalFileSystem::localWriteBufferSize, source, target,
                        {}, {}, calls);
    EXPECT_EQ(calls.clones, 0);
    EXPECT_TRUE(contentOf(target).left(int(length)) == contentOf(source));
}

// Between two real file systems (tmpfs and the disk, both ways) the kernel refuses
// copy_file_range: small files go through read and write, large ones are read ahead, and
// a file with holes keeps them. The bytes are what cmp sees; a new file gets the default
// mode, a replaced one keeps its own; the engine gives the copy the source's time.
TEST_F(LocalDataCopyTest, CopiesBetweenTwoFileSystemsKeepEveryByte) {
    struct ::stat shm {};
    if (::stat("/dev/shm", &shm) != 0)
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir memory(QStringLiteral("/dev/shm/qb-copy-test-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    // The disk: the test's own folder, unless that is a tmpfs of the same device.
    QString disk = dir_.path();
    std::optional<QTemporaryDir> beside;
    struct ::stat here {};
    ASSERT_EQ(::stat(LocalPath::encode(disk).constData(), &here), 0);
    if (here.st_dev == shm.st_dev) {
        beside.emplace(QDir::currentPath() + QStringLiteral("/qb-copy-test-XXXXXX"));
        ASSERT_TRUE(beside->isValid());
        disk = beside->path();
        ASSERT_EQ(::stat(LocalPath::encode(disk).constData(), &here), 0);
    }
    ASSERT_NE(here.st_dev, shm.st_dev) << "no second file system to copy to";

    const auto local = std::make_shared<LocalFileSystem>();
    const mode_t mask = [] {
        const mode_t value = ::umask(0);
        ::umask(value);
        return value;
    }();
    const struct {
        const char* name;
        qint64 length;
        bool sparse;
    } files[] = {{"empty", 0, false},
                 {"small", 5000, false},
                 {"just below the read-ahead", LocalDataCopy::readAheadLength - 1, false},
                 {"read ahead", 24 * MiB + 3, false},
                 {"holes", 64 * MiB, true}};
    const struct {
        const char* name;
        QString from;
        QString to;
    } directions[] = {{"tmpfs to disk", memory.path(), disk}, {"disk to tmpfs", disk, memory.path()}};
    for (const auto& direction : directions) {
        for (const auto& file : files) {
            SCOPED_TRACE(std::string(direction.name) + ", " + file.name);
            const QString source = direction.from + QStringLiteral("/source.bin");
            const QString target = direction.to + QStringLiteral("/target.bin");
            QFile::remove(target);
            if (file.sparse)
                writeSparse(source, file.length);
            else
                writeFile(source, numbered(file.length));
            QList<BytesProgress> reports;
            local->copy(source, local, target, [&](const BytesProgress& value) { reports.append(value); },
                        {});
            QString error;
            EXPECT_TRUE(test::toolOutput(QStringLiteral("cmp"), {source, target}, &error))
                << error.toStdString();
            if (file.length > 0) {
                ASSERT_FALSE(reports.isEmpty());
                EXPECT_EQ(reports.last(), (BytesProgress{file.length, file.length}));
            }
            if (file.sparse) {
                EXPECT_LT(allocatedOf(target), 1 * MiB) << "the holes were filled";
            }
            struct ::stat made {};
            ASSERT_EQ(::stat(LocalPath::encode(target).constData(), &made), 0);
            EXPECT_EQ(made.st_mode & 0777, 0666u & ~mask);

            // Over an existing file of mode 0600, through the engine, with the time kept.
            ASSERT_EQ(::chmod(LocalPath::encode(target).constData(), 0600), 0);
            const QDateTime then = QDateTime::fromMSecsSinceEpoch(1500000000123);
            local->setModifiedTime(source, then, {});
            TransferOptions options;
            options.strategy = CopyConflictStrategy::OverwriteAll;
            options.preserveModifiedTime = true;
            const CopyExecutionResult result = TransferExecutor::execute(
                TransferOperation::Copy, local, {{local->stat(source, {}), target}}, local, options, {}, {});
            EXPECT_EQ(result.copiedFiles, 1);
            EXPECT_TRUE(result.failedFiles.isEmpty());
            EXPECT_TRUE(test::toolOutput(QStringLiteral("cmp"), {source, target}, &error))
                << error.toStdString();
            ASSERT_EQ(::stat(LocalPath::encode(target).constData(), &made), 0);
            EXPECT_EQ(made.st_mode & 0777, 0600u);
            EXPECT_EQ(qint64(made.st_mtim.tv_sec) * 1000 + made.st_mtim.tv_nsec / 1000000,
                      then.toMSecsSinceEpoch());
            QFile::remove(source);
            QFile::remove(target);
        }
    }
}

// A download that is tried again starts its file anew: a file with bytes in it is emptied
// and written from its beginning, one that is still empty keeps its size of nothing, and
// both are written from offset 0 whatever the descriptor's position was.
TEST(LocalFileIoTest, StartingAnewEmptiesTheFileAndRewinds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const qint64 written : {qint64(0), qint64(1), qint64(300000)}) {
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("f%1").arg(written)));
        Fd fd(::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_GE(fd.get(), 0);
        LocalFileIo::writeAll(fd.get(), QByteArray(written, 'x').constData(), written, QString());
        ASSERT_EQ(::lseek(fd.get(), 4096, SEEK_CUR) >= 0, true);
        ASSERT_TRUE(LocalFileIo::startAnew(fd.get())) << written;
        struct ::stat st {};
        ASSERT_EQ(::fstat(fd.get(), &st), 0);
        EXPECT_EQ(st.st_size, 0) << written;
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0) << written;
        LocalFileIo::writeAll(fd.get(), "new", 3, QString());
        fd.close(QString());
        QFile file(QFile::decodeName(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("new")) << written;
    }
    EXPECT_FALSE(LocalFileIo::startAnew(-1));
}

} // namespace
} // namespace qb
