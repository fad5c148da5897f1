/*
 * Calls tryStat and the counting list through the IFileSystem interface of a memory file system,
 * to fix which errors come through and what a caller's progress callback sees.
 */
#include "core/filesystems/FileSystemException.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

using namespace qb;
using qb::test::MemoryFileSystem;

TEST(IFileSystemDefaults, TryStatTurnsOnlyNotFoundIntoNothing) {
    MemoryFileSystem fs;
    fs.addFile(QStringLiteral("/a"), "x");
    fs.failOn(QStringLiteral("/denied"), [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/denied"), QStringLiteral("no"));
    });
    // Calling through the interface keeps names declared in the derived class from hiding its
    // overloads.
    IFileSystem& base = fs;

    EXPECT_EQ(base.tryStat(QStringLiteral("/a"), {})->name, QStringLiteral("a"));
    EXPECT_FALSE(base.tryStat(QStringLiteral("/missing"), {}).has_value());
    try {
        base.tryStat(QStringLiteral("/denied"), {});
        // Reached only if nothing was thrown; without it a swallowed error would let the test
        // pass.
        FAIL() << "access denied must pass through";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
    }
}

TEST(IFileSystemDefaults, CountingListForwardsAndReportsNothing) {
    MemoryFileSystem fs;
    fs.addFile(QStringLiteral("/a"));
    fs.addFile(QStringLiteral("/b"));
    int reports = 0;
    IFileSystem& base = fs;
    const auto entries = base.list(QStringLiteral("/"), true, [&](const qint64&) { ++reports; }, {});
    EXPECT_EQ(entries.size(), 2);
    // The callback is accepted but not called, while the single list call below shows that the
    // listing was forwarded once.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(fs.listCalls(), 1);
}
