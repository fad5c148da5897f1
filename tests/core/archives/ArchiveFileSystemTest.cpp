/*
 * Opens archives as file systems, edits the extracted tree and closes it, then lets bsdtar, 7z,
 * unzip and gzip judge the result independently. Opening unpacks into a private directory below
 * work(), and reads and changes act on that tree. close(true) packs it back into the archive,
 * while close(false) throws it away. A commit that fails or is cancelled must leave the file
 * system open and the archive's bytes untouched, so several tests keep a copy of those bytes and
 * close a second time.
 */
#include "core/archives/ArchiveFileSystem.h"
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/EncryptedZipReader.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include "ArchiveTreeSupport.h"
#include "support/LanguageScope.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <sys/stat.h>

namespace qb {
namespace {

using test::runPeer;

std::shared_ptr<LocalFileSystem> localFs() {
    return std::make_shared<LocalFileSystem>();
}

// Lists one level only, with full paths. That is enough for its use here, since the private
// directories lie directly in work() and only emptiness is checked.
QStringList entriesBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

class ArchiveFileSystemTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    test::LanguageScope english{"en"};
    QString path(const QString& name) const { return dir.filePath(name); }
    // Creates the directory on each call, which does no harm when it exists, so a test can ask for
    // it before or after opening an archive.
    QString work() const {
        QDir().mkpath(dir.filePath(QStringLiteral("work")));
        return dir.filePath(QStringLiteral("work"));
    }

    // With the defaults there is nobody to ask: no password can be supplied and no lossy commit
    // confirmed. Tests that expect a refusal rely on this.
    std::shared_ptr<ArchiveFileSystem> open(const QString& archive,
                                            const ArchiveFileSystem::PasswordCallback& password = {},
                                            const ArchiveFileSystem::LossyCommitConfirmation& confirm = {}) {
        return ArchiveFileSystem::open(localFs(), archive, std::nullopt, {}, {}, work(), password, confirm);
    }

