/*
 * Packs small trees and single files through ArchiveBuilder and lets find, tar, unzip, zipinfo and
 * gzip judge the results. The fixture owns a temporary directory that holds the sources, the
 * archives and the folder TMPDIR points to, and one local file system serves as both source and
 * destination. Tests write their input first, then turn names into entries with entry(), which
 * stats the file, and pass these to create() or to the scan. After success or cancellation,
 * workDirectories() must come back empty.
 */
#include "core/archives/ArchiveBuilder.h"
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveFormats.h"
#include "core/filesystems/LocalFileSystem.h"

#include "ArchiveTreeSupport.h"
#include "support/LanguageScope.h"
#include "support/ScopedEnvironment.h"

#include <QDirIterator>

namespace qb {
namespace {

using test::runPeer;

// Looks only at direct children of the temporary folder, as the iterator has no Subdirectories
// flag. QDir::tempPath() follows TMPDIR on Unix, so the fixture's setting decides which folder is
// searched.
QStringList workDirectories() {
    QStringList found;
    QDirIterator it(QDir::tempPath(), {QStringLiteral("quillbarrow-compress-*")}, QDir::Dirs | QDir::Hidden);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

class ArchiveBuilderTest : public ::testing::Test {
protected:
    // Must stay the first member: members are built in declaration order and the initialiser of
    // privateTemp already uses this path. Destruction runs in reverse, so the directory is removed
    // last.
    QTemporaryDir dir;
    // Work directories go to a temporary folder of this test alone, so that the check
    // for leftovers never sees another test's directory while tests run in parallel.
    test::ScopedEnvironment privateTemp{"TMPDIR", [this] {
                                            // The folder is made before its path becomes the value
                                            // of TMPDIR, so it exists by the time a work directory
                                            // is created in it.
                                            QDir(dir.path()).mkdir(QStringLiteral("tmp"));
                                            return dir.filePath(QStringLiteral("tmp")).toUtf8();
                                        }()};
    // The GZIP test compares messages with literal English text.
    test::LanguageScope english{"en"};
    std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();
    QString path(const QString& name) const { return dir.filePath(name); }

    FileEntry entry(const QString& name) { return fs->stat(path(name), {}); }

    // The format follows from the archive's name, and the result of forPath() is dereferenced
    // unchecked, so callers must pass a name with a known archive extension.
    void create(const QList<FileEntry>& entries, const QString& archive, ArchiveOptions options = {},
                const ProgressSink<ArchiveProgress>& progress = {}, const CancellationToken& token = {}) {
        ArchiveBuilder::createArchiveFromEntries(fs, entries, *ArchiveFormats::forPath(archive), options, fs,
                                                 archive, progress, token);
    }
};

// The names in the archive are exactly what find prints for the selected tree, and
// the peers' own checks pass; a link back up the tree is not followed.
TEST_F(ArchiveBuilderTest, TarGzAndZipHoldTheTreeFindSees) {
    const QString tree = path(QStringLiteral("tree"));
    test::makeSampleTree(tree);
    test::writeBytes(tree + QStringLiteral("/.hidden"), "h");
    const test::PeerResult found = runPeer(QStringLiteral("find"), {QStringLiteral("tree")}, dir.path());
    ASSERT_EQ(found.exitCode, 0);
    // tar and zipinfo end directory names with a slash and find does not, so both sides are
    // normalised before they are compared.
    const QStringList expected = test::normalisedNames(found.output);
    // The link is made after find has run, so the expected names lack it and the archive's names
    // and count must match without it.
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), tree + QStringLiteral("/dir/up")));

    const QString tgz = path(QStringLiteral("out.tar.gz"));
    QList<ArchiveProgress> reports;
    create({entry(QStringLiteral("tree"))}, tgz, {}, [&](const ArchiveProgress& p) { reports.append(p); });
    const test::PeerResult listed = runPeer(QStringLiteral("tar"), {QStringLiteral("-tzf"), tgz});
    EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
    EXPECT_EQ(test::normalisedNames(listed.output), expected);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().count, expected.size());
    // Adds up the uncompressed file contents: 306,006 bytes from the sample tree and one byte from
    // .hidden.
    EXPECT_EQ(reports.last().bytes, 6 + 300000 + 6000 + 1);

    const QString zip = path(QStringLiteral("out.zip"));
    create({entry(QStringLiteral("tree"))}, zip);
    const test::PeerResult tested = runPeer(QStringLiteral("unzip"), {QStringLiteral("-t"), zip});
    EXPECT_EQ(tested.exitCode, 0) << tested.output.toStdString();
    const test::PeerResult zipListed = runPeer(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
    EXPECT_EQ(test::normalisedNames(zipListed.output), expected);
    EXPECT_EQ(workDirectories(), QStringList());
}

