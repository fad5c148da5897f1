#include "core/archives/ArchiveBuilder.h"
#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/archives/ArchiveFormats.h"
#include "core/archives/EncryptedZipReader.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"

#include "ArchiveTreeSupport.h"
#include "support/LanguageScope.h"
#include "support/ScopedEnvironment.h"

#include <QDirIterator>
#include <QLocale>

#include <algorithm>
#include <clocale>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

using test::runPeer;

// The process's locale for one scope, as a fresh Debian machine or a cron job has it:
// libarchive converts names through it.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        EXPECT_NE(std::setlocale(LC_ALL, name), nullptr) << name;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

// Names as the disk holds them: one of each kind, and two that differ only in a byte
// that is not UTF-8 (Latin-1 é and è), which must stay two entries. (Info-ZIP's unzip
// drops a byte 0xFF from names it extracts, so none is used.)
const QList<QByteArray> kNames{"plain.txt",
                               "caf\xc3\xa9.txt",
                               "caf\xe9.txt",
                               "caf\xe8.txt",
                               "r\xc3\xa9pertoire",
                               "r\xc3\xa9pertoire/na\xc3\xafve.txt",
                               "r\xc3\xa9pertoire/\x80\xfe.bin"};

void makeTree(const QByteArray& root) {
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    for (const QByteArray& name : kNames) {
        const QByteArray path = root + '/' + name;
        if (!name.contains('.')) {
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.toStdString();
            continue;
        }
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
        ::close(fd);
    }
}