    // Lines "Path = ..." and the given property of every entry of 7z l -slt.
    QMap<QString, QString> sevenZipProperty(const QString& archive, const QString& property) {
        const test::PeerResult listed =
            runPeer(QStringLiteral("7z"),
                    {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-pSECRET"), archive});
        EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
        QMap<QString, QString> result;
        QString current;
        // 7z prints the archive's own properties, with a Path line of their own, before the
        // dashes. Taking the part after them keeps the archive out of the result; if the dashes
        // are missing, value(1) is empty and so is the map.
        const QStringList blocks = QString::fromUtf8(listed.output).split(QStringLiteral("----------"));
        // An entry's Path line comes before its other properties, so current names the entry they
        // belong to. The offsets skip the label: 7 for "Path = ", and for Method 6 + 3, which
        // turns "Method = X" into "X".
        for (const QString& line : blocks.value(1).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Path = ")))
                current = line.mid(7).trimmed();
            else if (line.startsWith(property + QLatin1String(" = ")))
                result.insert(current, line.mid(property.size() + 3).trimmed());
        }
        return result;
    }
};

// Every format the program reads lists exactly what bsdtar lists (single-file formats,
// which bsdtar cannot list, give their one file under the name without extension).
TEST_F(ArchiveFileSystemTest, EveryFormatListsAsBsdtarListsIt) {
    const QString tree = path(QStringLiteral("t"));
    const QStringList names = test::makeSampleTree(tree);
    // An empty program marks the RAR case, which the test support writes itself instead of calling
    // a tool.
    struct Case {
        QString archive;
        QString program;
        QStringList arguments;
    };
    const QStringList tarBase{QStringLiteral("-C"), tree};
    // The tar arguments end with the option that takes the archive name, because that name is
    // appended next and the sample entries after it.
    const QList<Case> cases{
        {QStringLiteral("x.tar"), QStringLiteral("tar"), tarBase + QStringList{QStringLiteral("-cf")}},
        {QStringLiteral("x.tar.gz"), QStringLiteral("tar"), tarBase + QStringList{QStringLiteral("-czf")}},
        {QStringLiteral("x.tar.bz2"), QStringLiteral("tar"), tarBase + QStringList{QStringLiteral("-cjf")}},
        {QStringLiteral("x.tar.xz"), QStringLiteral("tar"), tarBase + QStringList{QStringLiteral("-cJf")}},
        {QStringLiteral("x.7z"), QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-bd")}},
        {QStringLiteral("x.rar"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive.toStdString());
        const QString archive = path(c.archive);
        if (c.program.isEmpty()) {
            test::writeStoredRar(archive, tree, names);
            // The RAR comes from the tests' own writer, so 7z first confirms that it is valid;
            // otherwise a failure below could be the writer's.
            const test::PeerResult tested = runPeer(QStringLiteral("7z"), {QStringLiteral("t"), archive});
            ASSERT_EQ(tested.exitCode, 0) << tested.output.toStdString();
        } else {
            // 7z has no -C in its arguments and finds the sample entries through the working
            // directory passed as the last argument.
            const test::PeerResult made =
                runPeer(c.program, c.arguments + QStringList{archive} + test::sampleTopLevel(), tree);
            ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
        }
        const QStringList expected = test::bsdtarNames(archive);
        // Checks the peer before the code under test: if the tool packed something other than the
        // sample tree, the case stops here.
        ASSERT_EQ(expected, names);
        const auto fs = open(archive);
        EXPECT_EQ(test::listTree(*fs), expected);
        EXPECT_EQ(fs->readFile(QStringLiteral("/dir/b.bin"), {}, {}),
                  test::readBytes(tree + QStringLiteral("/dir/b.bin")));
        const auto modified = fs->stat(QStringLiteral("/dir/sub/c.txt"), {}).modified;
        ASSERT_TRUE(modified.has_value());
        // RAR keeps DOS times, which count in steps of two seconds.
        const qint64 step = c.program.isEmpty() ? 1 : 0;
        EXPECT_NEAR(modified->toSecsSinceEpoch(),
                    QFileInfo(tree + QStringLiteral("/dir/sub/c.txt")).lastModified().toSecsSinceEpoch(),
                    step);
    }
    for (const auto& [program, extension] : {std::pair{QStringLiteral("gzip"), QStringLiteral(".gz")},
                                             std::pair{QStringLiteral("bzip2"), QStringLiteral(".bz2")},
                                             std::pair{QStringLiteral("xz"), QStringLiteral(".xz")}}) {
        SCOPED_TRACE(program.toStdString());
        const QString original = path(QStringLiteral("notes.txt"));
        test::writeBytes(original, QByteArray("notes\n").repeated(5000));
        // -k keeps the original, which is read again for the comparison below.
        ASSERT_EQ(runPeer(program, {QStringLiteral("-k"), QStringLiteral("-f"), original}).exitCode, 0);
        const auto fs = open(original + extension);
        EXPECT_EQ(test::listTree(*fs), QStringList{QStringLiteral("notes.txt")});
        EXPECT_EQ(fs->readFile(QStringLiteral("/notes.txt"), {}, {}), test::readBytes(original));
    }
}

// Header encryption decides where the failure shows: with it off the names can be read and only
// the contents are locked, with it on not even the listing is readable. Both must end in the same
// message and leave no work directory behind.
TEST_F(ArchiveFileSystemTest, PasswordProtected7zIsReportedAsCorrupt) {
    test::writeBytes(path(QStringLiteral("secret.txt")), "secret");
    for (const QString& headers : {QStringLiteral("-mhe=off"), QStringLiteral("-mhe=on")}) {
        SCOPED_TRACE(headers.toStdString());
        // The last two characters tell the archives apart: "off" gives lockedff.7z and "on" gives
        // lockedon.7z. With a shared name 7z would add to the first archive.
        const QString archive = path(QStringLiteral("locked%1.7z").arg(headers.right(2)));
        ASSERT_EQ(runPeer(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-pSECRET"), headers,
                                                 archive, path(QStringLiteral("secret.txt"))})
                      .exitCode,
                  0);
        try {
            open(archive);
            ADD_FAILURE() << "an encrypted 7z opened";
        } catch (const InvalidArchiveException& error) {
            EXPECT_TRUE(error.message().startsWith(
                QStringLiteral("Damaged archive %1: ").arg(QFileInfo(archive).fileName())))
                << error.message().toStdString();
        }
        EXPECT_EQ(entriesBelow(work()), QStringList());
    }
}

// The AES zip comes from 7z; after a rename and a commit unzip sees the new name, 7z
// still reports AES-256 for every entry, and the other entries are unchanged in bytes,
// times and modes.
TEST_F(ArchiveFileSystemTest, RenameInAesZipCommitsWithTheSameEncryption) {
    const QString tree = path(QStringLiteral("t"));
    const QStringList names = test::makeSampleTree(tree);
    const QString archive = path(QStringLiteral("secure.zip"));
    ASSERT_EQ(runPeer(QStringLiteral("7z"),
                      QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                                  QStringLiteral("-pSECRET"), archive} +
                          test::sampleTopLevel(),
                      tree)
                  .exitCode,
              0);
    QList<ArchivePasswordRequest> requests;
    const auto fs = open(archive, [&](const ArchivePasswordRequest& request, const CancellationToken&) {
        requests.append(request);
        // The request is appended before the size is looked at, so the first call sees 1 and
        // answers wrongly, and the second sees 2 and gives the right password.
        return std::optional<QString>(requests.size() == 1 ? QStringLiteral("wrong")
                                                           : QStringLiteral("SECRET"));
    });
    // The flag is false on the first request and true on the one that follows a wrong password.
    EXPECT_EQ(requests, (QList<ArchivePasswordRequest>{{QStringLiteral("secure.zip"), false},
                                                       {QStringLiteral("secure.zip"), true}}));
    // Taken while the archive is open, because the same path is needed after closing to see that
    // the directory is gone.
    QFileInfo workInfo(fs->workDirectory());
    struct stat workStat {};
    ASSERT_EQ(::stat(QFile::encodeName(workInfo.filePath()).constData(), &workStat), 0);
    // The tree holds decrypted contents, so only the owner may enter it. The mask 07777 also rules
    // out the set-id and sticky bits.
    EXPECT_EQ(workStat.st_mode & 07777, 0700u);
    EXPECT_TRUE(workInfo.fileName().contains(
        QRegularExpression(QStringLiteral("^quillbarrow-archive-[0-9a-f]{32}$"))));

    fs->rename(QStringLiteral("/dir/sub/c.txt"), QStringLiteral("/dir/sub/renamed.txt"), {});
    EXPECT_TRUE(fs->isChanged());
    fs->close(true, {});
    EXPECT_FALSE(QFileInfo::exists(workInfo.filePath()));

    const test::PeerResult unzipList = runPeer(QStringLiteral("unzip"), {QStringLiteral("-l"), archive});
    EXPECT_EQ(unzipList.exitCode, 0);
    EXPECT_TRUE(unzipList.output.contains("dir/sub/renamed.txt")) << unzipList.output.toStdString();
    // Searches for the bare file name, so the old entry would be found under whatever directory it
    // was listed.
    EXPECT_FALSE(unzipList.output.contains("c.txt"));
    const QMap<QString, QString> methods = sevenZipProperty(archive, QStringLiteral("Method"));
    const QMap<QString, QString> folders = sevenZipProperty(archive, QStringLiteral("Folder"));
    for (auto it = methods.begin(); it != methods.end(); ++it) {
        // A directory entry has no data to encrypt, so its method says nothing about AES.
        if (folders.value(it.key()) == QLatin1String("+"))
            continue;
        EXPECT_TRUE(it.value().contains(QLatin1String("AES-256")))
            << it.key().toStdString() << ": " << it.value().toStdString();
    }
    // Without this count an empty listing would pass the loop above, having nothing to check.
    // Directories are included in both numbers.
    EXPECT_EQ(methods.size(), names.size());

    const QString out = path(QStringLiteral("out"));
    // 7z wants the output directory joined to -o without a space, hence the concatenation.
    ASSERT_EQ(runPeer(QStringLiteral("7z"),
                      {QStringLiteral("x"), QStringLiteral("-pSECRET"), QStringLiteral("-o") + out, archive})
                  .exitCode,
              0);
    EXPECT_EQ(test::readBytes(out + QStringLiteral("/a.txt")),
              test::readBytes(tree + QStringLiteral("/a.txt")));
    EXPECT_EQ(test::readBytes(out + QStringLiteral("/dir/b.bin")),
              test::readBytes(tree + QStringLiteral("/dir/b.bin")));
    EXPECT_EQ(test::readBytes(out + QStringLiteral("/dir/sub/renamed.txt")),
              test::readBytes(tree + QStringLiteral("/dir/sub/c.txt")));
    for (const QString& kept : {QStringLiteral("/a.txt"), QStringLiteral("/dir/b.bin")}) {
        const QFileInfo now(out + kept), then(tree + kept);
        EXPECT_EQ(now.permissions(), then.permissions()) << kept.toStdString();
        // Zip stores local time in two-second steps.
        EXPECT_LE(std::abs(now.lastModified().secsTo(then.lastModified())), 2) << kept.toStdString();
    }
}

// A format that can be read but not packed must refuse a change when it is attempted, not at the
// commit, and the refusal must not mark the tree as changed.
TEST_F(ArchiveFileSystemTest, ReadOnlyFormatsRefuseChangesButRead) {
    test::writeBytes(path(QStringLiteral("a.txt")), "alpha");
    const QString archive = path(QStringLiteral("x.7z"));
    ASSERT_EQ(
        runPeer(QStringLiteral("7z"), {QStringLiteral("a"), archive, path(QStringLiteral("a.txt"))}).exitCode,
        0);
    const auto fs = open(archive);
    EXPECT_EQ(fs->readFile(QStringLiteral("/a.txt"), {}, {}), QByteArray("alpha"));
    EXPECT_FALSE(fs->capabilities().writable);
    try {
        fs->createDirectory(QStringLiteral("/new"), {});
        ADD_FAILURE() << "a 7z was changed";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
        EXPECT_EQ(error.message(), QStringLiteral("Archive x.7z is opened read-only (format 7-Zip)."));
    }
    EXPECT_FALSE(fs->isChanged());
}

// A .gz tree with two files cannot be packed: the archive stays open and unchanged;
// once one file is gone the commit succeeds.
TEST_F(ArchiveFileSystemTest, FailedCommitLeavesTheArchiveOpenUntilTheTreeIsFixed) {
    const QString original = path(QStringLiteral("notes.txt"));
    test::writeBytes(original, "first");
    // Without -k gzip replaces notes.txt by notes.txt.gz, so only the archive is left.
    ASSERT_EQ(runPeer(QStringLiteral("gzip"), {original}).exitCode, 0);
    const QString archive = original + QStringLiteral(".gz");
    const QByteArray before = test::readBytes(archive);
    const auto fs = open(archive);
    fs->writeFile(QStringLiteral("/other.txt"), "second", {}, {});
    fs->writeFile(QStringLiteral("/notes.txt"), "rewritten", {}, {});
    // The tree now holds notes.txt and other.txt, one more file than a .gz can carry.
    EXPECT_THROW(fs->close(true, {}), GzipArchiveException);
    EXPECT_FALSE(fs->isClosed());
    EXPECT_TRUE(QFileInfo::exists(fs->workDirectory()));
    EXPECT_EQ(test::readBytes(archive), before);
    fs->deletePath(QStringLiteral("/other.txt"), {});
    // The edit to notes.txt made before the failed commit has to survive it: the output checked
    // below is that text, not the original "first".
    fs->close(true, {});
    EXPECT_TRUE(fs->isClosed());
    const test::PeerResult unpacked = runPeer(QStringLiteral("gzip"), {QStringLiteral("-dc"), archive});
    EXPECT_EQ(unpacked.exitCode, 0);
    EXPECT_EQ(unpacked.output, QByteArray("rewritten"));
}

// A tar with a link: changing the tree and committing would drop the link, so the
// commit asks; without anyone to ask it refuses and keeps the archive.
TEST_F(ArchiveFileSystemTest, CommitThatWouldDropEntriesAsksFirst) {
    const QString tree = path(QStringLiteral("t"));
    const QStringList names = test::makeSampleTree(tree);
    // Made after the sample names were collected, so names does not contain the link, and the list
    // expected at the end needs no correction for it.
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), tree + QStringLiteral("/link")));
    const QString archive = path(QStringLiteral("x.tar"));
    ASSERT_EQ(runPeer(QStringLiteral("tar"),
                      QStringList{QStringLiteral("-C"), tree, QStringLiteral("-cf"), archive} +
                          test::sampleTopLevel() + QStringList{QStringLiteral("link")})
                  .exitCode,
              0);
    const QByteArray before = test::readBytes(archive);
    {
        const auto fs = open(archive);
        // The loss is known as soon as the archive is open, before anything is changed.
        EXPECT_EQ(fs->droppedEntries(), QStringList{QStringLiteral("link")});
        fs->deletePath(QStringLiteral("/empty"), {});
        // No confirmation callback was passed, so the commit throws instead of dropping the link
        // silently.
        EXPECT_THROW(fs->close(true, {}), InvalidArchiveException);
        EXPECT_FALSE(fs->isClosed());
        EXPECT_EQ(test::readBytes(archive), before);
    }
    QStringList asked;
    const auto fs = open(archive, {}, [&](const QString& name, const QStringList& dropped) {
        asked = QStringList{name} + dropped;
        // Returning true accepts the loss and lets the commit go on.
        return true;
    });
    fs->deletePath(QStringLiteral("/empty"), {});
    fs->close(true, {});
    EXPECT_EQ(asked, (QStringList{QStringLiteral("x.tar"), QStringLiteral("link")}));
    QStringList expected = names;
    expected.removeAll(QStringLiteral("empty"));
    EXPECT_EQ(test::bsdtarNames(archive), expected);
}

