/*
 * Extracts archives built by Python, zlib, tar and the zip writer from the test support, then
 * compares the files on disk and the exception thrown with what the archive calls for. The first
 * test goes through ArchiveFileSystem::open, which has to clean up after a refusal; the others
 * call ArchiveExtractor::extract directly, where the half-written tree stays for the caller to
 * remove. Everything lives below the fixture's temporary directory. Two helpers supply the
 * evidence: one lists what is on the disk, the other the descriptors still open there.
 */
#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/archives/ArchiveFormats.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include "ArchiveTreeSupport.h"
#include "support/LanguageScope.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace qb {
namespace {

using test::runPython;

// The lookup result is dereferenced unchecked, so name must carry an extension that ArchiveFormats
// recognises.
ArchiveFormat formatOf(const QString& name) {
    return *ArchiveFormats::forPath(name);
}

// Paths come back relative to root, a directory before its contents. QDir::System is needed to see
// FIFOs and dangling links, which would otherwise be missed when a test claims nothing was made. A
// root that does not exist also gives an empty list.
QStringList everythingBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    return found;
}

// This process's descriptors open on something below root, deleted files included: a
// removed file keeps its blocks on the disk for as long as one stays open.
QStringList descriptorsBelow(const QString& root) {
    QStringList found;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) {
        // A non-fatal failure, because the ASSERT macros cannot be used in a function that returns
        // a value.
        ADD_FAILURE() << "no /proc/self/fd";
        return found;
    }
    // The closing slash keeps siblings apart: without it a search below out1 would also match a
    // file below out10.
    const QByteArray prefix = QFile::encodeName(root) + '/';
    while (const dirent* entry = ::readdir(fds)) {
        char target[4096];
        const QByteArray link = QByteArray("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminating zero, so the bytes are taken by length. It fails with -1
        // for the "." and ".." entries, which the length check drops. A deleted file shows its old
        // path with " (deleted)" after it, so the prefix still matches.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length).startsWith(prefix))
            found.append(QString::fromLocal8Bit(target, length));
    }
    ::closedir(fds);
    return found;
}

class ArchiveExtractorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Some expected messages are written out in English below, so the texts must not follow the
    // language of the machine.
    test::LanguageScope english{"en"};
    QString path(const QString& name) const { return dir.filePath(name); }
};

// Names that climb out, are rooted, or climb with a Windows separator, in tar and in
// zip: the opening fails with the entry-path text and nothing lands outside.
TEST_F(ArchiveExtractorTest, EntriesThatLeaveTheTreeAreRefusedAndNothingIsWrittenOutside) {
    const QString outside = path(QStringLiteral("outside"));
    QDir().mkpath(outside);
    // The second name is absolute and points into a directory that exists, so a write there would
    // succeed and be seen.
    const QStringList names{QStringLiteral("../evil"), outside + QStringLiteral("/x"),
                            QStringLiteral("..\\x")};
    // fine.txt comes first, so a harmless entry precedes the bad one and has to disappear with it.
    // In the tar branch info.size has to equal the four bytes supplied, since tarfile copies
    // exactly that many.
    const QByteArray maker = R"PY(
import io, sys, tarfile, zipfile
kind, out, name = sys.argv[1:4]
if kind == "tar":
    with tarfile.open(out, "w", format=tarfile.PAX_FORMAT) as t:
        for n in ["fine.txt", name]:
            info = tarfile.TarInfo(n)
            info.size = 4
            t.addfile(info, io.BytesIO(b"evil"))
else:
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("fine.txt", b"fine")
        z.writestr(zipfile.ZipInfo(name), b"evil")
)PY";
    for (const QString& kind : {QStringLiteral("tar"), QStringLiteral("zip")}) {
        for (int i = 0; i < names.size(); ++i) {
            SCOPED_TRACE((kind + QLatin1Char(' ') + names[i]).toStdString());
            const QString archive = path(QStringLiteral("case%1.%2").arg(i).arg(kind));
            const test::PeerResult made = runPython(maker, {kind, archive, names[i]});
            ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
            const QString work = path(QStringLiteral("work%1%2").arg(kind).arg(i));
            QDir().mkpath(work);
            try {
                ArchiveFileSystem::open(std::make_shared<LocalFileSystem>(), archive, std::nullopt, {}, {},
                                        work);
                ADD_FAILURE() << "the archive opened";
            } catch (const InvalidArchiveException& error) {
                // Only the entry-path text is searched for, whatever surrounds it, but the name in
                // it must be the stored one, backslash included.
                EXPECT_TRUE(error.message().contains(Loc::tr(QStringLiteral("error.archive_entry_path"),
                                                             {{QStringLiteral("entry"), names[i]}})))
                    << error.message().toStdString();
            }
            // This also catches ../evil climbing one level, from a directory made inside work up
            // into work itself.
            EXPECT_EQ(everythingBelow(work), QStringList()) << "the work directory stays behind";
        }
    }
    EXPECT_EQ(everythingBelow(outside), QStringList());
    const QStringList all = everythingBelow(dir.path());
    // Looks through the whole temporary directory for names that climbed higher than work. The
    // archives themselves end in .tar or .zip and cannot match.
    EXPECT_FALSE(std::any_of(all.begin(), all.end(), [](const QString& name) {
        return name.endsWith(QLatin1String("evil")) || name.endsWith(QLatin1String("\\x"));
    })) << all.join(QLatin1Char(' ')).toStdString();
}

