#include "core/mounts/NetworkMountMemory.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace qb {
namespace {

class NetworkMountMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(directory_.isValid()); }
    QString file() const { return directory_.path() + QStringLiteral("/config/network-mounts.toml"); }
    void writeFile(const QByteArray& text) {
        QDir().mkpath(directory_.path() + QStringLiteral("/config"));
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    }
    QByteArray readFile() const {
        QFile in(file());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // Volumes: /Volumes/a and "/Volumes/a b" on SMB, /local on APFS.
    static std::optional<MountInfo> lookup(const QString& path) {
        if (path.startsWith(QStringLiteral("/Volumes/a b")))
            return MountInfo{QStringLiteral("/Volumes/a b"), QStringLiteral("smbfs"),
                             QStringLiteral("//nas/b")};
        if (path.startsWith(QStringLiteral("/Volumes/a")))
            return MountInfo{QStringLiteral("/Volumes/a"), QStringLiteral("smbfs"),
                             QStringLiteral("//nas/a")};
        if (path.startsWith(QStringLiteral("/local")))
            return MountInfo{QStringLiteral("/local"), QStringLiteral("apfs"), QStringLiteral("/dev/disk1")};
        return std::nullopt;
    }

    QTemporaryDir directory_;
};

TEST_F(NetworkMountMemoryTest, AnswersWithTheLongestMountPointThatHoldsThePath) {
    NetworkMountMemory memory(file(), &lookup);
    memory.remember(QStringLiteral("/Volumes/a/docs"));
    memory.remember(QStringLiteral("/Volumes/a b/x"));
    memory.remember(QStringLiteral("/local/x"));
    memory.remember(QStringLiteral("/unknown"));
    memory.remember(QString());
    EXPECT_EQ(memory.urlFor(QStringLiteral("/Volumes/a b/x")),
              std::optional<QString>(QStringLiteral("smb://nas/b")));
    EXPECT_EQ(memory.urlFor(QStringLiteral("/Volumes/a/x")),
              std::optional<QString>(QStringLiteral("smb://nas/a")));
    EXPECT_EQ(memory.urlFor(QStringLiteral("/Volumes/a")),
              std::optional<QString>(QStringLiteral("smb://nas/a")));
    EXPECT_EQ(memory.urlFor(QStringLiteral("/Volumes/ab")), std::nullopt);
    EXPECT_EQ(memory.urlFor(QStringLiteral("/local/x")), std::nullopt);
    EXPECT_EQ(memory.urlFor(QString()), std::nullopt);
}

TEST_F(NetworkMountMemoryTest, SavesOwnerOnlyInKeyOrderAndWritesAnUnchangedVolumeOnce) {
    {
        NetworkMountMemory memory(file(), &lookup);
        memory.remember(QStringLiteral("/Volumes/a b/x"));
        memory.remember(QStringLiteral("/Volumes/a/x"));
    }
    const QByteArray text = readFile();
    EXPECT_TRUE(text.contains("[mounts]")) << text.constData();
    EXPECT_LT(text.indexOf("\"/Volumes/a\""), text.indexOf("\"/Volumes/a b\"")) << text.constData();
    struct ::stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    NetworkMountMemory reloaded(file(), &lookup);
    EXPECT_EQ(reloaded.urlFor(QStringLiteral("/Volumes/a b/y")),
              std::optional<QString>(QStringLiteral("smb://nas/b")));
    ASSERT_TRUE(QFile::remove(file()));
    reloaded.remember(QStringLiteral("/Volumes/a/again"));
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(NetworkMountMemoryTest, DamagedFilesLoadAsFarAsTheyCan) {
    struct Case {
        const char* text;
        std::optional<QString> url;
    };
    const Case cases[] = {
        {"mounts = \"not a table\"\n", std::nullopt},
        {"[mounts]\n\"/m\" = 5\n\"/n\" = \"\"\n", std::nullopt},
        {"[mounts\nbroken", std::nullopt},
        {"[other]\n\"/m\" = \"smb://x/y\"\n", std::nullopt},
        {"[mounts]\n\"/m\" = \"smb://x/y\"\n", QStringLiteral("smb://x/y")},
    };
    for (const Case& c : cases) {
        writeFile(c.text);
        NetworkMountMemory memory(file(), &lookup);
        EXPECT_EQ(memory.urlFor(QStringLiteral("/m/sub")), c.url) << c.text;
    }
    EXPECT_THROW(NetworkMountMemory{QString()}, ArgumentNullException);
    EXPECT_THROW(NetworkMountMemory::createDefault(QString()), ArgumentNullException);
    EXPECT_EQ(NetworkMountMemory::createDefault(directory_.path())->filePath(),
              directory_.path() + QStringLiteral("/network-mounts.toml"));
}

} // namespace
} // namespace qb
