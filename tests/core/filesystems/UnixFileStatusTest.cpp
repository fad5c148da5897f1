#include "core/filesystems/UnixFileStatus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qb;

namespace {

// The fields `stat -c '%f %u %g %b %i %h %d'` prints, read by the coreutils program.
struct StatFields {
    quint32 mode = 0, uid = 0, gid = 0;
    qint64 blocks = 0;
    quint64 inode = 0, links = 0, device = 0;
};

// With follow set, -L makes stat describe the target of a link instead of the link itself. If the
// program fails or prints something else, the fields stay zero; a real entry has type bits in its
// mode, so the comparison then fails rather than passing unnoticed.
StatFields statCommand(const QString& path, bool follow) {
    QProcess process;
    QStringList args;
    if (follow)
        args << QStringLiteral("-L");
    args << QStringLiteral("-c") << QStringLiteral("%f %u %g %b %i %h %d") << path;
    process.start(QStringLiteral("stat"), args);
    process.waitForFinished(10000);
    const QStringList parts = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    StatFields fields;
    if (parts.size() != 7)
        return fields;
    // %f prints the mode in hexadecimal, the other fields are decimal.
    fields.mode = parts[0].toUInt(nullptr, 16);
    fields.uid = parts[1].toUInt();
    fields.gid = parts[2].toUInt();
    fields.blocks = parts[3].toLongLong();
    fields.inode = parts[4].toULongLong();
    fields.links = parts[5].toULongLong();
    fields.device = parts[6].toULongLong();
    return fields;
}

class UnixFileStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.path();
    }
    QString path(const char* name) const { return root_ + QLatin1Char('/') + QLatin1String(name); }
    QTemporaryDir temp_;
    QString root_;
};

} // namespace