// 1 GiB of zeros in about 1 MiB: progress grows while it is written, cancelling stops
// it within a second, and a volume short of space stops it before it starts.
TEST_F(ArchiveExtractorTest, GzipBombReportsProgressAndStopsOnCancelOrLowSpace) {
    const QString bomb = path(QStringLiteral("zeros.bin.gz"));
    {
        gzFile out = gzopen(bomb.toLocal8Bit().constData(), "wb1");
        ASSERT_NE(out, nullptr);
        const QByteArray block(1 << 20, '\0');
        // 1024 blocks of 1 MiB make 2^30 bytes, the size the partial output is compared with
        // below.
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(gzwrite(out, block.constData(), unsigned(block.size())), block.size());
        // gzclose writes the last compressed data and the trailer, so the file size is final only
        // after it.
        ASSERT_EQ(gzclose(out), Z_OK);
    }
    const qint64 compressed = QFileInfo(bomb).size();
    CancellationSource source;
    // The callback runs on the worker thread while this thread polls, hence the atomics.
    std::atomic<int> reports{0};
    std::atomic<qint64> lastDone{0};
    ArchiveExtractionOptions options;
    options.progress = [&](const BytesProgress& progress) {
        // Progress counts compressed bytes read from the archive, not bytes written, so the total
        // is the size of the .gz and not 1 GiB.
        EXPECT_EQ(progress.total, compressed);
        EXPECT_GE(progress.transferred, lastDone.load());
        lastDone = progress.transferred;
        ++reports;
    };
    std::atomic<bool> cancelled{false};
    // Stays at -1 until the worker has ended with the clock running.
    std::atomic<qint64> cancelToEndMs{-1};
    QElapsedTimer clock;
    std::thread worker([&] {
        try {
            ArchiveExtractor::extract(formatOf(bomb), bomb, path(QStringLiteral("out")),
                                      QStringLiteral("zeros.bin.gz"), std::nullopt, source.token(), options);
        } catch (const OperationCanceled&) {
            cancelled = true;
        }
        cancelToEndMs = clock.isValid() ? clock.elapsed() : -1;
    });
    // Waiting for three reports puts the cancel in the middle of the work; an extraction cancelled
    // before it began would prove little.
    while (reports < 3 && cancelToEndMs < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The clock starts and the count is taken before the cancel, so the worker finds a valid clock
    // when it stops and no later report escapes the count.
    clock.start();
    const int reportsAtCancel = reports.load();
    source.cancel();
    worker.join();
    EXPECT_TRUE(cancelled);
    EXPECT_GE(cancelToEndMs.load(), 0);
    // It stops within the read under way: at most that read's report and one that raced
    // the count above come after the cancel. Counted in reads rather than milliseconds,
    // which a loaded machine stretches at will.
    EXPECT_LE(reports.load() - reportsAtCancel, 2);
    // Less than the full 1 GiB on the disk shows that writing was cut short.
    EXPECT_LT(QFileInfo(path(QStringLiteral("out/zeros.bin"))).size(), qint64(1) << 30);

    ArchiveExtractionOptions cramped;
    // About 4.6e18 bytes, more than a real volume has free, so the check fails on whatever disk
    // runs the test.
    cramped.minimumFreeBytes = std::numeric_limits<qint64>::max() / 2;
    try {
        ArchiveExtractor::extract(formatOf(bomb), bomb, path(QStringLiteral("cramped")),
                                  QStringLiteral("zeros.bin.gz"), std::nullopt, {}, cramped);
        ADD_FAILURE() << "extraction ignored the free space";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.message(), Loc::tr(QStringLiteral("error.archive_disk_space"),
                                           {{QStringLiteral("name"), QStringLiteral("zeros.bin.gz")}}));
    }
}