// Every name below root, relative and as bytes, sorted; file contents are checked to be
// the file's own name, so that two entries never share one file.
QList<QByteArray> namesBelow(const QByteArray& root, const QByteArray& prefix = {},
                             bool checkContents = true) {
    QList<QByteArray> found;
    DIR* dir = ::opendir(root.constData());
    if (!dir) {
        ADD_FAILURE() << "cannot list " << root.toStdString();
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray relative = prefix.isEmpty() ? name : prefix + '/' + name;
        const QByteArray path = root + '/' + name;
        struct stat info {};
        ::lstat(path.constData(), &info);
        found.append(relative);
        if (S_ISDIR(info.st_mode)) {
            found.append(namesBelow(path, relative, checkContents));
        } else if (checkContents) {
            const QByteArray content = test::readBytes(LocalPath::decode(path));
            EXPECT_TRUE(relative.endsWith(content)) << relative.toStdString();
        }
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// A peer's listing, one name a line, trailing slashes dropped, sorted.
QList<QByteArray> listedNames(const QByteArray& output) {
    QList<QByteArray> names;
    for (QByteArray line : output.split('\n')) {
        while (line.endsWith('/'))
            line.chop(1);
        if (!line.isEmpty())
            names.append(line);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ArchiveNameBytesTest : public ::testing::Test {
protected:
    // QTemporaryDir cannot remove names that are not UTF-8: they go by their bytes.
    void TearDown() override {
        LocalFileIo::removeTree(AT_FDCWD, LocalPath::encode(dir.path()), dir.path(), {});
    }

    QTemporaryDir dir;
    test::ScopedEnvironment privateTemp{"TMPDIR", [this] {
                                            QDir(dir.path()).mkdir(QStringLiteral("tmp"));
                                            return dir.filePath(QStringLiteral("tmp")).toUtf8();
                                        }()};
    test::LanguageScope english{"en"};
    std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();

    QByteArray bytes(const char* name) const {
        return LocalPath::encode(dir.filePath(QString::fromUtf8(name)));
    }
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    QList<QByteArray> expected() const {
        QList<QByteArray> names{"src"};
        for (const QByteArray& name : kNames)
            names.append("src/" + name);
        std::sort(names.begin(), names.end());
        return names;
    }

    QStringList workDirectories() const {
        QStringList found;
        QDirIterator it(dir.filePath(QStringLiteral("tmp")),
                        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        while (it.hasNext())
            found.append(it.next());
        return found;
    }
};

// Compressing from the panels under the C locale: every format we write keeps each
// name byte for byte, as GNU tar, bsdtar, Info-ZIP and our own extraction read them
// back; valid UTF-8 names carry the zip UTF-8 flag and other names their raw bytes
// without it, as Info-ZIP writes them.
TEST_F(ArchiveNameBytesTest, EveryWrittenFormatKeepsTheNameBytesUnderTheCLocale) {
    makeTree(bytes("src"));
    ASSERT_EQ(namesBelow(bytes("src"), "src"), expected().mid(1));
    const ProcessLocale c("C");
    const struct {
        const char* archive;
        bool encrypted;
    } cases[] = {{"out.tar", false},    {"out.tar.gz", false}, {"out.tar.bz2", false},
                 {"out.tar.xz", false}, {"out.zip", false},    {"aes.zip", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const QString archive = path(c.archive);
        const ArchiveFormat format = *ArchiveFormats::forPath(archive);
        ArchiveOptions options;
        if (c.encrypted) {
            options.encryption = ArchiveEncryption::Aes256;
            options.password = QStringLiteral("secret");
        }
        ArchiveBuilder::createArchiveFromEntries(fs, {fs->stat(path("src"), {})}, format, options, fs,
                                                 archive, {}, {});
        EXPECT_EQ(workDirectories(), QStringList());

        const QByteArray byPeer = bytes(c.archive) + ".peer";
        ASSERT_EQ(::mkdir(byPeer.constData(), 0700), 0);
        QStringList peerExtract{QStringLiteral("-xf"), archive, QStringLiteral("-C"),
                                LocalPath::decode(byPeer)};
        if (c.encrypted)
            peerExtract.prepend(QStringLiteral("--passphrase=secret"));
        const test::PeerResult extracted = runPeer(QStringLiteral("bsdtar"), peerExtract);
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output.toStdString();
        EXPECT_EQ(namesBelow(byPeer), expected()) << "bsdtar";

        if (format.isTar()) {
            const test::PeerResult listed =
                runPeer(QStringLiteral("tar"),
                        {QStringLiteral("--quoting-style=literal"),
                         QStringLiteral("--warning=no-unknown-keyword"), QStringLiteral("-tf"), archive});
            EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
            EXPECT_EQ(listedNames(listed.output), expected()) << "GNU tar";
        } else {
            const test::PeerResult listed =
                runPeer(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive});
            EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
            EXPECT_EQ(listedNames(listed.output), expected()) << "zipinfo";
            const auto reader = EncryptedZipReader::open(archive, QString::fromUtf8(c.archive),
                                                         ZipEntryNameEncoding::forCulture(QLocale()));
            for (const EncryptedZipReader::Entry& entry : reader->entries()) {
                const QByteArray name = LocalPath::encode(entry.name);
                const bool ascii =
                    std::all_of(name.begin(), name.end(), [](char b) { return uchar(b) < 0x80; });
                const bool utf8 = LocalPath::decode(name).toUtf8() == name;
                EXPECT_EQ((entry.flags & 0x0800) != 0, utf8 && !ascii) << name.toStdString();
            }
            if (!c.encrypted) {
                const QByteArray byUnzip = bytes(c.archive) + ".unzip";
                const test::PeerResult unzipped =
                    runPeer(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"),
                                                      LocalPath::decode(byUnzip)});
                EXPECT_EQ(unzipped.exitCode, 0) << unzipped.output.toStdString();
                EXPECT_EQ(namesBelow(byUnzip), expected()) << "unzip";
            }
        }

        const QByteArray byUs = bytes(c.archive) + ".ours";
        std::optional<ZipEncryptionKey> key;
        if (c.encrypted)
            key = options.zipKey();
        ArchiveExtractor::extract(format, archive, LocalPath::decode(byUs), QString::fromUtf8(c.archive), key,
                                  {});
        EXPECT_EQ(namesBelow(byUs), expected()) << "our extraction";
    }
}

// An archive opened in a panel under the C locale lists the names as they are, and a
// folder added there with a name that is not UTF-8 is written back as its bytes.
TEST_F(ArchiveNameBytesTest, AnOpenedArchiveListsAndWritesBackTheNameBytesUnderTheCLocale) {
    makeTree(bytes("src"));
    const ProcessLocale c("C");
    for (const char* name : {"panel.tar.gz", "panel.zip"}) {
        SCOPED_TRACE(name);
        const QString archive = path(name);
        ArchiveBuilder::createArchiveFromEntries(fs, {fs->stat(path("src"), {})},
                                                 *ArchiveFormats::forPath(archive), {}, fs, archive, {}, {});
        QDir().mkpath(path("work"));
        const auto opened = ArchiveFileSystem::open(fs, archive, std::nullopt, {}, {}, path("work"));
        QStringList wanted;
        for (const QByteArray& entry : expected())
            wanted.append(LocalPath::decode(entry));
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(test::listTree(*opened), wanted);

        const QByteArray added = "src/nouveau-\xe9";
        opened->createDirectory(QLatin1Char('/') + LocalPath::decode(added), {});
        opened->close(true, {});
        QList<QByteArray> afterCommit = expected();
        afterCommit.append(added);
        std::sort(afterCommit.begin(), afterCommit.end());
        const bool tar = QByteArray(name).contains(".tar");
        const test::PeerResult listed =
            tar ? runPeer(QStringLiteral("tar"),
                          {QStringLiteral("--quoting-style=literal"),
                           QStringLiteral("--warning=no-unknown-keyword"), QStringLiteral("-tf"), archive})
                : runPeer(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive});
        EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
        EXPECT_EQ(listedNames(listed.output), afterCommit);
    }
}

// The locale does not reach the archive: the same tree gives the same tar bytes under
// the C locale and under a UTF-8 one.
TEST_F(ArchiveNameBytesTest, TheLocaleDoesNotChangeTheArchive) {
    makeTree(bytes("src"));
    const auto write = [&](const char* locale, const char* name) {
        const ProcessLocale scope(locale);
        ArchiveBuilder::createArchiveFromEntries(fs, {fs->stat(path("src"), {})},
                                                 *ArchiveFormats::forPath(path(name)), {}, fs, path(name), {},
                                                 {});
        return test::readBytes(path(name));
    };
    const QByteArray underC = write("C", "c.tar");
    const QByteArray underUtf8 = write("C.UTF-8", "utf8.tar");
    ASSERT_FALSE(underC.isEmpty());
    EXPECT_TRUE(underC == underUtf8);
}

// Archives of other tools read under the C locale: a 7z stores its names in UTF-16,
// which libarchive turns into the locale's characters; a zip made by Info-ZIP on Linux
// holds the raw bytes of a name that is not UTF-8, and says it comes from Unix.
TEST_F(ArchiveNameBytesTest, NamesOfOtherToolsReadBackUnderTheCLocale) {
    makeTree(bytes("src"));
    const test::PeerResult sevenZip = runPeer(
        QStringLiteral("7z"),
        {QStringLiteral("a"), QStringLiteral("-bd"), path("peer.7z"), QStringLiteral("src")}, dir.path());
    ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.output.toStdString();
    const test::PeerResult infoZip = runPeer(
        QStringLiteral("zip"), {QStringLiteral("-qr"), path("peer.zip"), QStringLiteral("src")}, dir.path());
    ASSERT_EQ(infoZip.exitCode, 0) << infoZip.output.toStdString();

    const ProcessLocale c("C");
    const QByteArray from7z = bytes("from7z");
    ArchiveExtractor::extract(*ArchiveFormats::forPath(path("peer.7z")), path("peer.7z"),
                              LocalPath::decode(from7z), QStringLiteral("peer.7z"), std::nullopt, {});
    // 7z holds Unicode: p7zip keeps a byte that is not UTF-8 as a character of its own
    // choosing, so only the UTF-8 names can come back as they were; none is lost.
    const QList<QByteArray> got7z = namesBelow(from7z, {}, false);
    EXPECT_EQ(got7z.size(), expected().size());
    for (const QByteArray& name : expected()) {
        if (LocalPath::decode(name).toUtf8() == name)
            EXPECT_TRUE(got7z.contains(name)) << "7z: " << name.toStdString();
    }

    const QByteArray fromZip = bytes("fromzip");
    ArchiveExtractor::extract(*ArchiveFormats::forPath(path("peer.zip")), path("peer.zip"),
                              LocalPath::decode(fromZip), QStringLiteral("peer.zip"), std::nullopt, {});
    EXPECT_EQ(namesBelow(fromZip), expected()) << "Info-ZIP";
}

} // namespace
} // namespace qb
