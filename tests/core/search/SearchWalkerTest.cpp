/*
 * Runs the directory walk over in-memory trees and checks which entries reach the sink, in what
 * order, and what ends the walk. The walker tests build a MemoryFileSystem, pass it to
 * SearchWalker with a sink that records or counts hits, and compare the outcome. Two of them
 * override list() to fake an endless chain of links or to log which directories were opened. The
 * last test needs no file system: it feeds plain strings to SearchPaths and checks how a path is
 * shortened against the search root.
 */
#include "core/search/SearchWalker.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/search/SearchPaths.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Collects the paths in the order the sink receives them, so comparing the result with a list
// checks order as well as content. The sink returns true each time, because false would end the
// walk early.
QStringList walk(const FileSystemPtr& fs, const QString& root, bool recursive,
                 const SearchWalker::SkipTest& skip = {}) {
    QStringList paths;
    SearchWalker::run(fs, root, recursive, skip,
                      [&](const SearchHit& hit) {
                          paths.append(hit.entry.path);
                          return true;
                      },
                      {});
    return paths;
}

// Eight entries below /r, spread over four directories counting the root. The hidden file is added
// last, yet the expected lists start with it, so insertion order is not the order of the walk.
std::shared_ptr<test::MemoryFileSystem> sampleTree() {
    auto fs = std::make_shared<test::MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/r"));
    fs->addDirectory(QStringLiteral("/r/a"));
    fs->addFile(QStringLiteral("/r/a/a1"));
    fs->addDirectory(QStringLiteral("/r/a/sub"));
    fs->addFile(QStringLiteral("/r/a/sub/deep"));
    fs->addFile(QStringLiteral("/r/b"));
    fs->addDirectory(QStringLiteral("/r/c"));
    fs->addFile(QStringLiteral("/r/c/c1"));
    fs->addFile(QStringLiteral("/r/.hidden"));
    return fs;
}

// A directory's entries are all reported before any subdirectory is opened, and waiting
// subdirectories are taken from a stack. Listing /r reports four entries and pushes a, then c; c
// is popped first and gives c1, then a gives a1 and sub, and sub gives deep last.
TEST(SearchWalkerTest, DirectoryEntriesFirstThenLastPushedSubdirectory) {
    const QStringList expected = {
        QStringLiteral("/r/.hidden"), QStringLiteral("/r/a"),          QStringLiteral("/r/b"),
        QStringLiteral("/r/c"),       QStringLiteral("/r/c/c1"),       QStringLiteral("/r/a/a1"),
        QStringLiteral("/r/a/sub"),   QStringLiteral("/r/a/sub/deep"),
    };
    EXPECT_EQ(walk(sampleTree(), QStringLiteral("/r"), true), expected);
}

// A hit names the directory whose listing produced it, not the search root. In walk order index 4
// is /r/c/c1 and index 7 is /r/a/sub/deep.
TEST(SearchWalkerTest, HitsCarryTheListedDirectory) {
    QList<SearchHit> hits;
    SearchWalker::run(sampleTree(), QStringLiteral("/r"), true, {},
                      [&](const SearchHit& hit) {
                          hits.append(hit);
                          return true;
                      },
                      {});
    // Has to stop the test on a mismatch, since the lines below read up to index 7.
    ASSERT_EQ(hits.size(), 8);
    EXPECT_EQ(hits.at(0).directoryPath, QStringLiteral("/r"));
    EXPECT_EQ(hits.at(4).directoryPath, QStringLiteral("/r/c"));
    EXPECT_EQ(hits.at(7).directoryPath, QStringLiteral("/r/a/sub"));
}

// Directories a and c still count as hits of the root; they are just not opened.
TEST(SearchWalkerTest, NonRecursiveStaysInTheRoot) {
    const QStringList expected = {QStringLiteral("/r/.hidden"), QStringLiteral("/r/a"),
                                  QStringLiteral("/r/b"), QStringLiteral("/r/c")};
    EXPECT_EQ(walk(sampleTree(), QStringLiteral("/r"), false), expected);
}

