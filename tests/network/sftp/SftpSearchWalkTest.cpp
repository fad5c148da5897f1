// The search walk over a real OpenSSH server gives the relative paths the local walk
// gives over the same tree. The tree has links to files but none to directories: the
// SFTP listing reports a link without its target's type, so the walk cannot know a
// remote link leads to a directory and does not enter it.

#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/search/SearchPaths.h"
#include "core/search/SearchWalker.h"
#include "network/sftp/SftpTestServer.h"
#include "support/SearchTree.h"

namespace qb::test {
namespace {

QStringList relativePaths(const FileSystemPtr& fs, const QString& root) {
    QStringList paths;
    SearchWalker::run(fs, root, true, {},
                      [&](const SearchHit& hit) {
                          paths.append(
                              SearchPaths::relative(root, hit.entry.path, hit.entry.name, fs->separator()));
                          return true;
                      },
                      {});
    paths.sort();
    return paths;
}

TEST(SftpSearchWalkTest, SameRelativePathsAsTheLocalWalk) {
    SftpTestServer server;
    QB_START_SFTP_SERVER(server);
    const QString root = server.sshd.home() + QStringLiteral("/T");
    const SearchTree tree = SearchTree::create(LocalPath::encode(root), 830, 20, false);
    ASSERT_GE(tree.entries, 18000);
    const QStringList local = relativePaths(std::make_shared<LocalFileSystem>(), root);
    auto sftp = server.fileSystem();
    const QStringList remote = relativePaths(sftp, root);
    SearchTree::remove(tree.root);
    ASSERT_GE(local.size(), 18000);
    EXPECT_EQ(remote.size(), local.size());
    EXPECT_TRUE(remote == local);
    // Names that are not UTF-8 came through whole.
    EXPECT_TRUE(remote.contains(QStringLiteral("g0") + LocalPath::decode(QByteArray("\xff\xfe")) +
                                QStringLiteral("/f3-caf") + LocalPath::decode(QByteArray("\xe9")) +
                                QStringLiteral(".txt")));
}

} // namespace
} // namespace qb::test