// Goes through what a caller sees of an open archive, such as display paths, capabilities and the
// source behind it, then discards an edit and checks that neither the archive nor the work
// directory shows a trace of it.
TEST_F(ArchiveFileSystemTest, ClosingWithoutCommitDiscardsAndPathsShowTheArchive) {
    const QString tree = path(QStringLiteral("t"));
    test::makeSampleTree(tree);
    const QString archive = path(QStringLiteral("a.tar.gz"));
    ASSERT_EQ(runPeer(QStringLiteral("tar"),
                      QStringList{QStringLiteral("-C"), tree, QStringLiteral("-czf"), archive} +
                          test::sampleTopLevel())
                  .exitCode,
              0);
    const QByteArray before = test::readBytes(archive);
    const auto fs = open(archive);
    // The name keeps the whole double extension, .tar.gz and not just .gz.
    EXPECT_TRUE(QFileInfo::exists(fs->workDirectory() + QStringLiteral("/source.tar.gz")));
    EXPECT_EQ(fs->displayPath(QStringLiteral("/dir")), QStringLiteral("a.tar.gz!/dir"));
    EXPECT_EQ(fs->parseDisplayPath(QStringLiteral("a.tar.gz!/dir")), QStringLiteral("/dir"));
    // A display path that names another archive is not this one's to translate and comes back
    // unchanged.
    EXPECT_EQ(fs->parseDisplayPath(QStringLiteral("b.zip!/dir")), QStringLiteral("b.zip!/dir"));
    // Only the root has a parent outside the tree; /dir still has an ordinary parent within it.
    EXPECT_TRUE(fs->hasVirtualParent(QStringLiteral("/")));
    EXPECT_FALSE(fs->hasVirtualParent(QStringLiteral("/dir")));
    // Not the local disk although its tree lies there: its paths are the archive's own.
    EXPECT_EQ(fs->capabilities(), FileSystemCapabilities{.writable = true});
    // The same object through its interface leads back to where the archive lies: its path on the
    // disk and the local file system it was opened from.
    const IContainedFileSystem& contained = *fs;
    EXPECT_EQ(contained.sourcePath(), archive);
    EXPECT_TRUE(contained.sourceFileSystem()->capabilities().local);
    EXPECT_EQ(fs->stat(QStringLiteral("/"), {}).name, QStringLiteral("/"));
    try {
        // The tree lies in a real directory, so parent steps in a path must be refused and not
        // resolved against the disk.
        fs->readFile(QStringLiteral("../../etc/passwd"), {}, {});
        ADD_FAILURE() << "a path left the tree";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::IoError);
    }
    EXPECT_THROW(fs->setModifiedTime(QStringLiteral("/a.txt"), QDateTime::currentDateTime(), {}),
                 ArchiveNotSupportedException);
    // A change has to exist before closing, or unchanged archive bytes would not show that it was
    // discarded.
    fs->writeFile(QStringLiteral("/a.txt"), "changed", {}, {});
    fs->close(false, {});
    EXPECT_EQ(test::readBytes(archive), before);
    EXPECT_EQ(entriesBelow(work()), QStringList());
    // Once closed, even reading the root throws, since the tree behind it has been removed.
    EXPECT_THROW(fs->stat(QStringLiteral("/"), {}), InvalidOperationException);
}

} // namespace
} // namespace qb

