/*
 * Pins down the small value types and path helpers that transfers rest on: how results add up,
 * when options and path keys count as equal, how paths are named, and which errors count as
 * failures. The tests are independent of each other and build their own values. Those needing a
 * file system use an in-memory one, which can also be told to throw for a chosen path.
 * Cancellation is the thread through the last two tests: it must stay distinct from failure and
 * reach the caller.
 */
#include "core/transfers/TransferRecords.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/transfers/FileSystemPathKey.h"
#include "core/transfers/TransferOptions.h"
#include "core/transfers/TransferPaths.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace qb {
namespace {

// Varies just the source path, so a merged list can be checked by name.
FailedTransfer failure(const char* name) {
    return FailedTransfer{QString::fromUtf8(name), QStringLiteral("/dst"), QStringLiteral("boom")};
}

// Merging adds the numbers field by field, while a change on either side marks the whole as
// changed. The sides have different fields set, so a field lost from either one would show.
TEST(CopyExecutionResult, MergeSumsCountsAndKeepsFailureListsInOrder) {
    CopyExecutionResult left;
    left.changed = true;
    left.copiedFiles = 2;
    left.createdDirectories = 1;
    left.failedFiles = {failure("a"), failure("b")};
    left.minification = {1, 100, 40, 0};
    CopyExecutionResult right;
    right.skippedConflicts = 3;
    right.copiedFiles = 1;
    right.minification = {0, 0, 0, 2};

    const CopyExecutionResult merged = left.merge(right);
    EXPECT_TRUE(merged.changed);
    EXPECT_EQ(merged.copiedFiles, 3);
    EXPECT_EQ(merged.createdDirectories, 1);
    EXPECT_EQ(merged.skippedConflicts, 3);
    // Files and directories together: 2 + 1 files and 1 directory give 4. The 3 skipped conflicts
    // are not part of it.
    EXPECT_EQ(merged.copiedItems(), 4);
    // Added position by position: {1, 100, 40, 0} and {0, 0, 0, 2} give {1, 100, 40, 2}.
    EXPECT_EQ(merged.minification, (MinificationTotals{1, 100, 40, 2}));
    // The side with failures hands on its very list.
    EXPECT_TRUE(merged.failedFiles.isSharedWith(left.failedFiles));
    // Sharing must hold whichever side has the failures, so the merge is tried the other way round
    // too.
    EXPECT_TRUE(right.merge(left).failedFiles.isSharedWith(left.failedFiles));

    // With failures on both sides a new list is needed: the left one's "a" and "b" first, then "c"
    // at index 2.
    right.failedFiles = {failure("c")};
    const auto both = left.merge(right).failedFiles;
    ASSERT_EQ(both.size(), 3);
    EXPECT_EQ(both[0].sourcePath, QStringLiteral("a"));
    EXPECT_EQ(both[2].sourcePath, QStringLiteral("c"));
    EXPECT_EQ(CopyExecutionResult::empty(), CopyExecutionResult{});
    EXPECT_FALSE(CopyExecutionResult::empty().merge(CopyExecutionResult::empty()).changed);
}

// The first and last fields decide. The middle two may be large, as in {0, 500, 200, 0}, and the
// answer is still false.
TEST(MinificationTotals, AnyLooksOnlyAtFileCounts) {
    EXPECT_FALSE((MinificationTotals{0, 500, 200, 0}).any());
    EXPECT_TRUE((MinificationTotals{1, 0, 0, 0}).any());
    EXPECT_TRUE((MinificationTotals{0, 0, 0, 1}).any());
}

// Two callables can't be compared by what they do, so options are equal when they hold the same
// predicate object. A copy keeps it; a second predicate built from the same lambda text makes the
// options differ.
TEST(TransferOptions, CompareFunctionsByIdentity) {
    const PathPredicate ignore = makePathPredicate([](const QString&) { return true; });
    TransferOptions a;
    a.ignore = ignore;
    TransferOptions b = a;
    EXPECT_EQ(a, b);
    b.ignore = makePathPredicate([](const QString&) { return true; });
    EXPECT_NE(a, b);
    // Equal addresses show that options without a log of their own fall back to one shared object.
    EXPECT_EQ(&a.logOrDefault(), &TransferOptions{}.logOrDefault());
}

TEST(FileSystemPathKey, NamesOneInstanceAndAnExactPath) {
    test::MemoryFileSystem first;
    test::MemoryFileSystem second;
    // The comparer serves as both hash and equality, so the two must agree on instance and path.
    std::unordered_set<FileSystemPathKey, FileSystemPathKeyComparer, FileSystemPathKeyComparer> keys;
    keys.insert({&first, QStringLiteral("/a")});
    EXPECT_EQ(keys.count({&first, QStringLiteral("/a")}), 1u);
    EXPECT_EQ(keys.count({&second, QStringLiteral("/a")}), 0u);
    // Case counts, even for the same file system.
    EXPECT_EQ(keys.count({&first, QStringLiteral("/A")}), 0u);
}

TEST(TransferPaths, NamesAndNormalisesPaths) {
    test::MemoryFileSystem fs;
    struct Case {
        const char* path;
        const char* name;
        const char* normalized;
    };
    // Trailing slashes are dropped, however many there are, but a path made of nothing else stays
    // "/". The empty path is treated as the root as well.
    const Case cases[] = {
        {"/a/b/", "b", "/a/b"}, {"name", "name", "name"}, {"///", "/", "/"},
        {"", "/", "/"},         {"a//", "a", "a"},        {"/a/b//", "b", "/a/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TransferPaths::pathName(fs, QString::fromUtf8(c.path)), QString::fromUtf8(c.name))
            << c.path;
        EXPECT_EQ(TransferPaths::normalize(fs, QString::fromUtf8(c.path)), QString::fromUtf8(c.normalized))
            << c.path;
    }
}

// Both overloads are covered, the plain exception and the exception_ptr, because errors may be
// carried in either form.
TEST(TransferPaths, CancellationIsNeverAFailure) {
    EXPECT_FALSE(TransferPaths::isNotCancellation(OperationCanceled()));
    EXPECT_TRUE(TransferPaths::isNotCancellation(InvalidOperationException(QStringLiteral("x"))));
    EXPECT_FALSE(TransferPaths::isNotCancellation(std::make_exception_ptr(OperationCanceled())));
    EXPECT_TRUE(TransferPaths::isNotCancellation(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST(TransferPaths, IsSymlinkSwallowsFailuresButNotCancellation) {
    test::MemoryFileSystem fs;
    fs.addLink(QStringLiteral("/link"), QStringLiteral("/t"), false);
    fs.addFile(QStringLiteral("/file"));
    CancellationToken none;
    EXPECT_TRUE(TransferPaths::isSymlink(fs, QStringLiteral("/link"), std::nullopt, none));
    EXPECT_FALSE(TransferPaths::isSymlink(fs, QStringLiteral("/file"), std::nullopt, none));
    EXPECT_FALSE(TransferPaths::isSymlink(fs, QStringLiteral("/missing"), std::nullopt, none));
    // A known entry settles the question by its type: "/file" is a regular file in the file
    // system, yet the answer is true.
    FileEntry entry;
    entry.fileType = FileType::Symlink;
    EXPECT_TRUE(TransferPaths::isSymlink(fs, QStringLiteral("/file"), entry, none));

    // An I/O error reads as "not a link", just as a missing path does above.
    fs.failOn(QStringLiteral("/broken"), [] {
        throw FileSystemException(FileSystemExceptionKind::IoError, QStringLiteral("/broken"),
                                  QStringLiteral("io"));
    });
    EXPECT_FALSE(TransferPaths::isSymlink(fs, QStringLiteral("/broken"), std::nullopt, none));
    // Cancellation must pass through; swallowed, it would look like an ordinary false and the work
    // would go on.
    fs.failOn(QStringLiteral("/cancelled"), [] { throw OperationCanceled(); });
    EXPECT_THROW(TransferPaths::isSymlink(fs, QStringLiteral("/cancelled"), std::nullopt, none),
                 OperationCanceled);
}

} // namespace
} // namespace qb