// The skip test receives full paths. Skipping /r/a removes the directory's own hit and also a1,
// sub and deep, because it is never opened; skipping the file c1 leaves its parent /r/c in the
// result.
TEST(SearchWalkerTest, SkippedDirectoryHidesItsTreeAndSkippedFileOnlyItself) {
    const auto skip = [](const QString& path) {
        return path == QStringLiteral("/r/a") || path == QStringLiteral("/r/c/c1");
    };
    const QStringList expected = {QStringLiteral("/r/.hidden"), QStringLiteral("/r/b"),
                                  QStringLiteral("/r/c")};
    EXPECT_EQ(walk(sampleTree(), QStringLiteral("/r"), true, skip), expected);
}

// A listing that throws must not end the search. The denied directory is itself still a hit,
// because it came from the listing of /r, while its children are missing. A root that does not
// exist gives an empty result rather than an exception.
TEST(SearchWalkerTest, UnlistableDirectoriesCountAsEmpty) {
    auto fs = sampleTree();
    fs->failOn(QStringLiteral("/r/a"), [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/r/a"),
                                  QStringLiteral("denied"));
    });
    const QStringList paths = walk(fs, QStringLiteral("/r"), true);
    EXPECT_TRUE(paths.contains(QStringLiteral("/r/a")));
    EXPECT_FALSE(paths.contains(QStringLiteral("/r/a/a1")));
    EXPECT_TRUE(paths.contains(QStringLiteral("/r/c/c1")));
    EXPECT_TRUE(walk(fs, QStringLiteral("/missing"), true).isEmpty());
}

TEST(SearchWalkerTest, SinkStopsTheWalkAndCancellationEndsIt) {
    auto fs = sampleTree();
    int seen = 0;
    // The sink answers true for the first hit and false for the second, so the walk ends quietly
    // in the middle of the root's entries.
    SearchWalker::run(fs, QStringLiteral("/r"), true, {}, [&](const SearchHit&) { return ++seen < 2; }, {});
    EXPECT_EQ(seen, 2);
    // One listing, that of /r: neither a nor c was opened after the sink said stop.
    EXPECT_EQ(fs->listCalls(), 1);

    CancellationSource source;
    EXPECT_THROW(SearchWalker::run(
                     fs, QStringLiteral("/r"), true, {},
                     [&](const SearchHit&) {
                         // The sink cancels but still asks for more, so the exception can come
                         // only from the walker looking at the token itself.
                         source.cancel();
                         return true;
                     },
                     source.token()),
                 OperationCanceled);
    EXPECT_THROW(
        SearchWalker::run(nullptr, QStringLiteral("/r"), true, {}, [](const SearchHit&) { return true; }, {}),
        ArgumentNullException);
}

// The loop cannot be recognised from the link's target, so a depth limit has to end it. The root
// listing gives one hit, and each linked directory entered gives one more, hence the limit plus
// one.
TEST(SearchWalkerTest, LinkedDirectoriesAreEnteredUpToADepthOnOtherFileSystems) {
    // A link whose target text looks harmless, yet every listing of it sees the link
    // again (as a mount or a server-side rewrite can make it).
    class SelfLinkFileSystem : public test::MemoryFileSystem {
    public:
        using test::MemoryFileSystem::list;
        // The root is listed normally; any deeper path answers with the same link moved one level
        // down. Listing /r/self gives /r/self/self, whose listing gives /r/self/self/self, and so
        // on without end.
        QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
            if (path == QStringLiteral("/r"))
                return test::MemoryFileSystem::list(path, showHidden, token);
            FileEntry link = stat(QStringLiteral("/r/self"), token);
            link.path = path + QStringLiteral("/self");
            return {link};
        }
    };
    auto fs = std::make_shared<SelfLinkFileSystem>();
    fs->addDirectory(QStringLiteral("/r"));
    fs->addLink(QStringLiteral("/r/self"), QStringLiteral("/elsewhere"), true);
    const QStringList paths = walk(fs, QStringLiteral("/r"), true);
    EXPECT_EQ(paths.size(), SearchWalker::maxLinkedDirectoryDepth + 1);
}

