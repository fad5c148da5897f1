/*
 * Checks version ordering, the choice of a newer release and the folder layout that AppInstallRoot
 * maintains: trees below versions, a current link naming one of them, and leftovers of unfinished
 * work. The tests build such roots in temporary directories, then install, switch or clean up and
 * compare folder listings and link text. The longest test records the state on disk at each sync
 * to pin down the order: the partial tree, its rename, the versions folder, the swap of current,
 * the root.
 */
#include "core/updates/AppInstallRoot.h"
#include "core/updates/ReleaseFeed.h"
#include "core/updates/SemanticVersion.h"
#include "support/PeerProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

// Returns the text stored in the link, unresolved, so a test can tell a relative target from an
// absolute one. readlink adds no terminating zero, hence the explicit length. A missing path or
// one that is no link gives an empty string.
QString readLink(const QString& path) {
    char target[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length > 0 ? QString::fromUtf8(target, int(length)) : QString();
}

// Also used to build the unpacked trees that installs read from, so root need not be an install
// root. The version in release.toml has to match the folder name, because installTree refuses a
// tree that names another version.
void makeVersion(const QString& root, const QString& version) {
    const QString tree = root + QStringLiteral("/versions/") + version;
    QDir().mkpath(tree + QStringLiteral("/bin"));
    test::peer::writeFile(tree + QStringLiteral("/bin/quillbarrow"), "#!/bin/sh\n");
    // Set after the write, since it takes away the owner's write permission. The execute bit is
    // what the install test later looks for in the copy.
    QFile::setPermissions(tree + QStringLiteral("/bin/quillbarrow"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    test::peer::writeFile(tree + QStringLiteral("/release.toml"),
                          QStringLiteral("version = \"%1\"\n").arg(version).toUtf8());
}

// Hidden entries are included so that a leftover .partial- folder shows up in the comparisons.
// Sorting by name lets the lists be compared directly.
QStringList entries(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(SemanticVersionTest, OrderFollowsSemanticVersioning) {
    // Neighbours differ by one rule at a time: numbers compare as numbers (0.9.0 before 0.10.0,
    // beta.2 before beta.11), a longer pre-release follows its own prefix, a numeric part comes
    // before a textual one, and a pre-release comes before its release.
    const QStringList ascending{
        "0.9.0",        "0.10.0",        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",         "1.0.1",
        "2.0.0"};
    // Compares neighbours in both directions, so a compare that is right one way round but not the
    // other fails.
    for (qsizetype i = 0; i + 1 < ascending.size(); ++i) {
        const auto a = SemanticVersion::parse(ascending[i]);
        const auto b = SemanticVersion::parse(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i].toStdString();
        EXPECT_LT(SemanticVersion::compare(*a, *b), 0) << ascending[i].toStdString();
        EXPECT_GT(SemanticVersion::compare(*b, *a), 0) << ascending[i].toStdString();
    }
    // The leading v and the build part are accepted on input but dropped from the text form.
    EXPECT_EQ(SemanticVersion::parse(QStringLiteral("v1.2.3+build.5"))->toString(), QStringLiteral("1.2.3"));
    // Covers a wrong number of parts, a leading zero, a letter in place of a number and empty
    // pre-release parts. The last one matters because a version becomes a folder name below
    // versions.
    for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "", "1.2.3-a..b", "1.2.3-../x"})
        EXPECT_FALSE(SemanticVersion::parse(QString::fromLatin1(bad))) << bad;
}

TEST(ReleaseFeedTest, OnlyNewerReleasesAreOfferedAndFileNamesArePlain) {
    // Out of order on purpose: the highest version sits in the middle, so taking the first newer
    // entry or the last one would not pass for every list order.
    const QList<ReleaseFeedEntry> releases{{QStringLiteral("0.1.0"), QStringLiteral("a"), 1, {}},
                                           {QStringLiteral("0.3.0"), QStringLiteral("c"), 1, {}},
                                           {QStringLiteral("0.2.0"), QStringLiteral("b"), 1, {}}};
    EXPECT_EQ(ReleaseFeed::newest(releases, QStringLiteral("0.1.0"))->version, QStringLiteral("0.3.0"));
    EXPECT_FALSE(ReleaseFeed::newest(releases, QStringLiteral("0.3.0")));
    EXPECT_FALSE(ReleaseFeed::newest(releases, QStringLiteral("1.0.0")));
    // When the current version cannot be parsed there is nothing to compare with, so no release is
    // offered.
    EXPECT_FALSE(ReleaseFeed::newest(releases, QStringLiteral("not a version")));
    for (const char* name : {"../x.tar.xz", "a/b", "..", ".", ".hidden", "", "a\\b"})
        EXPECT_FALSE(ReleaseFeed::isPlainFileName(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(ReleaseFeed::isPlainFileName(QStringLiteral("quillbarrow-1.0.0-linux-x64.tar.xz")));
}

TEST(AppInstallRootTest, StartupCleanUpKeepsCurrentAndTheRunningVersionOnly) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString root = work.filePath(QStringLiteral("QuillBarrow"));
    for (const char* version : {"0.1.0", "0.2.0", "0.3.0"})
        makeVersion(root, QString::fromLatin1(version));
    QDir().mkpath(root + QStringLiteral("/versions/.partial-abc123/bin"));
    QDir().mkpath(root + QStringLiteral("/downloads"));
    test::peer::writeFile(root + QStringLiteral("/downloads/quillbarrow-0.4.0.tar.xz.part"), "half");
    AppInstallRoot install(root);
    install.switchCurrent(QStringLiteral("0.3.0"));
    EXPECT_EQ(install.currentVersion(), QStringLiteral("0.3.0"));

    // The running version differs from current, as after an update that the running program has
    // not yet restarted into. Both must survive, so 0.1.0 is the one version to go.
    const QString running = root + QStringLiteral("/versions/0.2.0/bin/quillbarrow");
    EXPECT_EQ(install.versionOfExecutable(running), QStringLiteral("0.2.0"));
    EXPECT_FALSE(install.versionOfExecutable(work.filePath(QStringLiteral("elsewhere"))));
    install.cleanUp(running);
    EXPECT_EQ(entries(root + QStringLiteral("/versions")), (QStringList{"0.2.0", "0.3.0"}));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/downloads")));
    // The link text is relative to the root, so it stays valid if the whole folder is moved.
    EXPECT_EQ(readLink(root + QStringLiteral("/current")), QStringLiteral("versions/0.3.0"));

    // Started from elsewhere (a build folder): only current's version stays.
    install.cleanUp(work.filePath(QStringLiteral("build/quillbarrow")));
    EXPECT_EQ(entries(root + QStringLiteral("/versions")), QStringList{"0.3.0"});
    EXPECT_EQ(entries(root), (QStringList{"current", "versions"}));
}

TEST(AppInstallRootTest, WithoutCurrentNoVersionIsRemoved) {
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("QuillBarrow"));
    makeVersion(root, QStringLiteral("0.1.0"));
    makeVersion(root, QStringLiteral("0.2.0"));
    // Neither a current link nor the executable's path marks a version as in use. Under the rule
    // for a program started from elsewhere both versions would go, so the missing link has to stop
    // the removal.
    AppInstallRoot(root).cleanUp(work.filePath(QStringLiteral("build/quillbarrow")));
    EXPECT_EQ(entries(root + QStringLiteral("/versions")), (QStringList{"0.1.0", "0.2.0"}));
}

TEST(AppInstallRootTest, InstallingATreeReplacesAnExistingVersionWholeAndFailuresLeaveNoPartialDirectory) {
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("QuillBarrow"));
    const QString source = work.filePath(QStringLiteral("unpacked"));
    makeVersion(source, QStringLiteral("0.2.0"));
    makeVersion(root, QStringLiteral("0.2.0"));
    // A file that the new tree lacks: it would survive a merge into the old folder, but not a
    // replacement of the whole folder.
    test::peer::writeFile(root + QStringLiteral("/versions/0.2.0/stale"), "old");
    AppInstallRoot install(root);
    // The source tree must stay intact, because the two calls below install from it again.
    install.installTree(source + QStringLiteral("/versions/0.2.0"), QStringLiteral("0.2.0"),
                        CancellationToken::none());
    EXPECT_EQ(entries(root + QStringLiteral("/versions/0.2.0")), (QStringList{"bin", "release.toml"}));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/versions/0.2.0/bin/quillbarrow")).isExecutable());

    // A tree of another version is refused, and its partial copy goes.
    EXPECT_THROW(install.installTree(source + QStringLiteral("/versions/0.2.0"), QStringLiteral("0.3.0"),
                                     CancellationToken::none()),
                 UpdateException);
    EXPECT_EQ(entries(root + QStringLiteral("/versions")), QStringList{"0.2.0"});

    // Cancelled before the call starts. The installed 0.2.0 has to remain, and the listing would
    // also show a hidden partial folder.
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(install.installTree(source + QStringLiteral("/versions/0.2.0"), QStringLiteral("0.2.0"),
                                     cancelled.token()),
                 OperationCanceled);
    EXPECT_EQ(entries(root + QStringLiteral("/versions")), QStringList{"0.2.0"});
}

// One sync an install asked for, and what a power cut right then would leave behind:
// what versions/<version> held and where current pointed.
struct SyncCall {
    QString path;
    // Names found in versions/0.2.0 at that moment; empty while that folder does not exist.
    QStringList version;
    QString current;
};

TEST(AppInstallRootTest, ANewTreeIsSyncedBeforeItTakesItsNameAndEachParentAfterEachRename) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString source = work.filePath(QStringLiteral("unpacked"));
    makeVersion(source, QStringLiteral("0.2.0"));
    const QString release = source + QStringLiteral("/versions/0.2.0");
    ASSERT_TRUE(QDir().mkpath(release + QStringLiteral("/lib/plugins")));
    ASSERT_TRUE(test::peer::writeFile(release + QStringLiteral("/lib/plugins/libqoffscreen.so"), "plugin"));
    const QString package = work.filePath(QStringLiteral("quillbarrow-0.2.0-linux-x64.tar.xz"));
    QString error;
    // With -C the names in the package start at bin, lib and release.toml, without a version
    // folder around them.
    ASSERT_TRUE(
        test::peer::run(QStringLiteral("tar"),
                        {QStringLiteral("-cJf"), package, QStringLiteral("-C"), release,
                         QStringLiteral("bin"), QStringLiteral("lib"), QStringLiteral("release.toml")},
                        &error))
        << error.toStdString();
    const QStringList newTree{"bin", "lib", "release.toml"};
    // Everything the new version holds, each synced once, every folder after what it holds.
    const QStringList partialPaths{
        "bin/quillbarrow", "bin", "lib/plugins/libqoffscreen.so", "lib/plugins", "lib", "release.toml", ""};
    // Whether folder (relative to the partial directory, "" for itself) holds path.
    const auto holds = [](const QString& folder, const QString& path) {
        return !path.isEmpty() && (folder.isEmpty() || path.startsWith(folder + QLatin1Char('/')));
    };

    const struct {
        const char* name;
        bool replacing;
    } cases[] = {{"a new version from its package", false}, {"a version replaced by a tree", true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // One root per case, ending in -0 or -1, so the second case does not start from the result
        // of the first.
        const QString root = work.filePath(QStringLiteral("QuillBarrow-%1").arg(int(each.replacing)));
        makeVersion(root, QStringLiteral("0.1.0"));
        QStringList before;
        if (each.replacing) {
            makeVersion(root, QStringLiteral("0.2.0"));
            test::peer::writeFile(root + QStringLiteral("/versions/0.2.0/stale"), "old");
            // The old content, which must stay in view until the rename. For a new version the
            // list stays empty.
            before = QStringList{"bin", "release.toml", "stale"};
        }
        // Done through a separate object without the recording callback, so this switch adds
        // nothing to calls.
        AppInstallRoot(root).switchCurrent(QStringLiteral("0.1.0"));

        std::vector<SyncCall> calls;
        // The callback takes the place of the built-in sync, so it has to call syncPath itself. It
        // notes the state first, which is what a power cut before this sync would find. It holds
        // calls and root by reference, so both must outlive install.
        const AppInstallRoot install(root, [&](const QString& path) {
            calls.push_back({path, entries(root + QStringLiteral("/versions/0.2.0")),
                             readLink(root + QStringLiteral("/current"))});
            AppInstallRoot::syncPath(path);
        });
        if (each.replacing)
            install.installTree(release, QStringLiteral("0.2.0"), CancellationToken::none());
        else
            install.installArchive(package, QStringLiteral("0.2.0"), CancellationToken::none());
        install.switchCurrent(QStringLiteral("0.2.0"));

        // Seven paths of the partial tree, then the versions folder and the root: 9 calls. The
        // check is fatal because the code below indexes into the list.
        ASSERT_EQ(calls.size(), std::size_t(partialPaths.size() + 2));
        // The partial folder's name is not known in advance. A folder is synced after its content,
        // so the seventh call, index 6, must be the partial folder itself.
        const QString partial = calls[partialPaths.size() - 1].path;
        EXPECT_TRUE(partial.startsWith(root + QStringLiteral("/versions/.partial-")))
            << partial.toStdString();
        QStringList synced;
        for (qsizetype i = 0; i < partialPaths.size(); ++i) {
            const SyncCall& call = calls[std::size_t(i)];
            EXPECT_EQ(call.version, before) << "synced before the rename: " << call.path.toStdString();
            EXPECT_EQ(call.current, QStringLiteral("versions/0.1.0"));
            ASSERT_TRUE(call.path == partial || call.path.startsWith(partial + QLatin1Char('/')));
            // Cuts off the partial folder and the slash, leaving for example lib/plugins. For the
            // folder itself the position lies past the end, and mid then gives an empty string,
            // matching "" in partialPaths.
            const QString inside = call.path.mid(partial.size() + 1);
            for (const QString& done : synced)
                EXPECT_FALSE(holds(done, inside))
                    << inside.toStdString() << " synced after its folder " << done.toStdString();
            synced.append(inside);
        }
        // Siblings may be synced in either order, so the lists are compared sorted; the loop above
        // has checked folders against their content. A path that is missing or synced twice still
        // shows.
        QStringList sorted = synced;
        QStringList expected = partialPaths;
        sorted.sort();
        expected.sort();
        EXPECT_EQ(sorted, expected);

        // Index 7, the first call after the rename: the new tree has its name, but current still
        // points to 0.1.0. A cut here leaves the old version in use.
        const SyncCall& renamed = calls[std::size_t(partialPaths.size())];
        EXPECT_EQ(renamed.path, root + QStringLiteral("/versions"));
        EXPECT_EQ(renamed.version, newTree) << "the versions folder is synced after the rename";
        EXPECT_EQ(renamed.current, QStringLiteral("versions/0.1.0"));
        const SyncCall& swapped = calls.back();
        EXPECT_EQ(swapped.path, root);
        EXPECT_EQ(swapped.current, QStringLiteral("versions/0.2.0")) << "the root is synced after the swap";
        // The previous version stays, while neither the partial folder nor a replaced tree is left
        // behind.
        EXPECT_EQ(entries(root + QStringLiteral("/versions")), (QStringList{"0.1.0", "0.2.0"}));
        EXPECT_EQ(entries(root + QStringLiteral("/versions/0.2.0")), newTree);
    }
}

TEST(AppInstallRootTest, SyncingFollowsNoLinkAndReportsWhatCannotBeSynced) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString file = work.filePath(QStringLiteral("file"));
    ASSERT_TRUE(test::peer::writeFile(file, "data"));
    AppInstallRoot::syncPath(file);
    AppInstallRoot::syncPath(work.path());
    // Write permission alone: an ordinary user cannot open this file for reading, and syncing it
    // must still succeed.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0200), 0);
    AppInstallRoot::syncPath(file);
    const QString link = work.filePath(QStringLiteral("link"));
    // The link points to an existing file, so the exception comes from the path being a link and
    // not from a missing target.
    ASSERT_EQ(::symlink("file", QFile::encodeName(link).constData()), 0);
    EXPECT_THROW(AppInstallRoot::syncPath(link), UpdateException);
    EXPECT_THROW(AppInstallRoot::syncPath(work.filePath(QStringLiteral("missing"))), UpdateException);
}

} // namespace
} // namespace qb