// Links, FIFOs and hard links are not made but reported; files and directories get
// the times and permission bits the tar stored.
TEST_F(ArchiveExtractorTest, TarKeepsTimesAndModesAndReportsWhatItCannotHold) {
    const QString archive = path(QStringLiteral("special.tar"));
    // Modes 0750 and 0640 differ from the 0755 and 0644 that the usual umask 022 would give, so a
    // match cannot come from defaults.
    const test::PeerResult made = runPython(R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT) as t:
    d = tarfile.TarInfo("docs"); d.type = tarfile.DIRTYPE; d.mode = 0o750; d.mtime = 1000000000
    t.addfile(d)
    f = tarfile.TarInfo("docs/plan.txt"); f.size = 4; f.mode = 0o640; f.mtime = 1200000000
    t.addfile(f, io.BytesIO(b"plan"))
    for name, kind in [("docs/link", tarfile.SYMTYPE), ("docs/pipe", tarfile.FIFOTYPE), ("docs/hard", tarfile.LNKTYPE)]:
        s = tarfile.TarInfo(name); s.type = kind; s.linkname = "docs/plan.txt"
        t.addfile(s)
)PY",
                                            {archive});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const QString target = path(QStringLiteral("x"));
    const QStringList skipped = ArchiveExtractor::extract(formatOf(archive), archive, target,
                                                          QStringLiteral("special.tar"), std::nullopt, {});
    // The skipped names are expected in the order the archive stores them.
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("docs/link"), QStringLiteral("docs/pipe"),
                                    QStringLiteral("docs/hard")}));
    EXPECT_EQ(everythingBelow(target),
              (QStringList{QStringLiteral("docs"), QStringLiteral("docs/plan.txt")}));
    struct stat file {
    }, directory{};
    ASSERT_EQ(::stat(QFile::encodeName(target + QStringLiteral("/docs/plan.txt")).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(target + QStringLiteral("/docs")).constData(), &directory), 0);
    EXPECT_EQ(file.st_mode & 0777, 0640u);
    EXPECT_EQ(file.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(directory.st_mode & 0777, 0750u);
    // Creating plan.txt inside docs moves the directory's own time to now, so this holds only if
    // directory times are set after their contents are written.
    EXPECT_EQ(directory.st_mtim.tv_sec, 1000000000);
}