namespace qb {

// A commit cancelled before it writes anything leaves the user's archive as it was and
// the edited tree open, so a later commit still writes the change.
TEST_F(ArchiveFileSystemTest, CancelledCommitKeepsTheArchiveAndTheChanges) {
    const QString tree = path(QStringLiteral("t"));
    test::makeSampleTree(tree);
    const QString archive = path(QStringLiteral("c.tar"));
    ASSERT_EQ(runPeer(QStringLiteral("tar"),
                      QStringList{QStringLiteral("-C"), tree, QStringLiteral("-cf"), archive} +
                          test::sampleTopLevel())
                  .exitCode,
              0);
    const QByteArray before = test::readBytes(archive);
    const auto fs = open(archive);
    fs->writeFile(QStringLiteral("/added.txt"), "added", {}, {});
    CancellationSource cancelled;
    // Cancelled before close is called, so the outcome does not depend on timing.
    cancelled.cancel();
    EXPECT_THROW(fs->close(true, cancelled.token()), OperationCanceled);
    EXPECT_FALSE(fs->isClosed());
    EXPECT_EQ(test::readBytes(archive), before);
    // No file starting with .c.tar may remain beside the archive. QDir::Hidden is essential:
    // without it names with a leading dot are not listed and the check would pass whatever was
    // there.
    EXPECT_EQ(QDir(dir.path()).entryList(QStringList{QStringLiteral(".c.tar*")}, QDir::Files | QDir::Hidden),
              QStringList{});
    // The second commit gets a token that is not cancelled and must write the edit made before the
    // first one.
    fs->close(true, {});
    EXPECT_TRUE(test::bsdtarNames(archive).contains(QStringLiteral("added.txt")));
}

} // namespace qb