TEST_F(ArchiveBuilderTest, CancellingDuringTheScanLeavesNoArchive) {
    const QString tree = path(QStringLiteral("tree"));
    test::makeSampleTree(tree);
    const QString target = path(QStringLiteral("out.zip"));
    CancellationSource source;
    QList<ArchiveScanProgress> seen;
    EXPECT_THROW(ArchiveBuilder::scanEntriesForArchive(
                     fs, {entry(QStringLiteral("tree"))}, fs, target,
                     [&](const ArchiveScanProgress& p) {
                         seen.append(p);
                         // Cancels from inside the third report. The scan must stop before a
                         // fourth, which is why exactly three are seen.
                         if (p.count == 3)
                             source.cancel();
                     },
                     source.token()),
                 OperationCanceled);
    EXPECT_EQ(seen.size(), 3);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(workDirectories(), QStringList());

    // The same tree scanned without cancelling gives the full totals, 7 entries and 306,006 bytes,
    // so the scan above did stop early.
    const ArchiveScanProgress totals =
        ArchiveBuilder::scanEntriesForArchive(fs, {entry(QStringLiteral("tree"))}, fs, target, {}, {});
    EXPECT_EQ(totals, (ArchiveScanProgress{7, 6 + 300000 + 6000}));
}

// Cancelling inside a large file: no working directory is left and an archive that
// was at the target is untouched.
TEST_F(ArchiveBuilderTest, CancellingDuringPackingKeepsTheOldTarget) {
    // 8 MiB of pseudo-random data barely compresses, and the cancellation comes once more than 1
    // MiB is reported, with most of the file still to pack.
    test::writeBytes(path(QStringLiteral("big.bin")), test::pseudoRandomBytes(8 << 20, 3));
    const QString target = path(QStringLiteral("big.tar.xz"));
    test::writeBytes(target, "previous");
    CancellationSource source;
    EXPECT_THROW(create(
                     {entry(QStringLiteral("big.bin"))}, target, {},
                     [&](const ArchiveProgress& p) {
                         if (p.bytes > (1 << 20))
                             source.cancel();
                     },
                     source.token()),
                 OperationCanceled);
    EXPECT_EQ(test::readBytes(target), QByteArray("previous"));
    EXPECT_EQ(workDirectories(), QStringList());
}

TEST_F(ArchiveBuilderTest, GzipTakesExactlyOneFileThatIsNotTheTarget) {
    const QString tree = path(QStringLiteral("tree"));
    test::makeSampleTree(tree);
    const QString gz = path(QStringLiteral("one.gz"));
    struct Case {
        QList<FileEntry> entries;
        QString message;
    };
    // The target has to exist before the cases are built, because entry() stats one.gz for the
    // last of them.
    test::writeBytes(gz, "old");
    // The first case is a single entry but a directory, the second is two regular files, and the
    // third is the target given as its own source.
    const QList<Case> cases{
        {{entry(QStringLiteral("tree"))}, QStringLiteral("A GZIP archive can contain only one file.")},
        {{entry(QStringLiteral("tree/a.txt")), entry(QStringLiteral("tree/dir/b.bin"))},
         QStringLiteral("A GZIP archive can contain only one file.")},
        {{entry(QStringLiteral("one.gz"))},
         QStringLiteral("The GZIP source file cannot be the target file.")},
    };
    for (const Case& c : cases) {
        try {
            create(c.entries, gz);
            // Reached only if nothing was thrown. It records a failure without ending the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << "gzip accepted " << c.entries.size() << " entries";
        } catch (const GzipArchiveException& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // One regular file is accepted and replaces the "old" content at the target, which gzip could
    // not have unpacked.
    create({entry(QStringLiteral("tree/dir/sub/c.txt"))}, gz);
    const test::PeerResult unpacked = runPeer(QStringLiteral("gzip"), {QStringLiteral("-dc"), gz});
    EXPECT_EQ(unpacked.output, QByteArray("gamma\n").repeated(1000));
}

} // namespace
} // namespace qb