// An extraction that fails or is cancelled in the middle of a file closes it: once the
// caller has removed the half-extracted tree, as the archive file system and the
// update installer do, nothing of it stays open and its space is free again.
TEST_F(ArchiveExtractorTest, FailedOrCancelledExtractionLeavesNoFileOpen) {
    const ZipEncryptionKey key{QByteArray("SECRET"), ArchiveEncryption::Aes256};
    // Stored without compression, the content keeps its 600000 bytes in the archive, which leaves
    // room for a stop in the middle of the file.
    const QByteArray content = test::pseudoRandomBytes(600000, 5);
    const QString plain = path(QStringLiteral("plain.zip"));
    test::writeZip(plain, std::nullopt, ArchiveCompressionLevel::None, {{QStringLiteral("x.bin"), content}});
    QByteArray zip = test::readBytes(plain);
    const QString badCrc = path(QStringLiteral("bad-crc.zip"));
    // The CRC-32 sits 16 bytes into a central directory header. Flipping its lowest bit makes it
    // differ for certain while the data stays intact, and since a CRC covers the whole file, the
    // mismatch is known only after the last byte.
    test::put32(zip, test::centralStart(zip) + 16, test::le32(zip, test::centralStart(zip) + 16) ^ 1);
    test::writeBytes(badCrc, zip);
    const QString aes = path(QStringLiteral("aes.zip"));
    test::writeZip(aes, key, ArchiveCompressionLevel::None, {{QStringLiteral("x.bin"), content}});
    zip = test::readBytes(aes);
    // The authentication code is the last thing before the central directory.
    const QString badMac = path(QStringLiteral("bad-mac.zip"));
    // One flipped bit in the code leaves password and data right. The code covers all the
    // encrypted bytes, so it can be judged only at the end of the entry.
    zip[test::centralStart(zip) - 1] = char(zip[test::centralStart(zip) - 1] ^ 1);
    test::writeBytes(badMac, zip);
    const QString gzip = path(QStringLiteral("zeros.bin.gz"));
    {
        gzFile out = gzopen(gzip.toLocal8Bit().constData(), "wb1");
        ASSERT_NE(out, nullptr);
        const QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(gzwrite(out, block.constData(), unsigned(block.size())), block.size());
        ASSERT_EQ(gzclose(out), Z_OK);
    }

    struct Case {
        const char* what;
        QString archive;
        std::optional<ZipEncryptionKey> key;
        // Decides whether the callback cancels and also which of the two exceptions the case must
        // end with.
        bool cancelAtFirstProgress;
    };
    const QList<Case> cases{{"bad CRC", badCrc, std::nullopt, false},
                            {"AES code that does not match", badMac, key, false},
                            {"wrong password", aes, ZipEncryptionKey{QByteArray("wrong"), key.method}, false},
                            {"zip cancelled in the middle of a file", plain, std::nullopt, true},
                            {"gzip cancelled in the middle of its file", gzip, std::nullopt, true}};
    // The links in /proc hold resolved paths. If the temporary directory were reached through a
    // symbolic link, the unresolved prefix would match nothing and the descriptor check would pass
    // without looking.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const QString target = root + QStringLiteral("/out%1").arg(i);
        CancellationSource source;
        ArchiveExtractionOptions options;
        int reports = 0;
        options.progress = [&](const BytesProgress&) {
            if (c.cancelAtFirstProgress && ++reports == 1)
                source.cancel();
        };
        try {
            ArchiveExtractor::extract(formatOf(c.archive), c.archive, target, QFileInfo(c.archive).fileName(),
                                      c.key, source.token(), options);
            ADD_FAILURE() << "the extraction succeeded";
        } catch (const OperationCanceled&) {
            EXPECT_TRUE(c.cancelAtFirstProgress);
        } catch (const InvalidArchiveException&) {
            EXPECT_FALSE(c.cancelAtFirstProgress);
        }
        // A .gz gives one file named after the archive without its extension.
        const QString file = c.archive == gzip ? QStringLiteral("zeros.bin") : QStringLiteral("x.bin");
        // The unfinished file must be there, or the case ended before a file was opened and the
        // descriptor check below would prove nothing.
        EXPECT_EQ(everythingBelow(target), QStringList{file}) << "the extraction stopped before the file";
        // Linux lets an open file be removed, so a leaked descriptor does not fail here but shows
        // up in the list that follows.
        ASSERT_TRUE(QDir(target).removeRecursively());
        const QStringList open = descriptorsBelow(target);
        EXPECT_TRUE(open.isEmpty()) << open.join(QLatin1Char(' ')).toStdString();
    }
}

// Covers two kinds of damage: a compressed stream that ends too early and a zip whose directory
// cannot be read.
TEST_F(ArchiveExtractorTest, DamagedDataIsReportedAsCorruptArchive) {
    const QString tree = path(QStringLiteral("t"));
    test::makeSampleTree(tree);
    const QString tgz = path(QStringLiteral("cut.tar.gz"));
    ASSERT_EQ(test::runPeer(QStringLiteral("tar"),
                            QStringList{QStringLiteral("-C"), tree, QStringLiteral("-czf"), tgz} +
                                test::sampleTopLevel())
                  .exitCode,
              0);
    QByteArray bytes = test::readBytes(tgz);
    test::writeBytes(tgz, bytes.left(bytes.size() / 2));
    const QString zip = path(QStringLiteral("junk.zip"));
    // These are the signature of a zip's end record and filler, 21 bytes in all, one short of the
    // 22 that record takes at least.
    test::writeBytes(zip, "PK\x05\x06 not really a zip");
    for (const QString& archive : {tgz, zip}) {
        SCOPED_TRACE(archive.toStdString());
        const QString name = QFileInfo(archive).fileName();
        try {
            ArchiveExtractor::extract(formatOf(archive), archive, path(QStringLiteral("out")), name,
                                      std::nullopt, {});
            ADD_FAILURE() << "damaged data extracted";
        } catch (const InvalidArchiveException& error) {
            // Only the opening words and the archive name are fixed; what follows depends on the
            // cause, which must also be kept as the inner exception.
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Damaged archive %1: ").arg(name)))
                << error.message().toStdString();
            EXPECT_NE(error.inner(), nullptr);
        }
    }
}

} // namespace
} // namespace qb
