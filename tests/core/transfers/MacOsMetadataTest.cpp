/*
 * Checks which names count as macOS metadata and what a cleanup removes around a list of
 * transferred paths. An in-memory tree covers the rules for siblings and subtrees, and a real
 * temporary directory covers symbolic links. In both, the test builds the tree, runs the cleanup
 * once for the listed paths and then looks at what is left.
 */
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/transfers/MacOsMetadata.h"
#include "support/MemoryFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace qb;
using qb::test::MemoryFileSystem;

// The store name has to match exactly, including its case, while "._" is a prefix that counts even
// with nothing after it. In "a._b" it is not at the start, so the name is ordinary.
TEST(MacOsMetadata, MetadataNames) {
    const std::pair<const char*, bool> cases[] = {
        {".DS_Store", true}, {"._", true},  {"._a.txt", true},    {".ds_store", false},
        {".DS_STORE", false}, {"a._b", false}, {"_", false}, {".", false}, {"", false},
    };
    for (const auto& [name, metadata] : cases)
        EXPECT_EQ(MacOsMetadata::isMetadataName(QString::fromUtf8(name)), metadata) << name;
}

TEST(MacOsMetadata, CleansSiblingsAndTreesOncePerDirectory) {
    MemoryFileSystem fs;
    CancellationToken token;
    fs.addDirectory(QStringLiteral("/x"));
    fs.addFile(QStringLiteral("/x/a.txt"));
    fs.addFile(QStringLiteral("/x/._a.txt"));
    fs.addFile(QStringLiteral("/x/.DS_Store"));
    fs.addFile(QStringLiteral("/x/._other"));
    // For a listed file only its own "._" companion and the .DS_Store beside it go. The file
    // ._other belongs to a name that is not listed, so it stays.
    MacOsMetadata::cleanup(&fs, QStringList{QStringLiteral("/x/a.txt")}, {}, token);
    EXPECT_TRUE(fs.exists(QStringLiteral("/x/a.txt"), token));
    EXPECT_FALSE(fs.exists(QStringLiteral("/x/._a.txt"), token));
    EXPECT_FALSE(fs.exists(QStringLiteral("/x/.DS_Store"), token));
    EXPECT_TRUE(fs.exists(QStringLiteral("/x/._other"), token));

    fs.addDirectory(QStringLiteral("/x/d"));
    fs.addFile(QStringLiteral("/x/._d"));
    fs.addFile(QStringLiteral("/x/d/.DS_Store"));
    // Inside a listed directory a metadata name is enough, even for a directory, which goes with
    // its contents.
    fs.addDirectory(QStringLiteral("/x/d/._resource"));
    fs.addFile(QStringLiteral("/x/d/._resource/inner"));
    fs.addDirectory(QStringLiteral("/x/d/sub"));
    fs.addFile(QStringLiteral("/x/d/sub/._f"));
    fs.addFile(QStringLiteral("/x/d/sub/f"));
    QStringList reported;
    // Both spellings mean one directory, so it is to be reported once.
    MacOsMetadata::cleanup(&fs, QStringList{QStringLiteral("/x/d"), QStringLiteral("/x/d/")},
                           [&](const QString& directory) { reported.append(directory); }, token);
    EXPECT_FALSE(fs.exists(QStringLiteral("/x/._d"), token));
    EXPECT_FALSE(fs.exists(QStringLiteral("/x/d/.DS_Store"), token));
    EXPECT_FALSE(fs.exists(QStringLiteral("/x/d/._resource"), token));
    EXPECT_FALSE(fs.exists(QStringLiteral("/x/d/sub/._f"), token));
    EXPECT_TRUE(fs.exists(QStringLiteral("/x/d/sub/f"), token));
    EXPECT_EQ(reported.count(QStringLiteral("/x/d")), 1);
    EXPECT_EQ(reported.count(QStringLiteral("/x/d/sub")), 1);

    // The null check comes first, even when there are no paths to clean.
    EXPECT_THROW(MacOsMetadata::cleanup(nullptr, QStringList{}, {}, token), ArgumentNullException);
    EXPECT_THROW(MacOsMetadata::cleanup(&fs, std::nullopt, {}, token), ArgumentNullException);
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(MacOsMetadata::cleanup(&fs, QStringList{QStringLiteral("/x")}, {}, cancelled.token()),
                 OperationCanceled);
}

TEST(MacOsMetadata, NeverFollowsALinkIntoADirectory) {
    QTemporaryDir work;
    const QString outside = work.filePath(QStringLiteral("outside"));
    const QString written = work.filePath(QStringLiteral("written"));
    QDir().mkpath(outside);
    QDir().mkpath(written);
    for (const QString& path : {outside + QStringLiteral("/.DS_Store"), written + QStringLiteral("/.DS_Store")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Asserted, because without the link the last check would pass without testing anything.
    ASSERT_EQ(::symlink(LocalPath::encode(outside).constData(),
                        LocalPath::encode(written + QStringLiteral("/link")).constData()),
              0);
    LocalFileSystem fs;
    // The link is reached twice, as a child of a listed directory and as a listed path itself.
    MacOsMetadata::cleanup(&fs, QStringList{written, written + QStringLiteral("/link")}, {}, {});
    // Shows that the cleanup did run; otherwise the surviving file outside would prove nothing.
    EXPECT_FALSE(QFileInfo::exists(written + QStringLiteral("/.DS_Store")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/.DS_Store")));
}