TEST_F(UnixFileStatusTest, AgreesWithTheStatCommandOnEveryKindOfEntry) {
    QFile file(path("file.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(10000, 'x'));
    file.close();
    // The second name raises the link count of file.txt to 2, which is checked after the loop.
    ASSERT_EQ(::link(path("file.txt").toUtf8().constData(), path("hard").toUtf8().constData()), 0);
    ASSERT_TRUE(QDir(root_).mkdir(QStringLiteral("dir")));
    ASSERT_EQ(::symlink("file.txt", path("link").toUtf8().constData()), 0);
    ASSERT_EQ(::mkfifo(path("fifo").toUtf8().constData(), 0640), 0);
    const int fd = ::open(path("sparse").toUtf8().constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the size to 64 MiB without writing data. The three bytes written next end exactly at
    // that size, so the file has some content but is mostly a hole.
    ASSERT_EQ(::ftruncate(fd, 64 * 1024 * 1024), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, 64 * 1024 * 1024 - 3), 3);
    ::close(fd);

    // linkType is the type expected when links are not followed, which is why "link" is a Symlink
    // here.
    struct Case {
        const char* name;
        FileType linkType;
    };
    const Case cases[] = {{"file.txt", FileType::File}, {"dir", FileType::Directory}, {"link", FileType::Symlink},
                          {"fifo", FileType::Other}, {"sparse", FileType::File}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two readings are needed because tryStat and tryStatBlocks follow links, while identify
        // does so only when asked. For "link" the two inodes differ, so mixing them up would fail.
        const StatFields followed = statCommand(path(c.name), true);
        const StatFields itself = statCommand(path(c.name), false);

        const auto status = UnixFileStatus::tryStat(path(c.name));
        ASSERT_TRUE(status.ok);
        EXPECT_EQ(status.mode, followed.mode);
        EXPECT_EQ(status.uid, followed.uid);
        EXPECT_EQ(status.gid, followed.gid);
        const auto blocks = UnixFileStatus::tryStatBlocks(path(c.name));
        ASSERT_TRUE(blocks.ok);
        EXPECT_EQ(blocks.blocks, followed.blocks);

        const FileProbe probe = UnixFileStatus::identify(path(c.name), false);
        EXPECT_EQ(probe.status, FileProbeStatus::Exists);
        EXPECT_EQ(probe.fileType, c.linkType);
        EXPECT_EQ(quint64(probe.identity.id), itself.inode);
        EXPECT_EQ(probe.identity.device, itself.device);
        EXPECT_EQ(probe.linkCount, itself.links);

        const FileProbe through = UnixFileStatus::identify(path(c.name), true);
        EXPECT_EQ(quint64(through.identity.id), followed.inode);
    }
    EXPECT_EQ(UnixFileStatus::identify(path("link"), true).fileType, FileType::File);
    EXPECT_EQ(UnixFileStatus::identify(path("hard"), false).linkCount, 2u);
    // Blocks are counted in units of 512 bytes, whatever the block size of the file system. The
    // check needs a temporary folder on a file system that supports holes.
    EXPECT_LT(UnixFileStatus::tryStatBlocks(path("sparse")).blocks * 512, 64 * 1024 * 1024)
        << "a sparse file occupies fewer blocks than its size";
}

TEST_F(UnixFileStatusTest, ProbesOfMissingAndUnreachablePaths) {
    QFile file(path("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The link points to itself, so following it can never end and the system gives up with ELOOP.
    ASSERT_EQ(::symlink("loop", path("loop").toUtf8().constData()), 0);

    EXPECT_EQ(UnixFileStatus::identify(path("nothing"), true), FileProbe::missing());
    EXPECT_EQ(UnixFileStatus::identify(path("plain") + QStringLiteral("/child"), false), FileProbe::missing())
        << "a parent that is a regular file answers ENOTDIR";
    EXPECT_EQ(UnixFileStatus::identify(path("loop"), true), FileProbe::unknown()) << "ELOOP is neither";
    // A name of 5000 characters is beyond the system's limits. Such an error does not say whether
    // the entry exists, so the answer is unknown, not missing.
    EXPECT_EQ(UnixFileStatus::identify(QLatin1Char('/') + QString(5000, QLatin1Char('n')), true), FileProbe::unknown());

    const auto status = UnixFileStatus::tryStat(path("nothing"));
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.mode, 0u);
    EXPECT_FALSE(UnixFileStatus::tryStatBlocks(path("nothing")).ok);
}

TEST_F(UnixFileStatusTest, ASocketIsOther) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = path("sock").toUtf8();
    // The socket address has a small fixed array for the path. The strict comparison leaves room
    // for the terminating zero, which the zeroed structure already holds; a very long temporary
    // path stops the test here.
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    // Binding is what creates the socket entry in the folder.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(UnixFileStatus::identify(path("sock"), false).fileType, FileType::Other);
    ::close(fd);
}

TEST_F(UnixFileStatusTest, OwnerNamesFallBackToDigits) {
    EXPECT_EQ(UnixFileStatus::ownerName(0), QStringLiteral("root"));
    EXPECT_EQ(UnixFileStatus::groupName(0), QStringLiteral("root"));
    // Relies on ids 4242 and 4243 having no name on the machine. The lookup is repeated so that a
    // second answer is checked as well as the first.
    EXPECT_EQ(UnixFileStatus::ownerName(4242), QStringLiteral("4242"));
    EXPECT_EQ(UnixFileStatus::ownerName(4242), QStringLiteral("4242"));
    EXPECT_EQ(UnixFileStatus::groupName(4243), QStringLiteral("4243"));

    // Giving a file to another owner needs root, so for other users the test ends with the checks
    // above. Different user and group ids would reveal a swap.
    if (::geteuid() == 0) {
        QFile file(path("owned"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(::chown(path("owned").toUtf8().constData(), 4242, 4243), 0);
        const auto status = UnixFileStatus::tryStat(path("owned"));
        EXPECT_EQ(UnixFileStatus::ownerName(status.uid), QStringLiteral("4242"));
        EXPECT_EQ(UnixFileStatus::groupName(status.gid), QStringLiteral("4243"));
    }
}

TEST(UnixFileStatusLookup, BufferGrowsByFourUpToOneMebibyte) {
    std::vector<size_t> sizes;
    // Needs 20 KiB: 1, 4, 16 are too small, 64 KiB succeeds.
    const QString found = UnixFileStatus::lookupName(7, [&](quint32, char* buffer, size_t size, const char** name) {
        sizes.push_back(size);
        if (size < 20 * 1024)
            return ERANGE;
        // The name points into the buffer lent by lookupName, so the text must be copied before
        // that buffer is released or reused.
        std::strcpy(buffer, "bigentry");
        *name = buffer;
        return 0;
    });
    EXPECT_EQ(found, QStringLiteral("bigentry"));
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 4096, 16384, 65536}));

    sizes.clear();
    // This lookup never has enough room. The sizes tried are 1, 4, 16, 64, 256 and 1024 KiB, six
    // in all, after which the id is returned as digits.
    const QString never = UnixFileStatus::lookupName(9, [&](quint32, char*, size_t size, const char**) {
        sizes.push_back(size);
        return ERANGE;
    });
    EXPECT_EQ(never, QStringLiteral("9"));
    EXPECT_EQ(sizes.back(), size_t(1024 * 1024));
    EXPECT_EQ(sizes.size(), 6u);

    // Builds a lookup with a fixed return code and name. An error code with a name set, success
    // with a null name and success with an empty name must all fall back to digits.
    const auto fails = [](int rc, const char* text) {
        return UnixFileStatus::lookupName(12, [=](quint32, char*, size_t, const char** name) {
            *name = text;
            return rc;
        });
    };
    EXPECT_EQ(fails(EIO, "x"), QStringLiteral("12"));
    EXPECT_EQ(fails(0, nullptr), QStringLiteral("12"));
    EXPECT_EQ(fails(0, ""), QStringLiteral("12"));
}
