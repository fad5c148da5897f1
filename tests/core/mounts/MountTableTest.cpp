#include "core/mounts/MountTable.h"
#include "core/Exception.h"
#include "core/mounts/MountInfoProvider.h"
#include "core/mounts/NetworkMountUrl.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace qb {
namespace {

const QByteArray fixture =
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "30 27 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=24682080k\n"
    "40 27 0:40 / /mnt/share rw,relatime shared:5 - cifs //nas/share rw,vers=3.0\n"
    "41 27 0:41 / /mnt/nfs rw,relatime - nfs4 nas:/export/data rw\n"
    "42 27 0:42 / /home/me/remote rw,nosuid - fuse.sshfs me@host:/srv rw\n"
    "43 27 0:43 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw,lowerdir=/a\n"
    "44 27 0:44 / /mnt/with\\040space rw - ext4 /dev/sdb1 rw\n"
    "45 27 0:45 / /mnt/share/inner rw - tmpfs tmpfs rw\n"
    "malformed line without separator\n";

MountTable tableOver(const QList<MountInfo>& mounts, int* calls = nullptr) {
    return MountTable([mounts, calls](const QString& path) {
        if (calls)
            ++*calls;
        return MountInfoProvider::find(mounts, path);
    });
}

TEST(MountInfoProvider, ParsesMountInfoWithOptionalFieldsAndEscapes) {
    const QList<MountInfo> mounts = MountInfoProvider::parseMountInfo(fixture);
    ASSERT_EQ(mounts.size(), 8);
    EXPECT_EQ(mounts[2], (MountInfo{QStringLiteral("/mnt/share"), QStringLiteral("cifs"),
                                    QStringLiteral("//nas/share")}));
    EXPECT_EQ(mounts[3].source, QStringLiteral("nas:/export/data"));
    EXPECT_EQ(mounts[6].mountPoint, QStringLiteral("/mnt/with space"));
}

TEST(MountTable, GivesNetworkFlagsAndMountPointsOfFixtureVolumes) {
    MountTable table = tableOver(MountInfoProvider::parseMountInfo(fixture));
    struct Case {
        const char* path;
        const char* mountPoint;
        bool network;
    };
    const Case cases[] = {
        {"/mnt/share/docs/a.txt", "/mnt/share", true},
        {"/mnt/nfs", "/mnt/nfs", true},
        {"/home/me/remote/x", "/home/me/remote", true},
        {"/home/me/local", "/", false},
        {"/dev/shm/x", "/dev/shm", false},
        {"/var/lib/docker/overlay2/x/merged/etc", "/var/lib/docker/overlay2/x/merged", false},
        {"/mnt/with space/f", "/mnt/with space", false},
        {"/mnt/share/inner/f", "/mnt/share/inner", false},
        {"/mnt/shared", "/", false},
        {"/mnt/share/docs/", "/mnt/share", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.mountPointOf(QString::fromUtf8(c.path)),
                  std::optional<QString>(QString::fromUtf8(c.mountPoint)))
            << c.path;
        EXPECT_EQ(table.isNetworkPath(QString::fromUtf8(c.path)), c.network) << c.path;
    }
    EXPECT_TRUE(table.anyNetworkPath({QStringLiteral("/home/me"), QStringLiteral("/mnt/nfs/a")}));
    EXPECT_FALSE(table.anyNetworkPath({QStringLiteral("/home/me"), QStringLiteral("/dev/shm")}));
    EXPECT_FALSE(table.isNetworkPath(QString()));
    EXPECT_EQ(table.mountPointOf(QString()), std::nullopt);
}

TEST(MountTable, CachesResolvedPathsOnlyAndEmptiesAtTheLimit) {
    int calls = 0;
    QList<MountInfo> mounts{{QStringLiteral("/net"), QStringLiteral("smbfs"), QStringLiteral("//s/x")}};
    MountTable table = tableOver(mounts, &calls);
    EXPECT_TRUE(table.isNetworkPath(QStringLiteral("/net/a")));
    EXPECT_TRUE(table.isNetworkPath(QStringLiteral("/net/a")));
    EXPECT_EQ(calls, 1);

    // Nothing holds /elsewhere: asked again every time.
    EXPECT_FALSE(table.isNetworkPath(QStringLiteral("/elsewhere")));
    EXPECT_FALSE(table.isNetworkPath(QStringLiteral("/elsewhere")));
    EXPECT_EQ(calls, 3);

    for (int i = table.cachedPathCount(); i < MountTable::pathCacheLimit; ++i)
        table.mountPointOf(QStringLiteral("/net/p%1").arg(i));
    EXPECT_EQ(table.cachedPathCount(), MountTable::pathCacheLimit);
    table.mountPointOf(QStringLiteral("/net/one-more"));
    EXPECT_EQ(table.cachedPathCount(), 1);
    EXPECT_THROW(MountTable(MountTable::Lookup{}), ArgumentNullException);
}

TEST(MountTable, SharedTableKnowsThisMachinesVolumes) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const auto point = MountTable::shared().mountPointOf(directory.path());
    ASSERT_TRUE(point.has_value());
    EXPECT_TRUE(directory.path().startsWith(*point));
    EXPECT_FALSE(MountTable::shared().isNetworkPath(directory.path()));
    EXPECT_EQ(MountTable::shared().mountPointOf(directory.path() + QStringLiteral("/does-not-exist")),
              std::nullopt);
}

TEST(NetworkMountUrl, TurnsSourcesIntoUrls) {
    struct Case {
        const char* source;
        const char* type;
        std::optional<QString> url;
    };
    const Case cases[] = {
        {"//nas/media", "smbfs", QStringLiteral("smb://nas/media")},
        {"//user@nas/media", "cifs", QStringLiteral("smb://user@nas/media")},
        {"nas:/export", "NFS", QStringLiteral("nfs://nas/export")},
        {"nas:///deep/path", "nfs4", QStringLiteral("nfs://nas/deep/path")},
        {"nas:", "nfs", std::nullopt},
        {"nas:/", "nfs", std::nullopt},
        {":/export", "nfs", std::nullopt},
        {"//nas/media", "apfs", std::nullopt},
        {"  ", "smbfs", std::nullopt},
        {"//nas/x", " ", std::nullopt},
        {"server:/dav", "webdav", QStringLiteral("http://server/dav")},
        {"//mac/share", "afpfs", QStringLiteral("afp://mac/share")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetworkMountUrl::fromSource(QString::fromUtf8(c.source), QString::fromUtf8(c.type)), c.url)
            << c.source << " " << c.type;
}

} // namespace
} // namespace qb
