/*
 * Checks what file systems report about their abilities and that the transfer and remote helpers
 * reach matching answers. The first test compares the capabilities of four implementations with
 * expected sets. The second passes a class derived from the local file system through the helpers,
 * next to an in-memory one, with a mount table whose answers are made up.
 */
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/mounts/MountTable.h"
#include "core/transfers/TransferDestinations.h"
#include "core/transfers/TransferExecutor.h"
#include "support/CountingRemoteFileSystem.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// A local file system of a test's own, as tests and instrumented builds make them.
class DerivedLocalFileSystem : public LocalFileSystem {};

TEST(FileSystemCapabilitiesTest, EveryFileSystemAnswersWhatItCanDo) {
    // Case sensitivity is asked of PathCase at run time, so the expectation follows its answer
    // instead of fixing one. The same set serves the plain and the derived class.
    const FileSystemCapabilities local{.local = true,
                                       .caseSensitiveNames = !PathCase::insensitive(),
                                       .symbolicLinks = true,
                                       .permissions = true,
                                       .sharedRenameNamespace = true,
                                       .writable = true};
    struct Case {
        const char* name;
        FileSystemPtr fileSystem;
        FileSystemCapabilities expected;
    };
    const QList<Case> cases{
        {"local", std::make_shared<LocalFileSystem>(), local},
        {"derived local", std::make_shared<DerivedLocalFileSystem>(), local},
        {"memory", std::make_shared<test::MemoryFileSystem>(), FileSystemCapabilities{.symbolicLinks = true}},
        {"counting remote", std::make_shared<test::CountingRemoteFileSystem>(),
         FileSystemCapabilities{.symbolicLinks = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fileSystem->capabilities(), c.expected)
            << c.fileSystem->capabilities().toString().toStdString();
    }
}

// "Is this the local disk?" had two answers: the type itself in the transfer flow
// (false for a derived class) and any derived class elsewhere. Now both ask the same.
TEST(FileSystemCapabilitiesTest, DerivedLocalFileSystemIsLocalEverywhere) {
    const auto derived = std::make_shared<DerivedLocalFileSystem>();
    const auto memory = std::make_shared<test::MemoryFileSystem>();
    // The lookup is replaced so that the result does not depend on the machine's mounts: paths
    // beginning with /net are on nfs, all others on ext4.
    MountTable mounts([](const QString& path) -> std::optional<MountInfo> {
        const bool network = path.startsWith(QStringLiteral("/net"));
        MountInfo info;
        info.mountPoint = network ? QStringLiteral("/net") : QStringLiteral("/");
        info.fileSystemType = network ? QStringLiteral("nfs") : QStringLiteral("ext4");
        return info;
    });
    // Both calls use the same two file systems and differ only in the source path. /net/a falls on
    // the nfs mount and needs preparation, /home/a falls on ext4 and does not.
    EXPECT_TRUE(TransferDestinations::needsPreparation(derived, memory, {"/net/a"}, {"/x"}, mounts));
    EXPECT_FALSE(TransferDestinations::needsPreparation(derived, memory, {"/home/a"}, {"/x"}, mounts));
    EXPECT_FALSE(RemoteFileSystems::isRemote(derived));
    EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(derived, std::make_shared<LocalFileSystem>()));

    // Two local objects share one rename namespace although they are separate instances of
    // different classes. A memory file system shares it with itself but not with a second
    // instance, nor with the local one.
    EXPECT_TRUE(TransferExecutor::shareRenameNamespace(*derived, LocalFileSystem()));
    EXPECT_TRUE(TransferExecutor::shareRenameNamespace(*memory, *memory));
    EXPECT_FALSE(TransferExecutor::shareRenameNamespace(*memory, test::MemoryFileSystem()));
    EXPECT_FALSE(TransferExecutor::shareRenameNamespace(*derived, *memory));
}

} // namespace
} // namespace qb