// Here the target text has to reveal the loop. From /r/d the target ".." leads to /r, and so does
// the absolute "/r"; both are ancestors of the link. "../other" leads to /r/other, which is not,
// so that link is followed.
TEST(SearchWalkerTest, LinksBackToAnAncestorAreYieldedButNotEnteredWithoutInodes) {
    class Recording : public test::MemoryFileSystem {
    public:
        using test::MemoryFileSystem::list;
        // Logs the path before delegating, so even a listing that failed would show up as an
        // attempt to enter.
        QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
            listed.append(path);
            return test::MemoryFileSystem::list(path, showHidden, token);
        }
        QStringList listed;
    };
    auto fs = std::make_shared<Recording>();
    fs->addDirectory(QStringLiteral("/r"));
    fs->addDirectory(QStringLiteral("/r/d"));
    fs->addDirectory(QStringLiteral("/r/other"));
    fs->addLink(QStringLiteral("/r/d/up"), QStringLiteral(".."), true);
    fs->addLink(QStringLiteral("/r/d/root"), QStringLiteral("/r"), true);
    fs->addLink(QStringLiteral("/r/d/side"), QStringLiteral("../other"), true);
    const QStringList paths = walk(fs, QStringLiteral("/r"), true);
    EXPECT_TRUE(paths.contains(QStringLiteral("/r/d/up")));
    EXPECT_TRUE(paths.contains(QStringLiteral("/r/d/root")));
    EXPECT_FALSE(fs->listed.contains(QStringLiteral("/r/d/up")));
    EXPECT_FALSE(fs->listed.contains(QStringLiteral("/r/d/root")));
    EXPECT_TRUE(fs->listed.contains(QStringLiteral("/r/d/side")));
}

struct RelativeCase {
    QString root;
    QString path;
    QString name;
    QChar separator;
    QString expected;
};

// The root counts with or without a trailing separator, but only at a name boundary: /home/u is no
// parent of /home/uv/x. A path outside the root, or the root itself, falls back to the bare name.
// A backslash is an ordinary character when the separator is a slash; when it is the separator,
// the result is written with slashes, so a\b.txt becomes a/b.txt.
TEST(SearchPathsTest, RelativePaths) {
    const RelativeCase cases[] = {
        {QStringLiteral("/home/u/"), QStringLiteral("/home/u/docs/a.txt"), QStringLiteral("a.txt"), u'/',
         QStringLiteral("docs/a.txt")},
        {QStringLiteral("/"), QStringLiteral("/home/u/docs/a.txt"), QStringLiteral("a.txt"), u'/',
         QStringLiteral("home/u/docs/a.txt")},
        {QStringLiteral("/other"), QStringLiteral("/home/u/docs/a.txt"), QStringLiteral("a.txt"), u'/',
         QStringLiteral("a.txt")},
        {QStringLiteral("/home/u"), QStringLiteral("/home/u"), QStringLiteral("u"), u'/',
         QStringLiteral("u")},
        {QStringLiteral("/home/u"), QStringLiteral("/home/uv/x"), QStringLiteral("x"), u'/',
         QStringLiteral("x")},
        {QStringLiteral("/r"), QStringLiteral("/r/a\\b"), QStringLiteral("a\\b"), u'/',
         QStringLiteral("a\\b")},
        {QStringLiteral("C:\\r\\"), QStringLiteral("C:\\r\\a\\b.txt"), QStringLiteral("b.txt"), u'\\',
         QStringLiteral("a/b.txt")},
    };
    for (const RelativeCase& c : cases)
        EXPECT_EQ(SearchPaths::relative(c.root, c.path, c.name, c.separator), c.expected)
            << c.path.toStdString();
}

} // namespace
} // namespace qb
