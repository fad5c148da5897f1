/*
 * Exchanges zip archives with 7z, bsdtar, unzip and zip in both directions: what the writer makes
 * must satisfy those programs, and what they make must open in the reader. The round-trip tests
 * pack a list of items, unpack it into a directory of its own and compare maps from relative path
 * to content. Further tests cover the entry order, names that point outside the target, and sizes
 * and counts beyond the classic zip limits. An archive has to be finished and its file closed
 * before a peer or the reader opens it.
 */
#include "core/archives/ArchiveExceptions.h"
#include "core/archives/EncryptedZipReader.h"
#include "core/archives/EncryptedZipWriter.h"
#include "core/archives/ZipArchiveSink.h"
#include "core/loc/Loc.h"

#include "ArchiveTestSupport.h"

#include <QDirIterator>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace qb {
namespace {

using test::runPeer;
using test::ZipItem;

// The peers get this same password spelled out in their arguments, so a change here has to be made
// there too.
const ZipEncryptionKey kAes{QByteArray("SECRET"), ArchiveEncryption::Aes256};
const ZipEncryptionKey kZipCrypto{QByteArray("SECRET"), ArchiveEncryption::ZipCrypto};

// A fixed culture keeps name decoding independent of the locale of the machine that runs the
// tests.
ZipEntryNameEncoding english() {
    return ZipEntryNameEncoding::forCulture(QLocale(QLocale::English));
}

// Every regular file below root, by relative path, with its bytes.
QMap<QString, QByteArray> treeOf(const QString& root) {
    QMap<QString, QByteArray> files;
    // Without the Hidden flag a stray dot file would go unnoticed. Directories are not listed, so
    // an empty one never shows up in a comparison.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files.insert(QDir(root).relativeFilePath(file), test::readBytes(file));
    }
    return files;
}

// Each test gets a temporary directory of its own, so fixed names such as evil.zip cannot clash
// between tests.
class ZipPeerInteropTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // The items mix text that packs well, an empty file, an explicit directory, a name outside
    // ASCII with random content, and a mebibyte of zeros. docs/deep/ has no entry of its own, so
    // whoever extracts must create it for zeros.dat.
    QList<ZipItem> sampleItems() const {
        return {{QStringLiteral("readme.txt"), QByteArray("hello from the writer\n").repeated(50)},
                {QStringLiteral("empty.txt"), {}},
                {QStringLiteral("docs/"), {}, true},
                {QStringLiteral("docs/zażółć.bin"), test::pseudoRandomBytes(300000, 11)},
                {QStringLiteral("docs/deep/zeros.dat"), QByteArray(1 << 20, '\0')}};
    }
    // Directories are left out because treeOf reports files only; the two maps could not match
    // otherwise.
    QMap<QString, QByteArray> expectedTree() const {
        QMap<QString, QByteArray> tree;
        for (const ZipItem& item : sampleItems())
            if (!item.directory)
                tree.insert(item.name, item.data);
        return tree;
    }
    // Extracts with our reader after the password test, as archive extraction does.
    QMap<QString, QByteArray> readBack(const QString& zip, const QString& password, const QString& target) {
        auto reader = EncryptedZipReader::open(zip, QFileInfo(zip).fileName(), english());
        const auto key = reader->tryPassword(password);
        // ASSERT needs a function returning void, so a rejected password is only recorded here and
        // extractTo then runs with an empty key.
        EXPECT_TRUE(key.has_value()) << zip.toStdString();
        reader->extractTo(target, key);
        return treeOf(target);
    }
};

TEST_F(ZipPeerInteropTest, OurAesZipPassesSevenZipAndBsdtarAndOurZipCryptoPassesUnzip) {
    const QString aes = path(QStringLiteral("aes.zip"));
    test::writeZip(aes, kAes, ArchiveCompressionLevel::Normal, sampleItems());
    const auto tested = runPeer(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pSECRET"), aes});
    EXPECT_EQ(tested.exitCode, 0) << tested.output.toStdString();
    // If the wrong password passed as well, the success above would say nothing about the entries
    // being encrypted.
    const auto wrong = runPeer(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pWRONG"), aes});
    EXPECT_NE(wrong.exitCode, 0);

    // 7z takes the output directory joined to -o without a space, and creates it by itself.
    const auto sevenZip =
        runPeer(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-pSECRET"),
                                       QStringLiteral("-o") + path(QStringLiteral("by7z")), aes});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.toStdString();
    EXPECT_EQ(treeOf(path(QStringLiteral("by7z"))), expectedTree());

    // bsdtar unpacks into its working directory, the last argument of the call below, so that has
    // to exist first.
    QDir().mkpath(path(QStringLiteral("bybsdtar")));
    const auto bsdtar =
        runPeer(QStringLiteral("bsdtar"),
                {QStringLiteral("--passphrase"), QStringLiteral("SECRET"), QStringLiteral("-xf"), aes},
                path(QStringLiteral("bybsdtar")));
    EXPECT_EQ(bsdtar.exitCode, 0) << bsdtar.output.toStdString();
    EXPECT_EQ(treeOf(path(QStringLiteral("bybsdtar"))), expectedTree());

    // Info-ZIP's unzip does not read WinZip AES entries, so it gets the archive with the older
    // cipher.
    const QString zipCrypto = path(QStringLiteral("zc.zip"));
    test::writeZip(zipCrypto, kZipCrypto, ArchiveCompressionLevel::Maximum, sampleItems());
    const auto unzipTest = runPeer(QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("SECRET"),
                                                             QStringLiteral("-t"), zipCrypto});
    EXPECT_EQ(unzipTest.exitCode, 0) << unzipTest.output.toStdString();
    const auto unzipWrong = runPeer(QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("WRONG"),
                                                              QStringLiteral("-t"), zipCrypto});
    EXPECT_NE(unzipWrong.exitCode, 0);
    const auto unzipX = runPeer(QStringLiteral("unzip"),
                                {QStringLiteral("-P"), QStringLiteral("SECRET"), QStringLiteral("-q"),
                                 zipCrypto, QStringLiteral("-d"), path(QStringLiteral("byunzip"))});
    EXPECT_EQ(unzipX.exitCode, 0) << unzipX.output.toStdString();
    // The -t run checks the content by its CRC; only unpacking also shows that names and
    // directories arrive as intended.
    EXPECT_EQ(treeOf(path(QStringLiteral("byunzip"))), expectedTree());
}

// Small files are packed on worker threads and large ones as they are read: the entries
// still come out in the order they were added, directories and empty files among them,
// whatever finishes first, with and without encryption.
TEST_F(ZipPeerInteropTest, ManyFilesKeepTheirOrderAroundLargeAndEmptyOnes) {
    QList<ZipItem> items;
    for (int i = 0; i < 300; ++i) {
        // Each group of 40 files starts with its directory entry. File 150, for example, belongs
        // to d120, as 150 - 150 % 40 = 120.
        if (i % 40 == 0)
            items.append({QStringLiteral("d%1/").arg(i), {}, true});
        const QString name = QStringLiteral("d%1/f%2.bin").arg(i - i % 40).arg(i);
        // One file of 5 MiB sits in the middle, with small ones before and after it that could
        // overtake it.
        if (i == 150)
            items.append({name, test::pseudoRandomBytes(5 << 20, 150)});
        else if (i % 37 == 0)
            items.append({name, {}});
        else if (i % 2 == 0)
            items.append({name, test::pseudoRandomBytes(1000 + i * 97, quint32(i))});
        else
            items.append({name, QByteArray("line of text ").repeated(100 + i * 13)});
    }
    // The order list includes the directories, while the tree holds files only, to match what
    // treeOf finds.
    QStringList order;
    QMap<QString, QByteArray> tree;
    for (const ZipItem& item : items) {
        order.append(item.name);
        if (!item.directory)
            tree.insert(item.name, item.data);
    }
    // The same items run through all three cases, where nullopt stands for no encryption.
    const std::vector<std::pair<const char*, std::optional<ZipEncryptionKey>>> keys{
        {"plain", std::nullopt}, {"aes", kAes}, {"zipcrypto", kZipCrypto}};
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        const QString zip = path(QString::fromLatin1(name) + QStringLiteral(".zip"));
        test::writeZip(zip, key, ArchiveCompressionLevel::Normal, items);
        // -Z1 prints the bare names, one per line, in the order of the central directory.
        const auto listed = runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
        EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
        // Lists are compared, not sets, so two swapped entries fail the test even if all content
        // is right.
        EXPECT_EQ(QString::fromUtf8(listed.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts), order);
        const QString target = path(QString::fromLatin1(name));
        // The password is passed in the plain case too, where 7z has no use for it.
        const auto extracted = runPeer(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-pSECRET"),
                                                              QStringLiteral("-o") + target, zip});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output.toStdString();
        EXPECT_EQ(treeOf(target), tree);
    }
}

TEST_F(ZipPeerInteropTest, ZipsOfOtherToolsOpenThroughTheReader) {
    const QString source = path(QStringLiteral("src"));
    QDir().mkpath(source + QStringLiteral("/docs/deep"));
    for (const ZipItem& item : sampleItems())
        if (!item.directory)
            test::writeBytes(source + QLatin1Char('/') + item.name, item.data);

    // Each row holds a program's arguments up to the archive name; the loop appends that name and
    // the input directory, an order both programs accept.
    const struct {
        const char* name;
        QString program;
        QStringList arguments;
    } makers[] = {
        {"7z-aes.zip",
         QStringLiteral("7z"),
         {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
          QStringLiteral("-pSECRET")}},
        {"7z-zipcrypto.zip",
         QStringLiteral("7z"),
         {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=ZipCrypto"),
          QStringLiteral("-pSECRET")}},
        {"infozip.zip",
         QStringLiteral("zip"),
         {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-P"), QStringLiteral("SECRET")}},
    };
    for (const auto& maker : makers) {
        const QString zip = path(QString::fromLatin1(maker.name));
        QStringList arguments = maker.arguments;
        // Packing "." from inside the source directory stores paths relative to it, so they
        // compare directly with expectedTree().
        arguments << zip << QStringLiteral(".");
        const auto made = runPeer(maker.program, arguments, source);
        ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

        auto reader = EncryptedZipReader::open(zip, QString::fromLatin1(maker.name), english());
        // Only the first archive has "aes" in its name; the other two are expected to report
        // ZipCrypto, the cipher that zip -P uses.
        EXPECT_EQ(reader->method(), QByteArray(maker.name).contains("aes") ? ArchiveEncryption::Aes256
                                                                           : ArchiveEncryption::ZipCrypto);
        EXPECT_FALSE(reader->tryPassword(QStringLiteral("WRONG")).has_value()) << maker.name;
        try {
            // This call skips tryPassword and hands over a wrong key directly, so extraction has
            // to notice the mismatch by itself.
            reader->extractTo(path(QStringLiteral("wrong-") + QString::fromLatin1(maker.name)),
                              ZipEncryptionKey{QByteArray("WRONG"), reader->method()});
            ADD_FAILURE() << "wrong password accepted for " << maker.name;
        } catch (const InvalidArchiveException& e) {
            // The message names an entry, and which one is left open, so only the first ten
            // characters of the catalog text are compared.
            EXPECT_TRUE(e.message().startsWith(Loc::tr(QStringLiteral("error.archive_wrong_password"),
                                                       {{QStringLiteral("entry"), QString()}})
                                                   .left(10)))
                << e.message().toStdString();
        }
        // The output directory differs from the one of the failed attempt, so nothing left there
        // can enter the comparison.
        EXPECT_EQ(readBack(zip, QStringLiteral("SECRET"),
                           path(QStringLiteral("out-") + QString::fromLatin1(maker.name))),
                  expectedTree())
            << maker.name;
    }

    // zip reading from a pipe writes data descriptors: the check byte is the time's.
    const QString piped = path(QStringLiteral("piped.zip"));
    // The CRC is unknown when the header is written, so the encryption header cannot be checked
    // against it. The reader has to take the other source for such entries or it would turn down
    // the right password.
    const auto made = runPeer(
        QStringLiteral("zip"),
        {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("SECRET"), piped, QStringLiteral("-")},
        {}, QByteArray("streamed content\n").repeated(100));
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // zip names an entry read from standard input "-", so the content is looked up under that key.
    EXPECT_EQ(readBack(piped, QStringLiteral("SECRET"), path(QStringLiteral("out-piped")))
                  .value(QStringLiteral("-")),
              QByteArray("streamed content\n").repeated(100));
}

TEST_F(ZipPeerInteropTest, EntriesThatWouldLeaveTheTargetAreRefusedAndReported) {
    // This absolute path lies in the test's own directory, where a file could really be created,
    // unlike below /etc when the test runs without root rights.
    const QString outsideAbsolute = path(QStringLiteral("absolute-evil"));
    QDir().mkpath(path(QStringLiteral("outside")));
    const QString zip = path(QStringLiteral("evil.zip"));
    // Five names lead out of the target: by parent steps with either slash, by absolute paths, or
    // through a link. good.txt comes last, so it only appears if extraction goes on after the
    // refusals.
    const QList<ZipItem> items{
        {QStringLiteral("../evil"), QByteArray("e1")},      {QStringLiteral("/etc/x"), QByteArray("e2")},
        {QStringLiteral("..\\x"), QByteArray("e3")},        {outsideAbsolute, QByteArray("e4")},
        {QStringLiteral("link/planted"), QByteArray("e5")}, {QStringLiteral("good.txt"), QByteArray("fine")}};
    for (const auto& key : {std::optional<ZipEncryptionKey>(kAes), std::optional<ZipEncryptionKey>()}) {
        test::writeZip(zip, key, ArchiveCompressionLevel::Normal, items);
        // A peer lists the names as stored, so the archive really holds them.
        const auto listed = runPeer(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
        EXPECT_TRUE(listed.output.contains("../evil")) << listed.output.toStdString();

        const QString target = path(QStringLiteral("target"));
        // The first round leaves its link behind, and symlink() fails on a name that exists, so
        // the second round needs an empty target.
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        // A link already in the target must not carry an entry out of it.
        ASSERT_EQ(::symlink(path(QStringLiteral("outside")).toUtf8().constData(),
                            (target + QStringLiteral("/link")).toUtf8().constData()),
                  0);
        // The machine may have such a file already, so the check below compares before and after
        // instead of demanding that it is absent.
        const bool etcBefore = QFileInfo::exists(QStringLiteral("/etc/x"));

        auto reader = EncryptedZipReader::open(zip, QStringLiteral("evil.zip"), english());
        try {
            reader->extractTo(target, key);
            ADD_FAILURE() << "refused entries not reported";
        } catch (const InvalidArchiveException& e) {
            // All five names must be in this one message, so refusals are gathered and not cut
            // short at the first.
            for (const QString& name :
                 {QStringLiteral("../evil"), QStringLiteral("/etc/x"), QStringLiteral("..\\x"),
                  outsideAbsolute, QStringLiteral("link/planted")})
                EXPECT_TRUE(e.message().contains(
                    Loc::tr(QStringLiteral("error.archive_entry_path"), {{QStringLiteral("entry"), name}})))
                    << e.message().toStdString();
        }
        EXPECT_EQ(test::readBytes(target + QStringLiteral("/good.txt")), QByteArray("fine"));
        // Seen from target, "../evil" would land here, and "..\x" would become the x checked next
        // if the backslash counted as a separator.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("evil"))));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("x"))));
        EXPECT_FALSE(QFileInfo::exists(outsideAbsolute));
        EXPECT_EQ(QFileInfo::exists(QStringLiteral("/etc/x")), etcBefore);
        // A followed link would have put "planted" into this directory.
        EXPECT_TRUE(QDir(path(QStringLiteral("outside"))).isEmpty());
        // Counting everything at the top level also catches a file that escaped under a name not
        // thought of above.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
                  3); // evil.zip, outside, target
    }
}

// A device that only counts what it is given, so gigabytes can be read back
// without being stored.
class CountingSink : public QIODevice {
public:
    // QIODevice refuses writes while closed, so the sink opens itself and can be used at once.
    CountingSink() { open(QIODevice::WriteOnly); }
    qint64 count = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Reporting the full size tells the caller that nothing is left to write again.
    qint64 writeData(const char*, qint64 size) override {
        count += size;
        return size;
    }
};

TEST_F(ZipPeerInteropTest, Zip64SparseFileBeyondFourGibibytesPassesPeersAndReadsBack) {
    // This is 4294967297 bytes, while a 32-bit size field ends at 4294967295, so the entry needs
    // the zip64 form.
    const qint64 size = (qint64(4) << 30) + 1;
    // On tmpfs a hole reads as the shared zero page; on disk file systems every page
    // of a hole is allocated and zeroed first, which costs ten times the whole run.
    QTemporaryDir holeDir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                              ? QStringLiteral("/dev/shm/qb-zip64-XXXXXX")
                              : dir.filePath(QStringLiteral("hole-XXXXXX")));
    ASSERT_TRUE(holeDir.isValid());
    const QString sparse = holeDir.filePath(QStringLiteral("sparse.bin"));
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing leaves a hole, and the single "!" goes to offset 4294967296. An offset cut to
        // 32 bits would wrap to 0, so a lost or misplaced last byte changes the content.
        ASSERT_TRUE(file.resize(size - 1));
        file.seek(size - 1);
        file.write("!", 1);
    }
    const QString zip = path(QStringLiteral("big.zip"));
    {
        QFile output(zip);
        ASSERT_TRUE(output.open(QIODevice::WriteOnly));
        EncryptedZipWriter writer(&output, kZipCrypto, ArchiveCompressionLevel::Fastest, dir.path());
        QFile source(sparse);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        writer.addFile(QStringLiteral("sparse.bin"), std::nullopt, source, 0x81A40000);
        // A small entry after the large one shows that zip64 is chosen per entry: record 0 has it
        // and record 1 does not.
        QBuffer small;
        small.setData("after the big one");
        small.open(QIODevice::ReadOnly);
        writer.addFile(QStringLiteral("small.txt"), std::nullopt, small, 0x81A40000);
        writer.finish();
        EXPECT_TRUE(writer.records()[0].zip64Sizes);
        // 4.5 is the lowest version the zip format allows for entries with zip64 fields.
        EXPECT_EQ(writer.records()[0].versionNeeded, 45);
        EXPECT_FALSE(writer.records()[1].zip64Sizes);
    }
    QFile::remove(sparse);
    const auto sevenZip =
        runPeer(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pSECRET"), zip});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.toStdString();
    const auto unzip = runPeer(QStringLiteral("unzip"),
                               {QStringLiteral("-P"), QStringLiteral("SECRET"), QStringLiteral("-tq"), zip});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.toStdString();

    auto reader = EncryptedZipReader::open(zip, QStringLiteral("big.zip"), english());
    ASSERT_EQ(reader->entries().size(), 2);
    // The 32-bit field cannot hold this number, so a match means the reader took the size from the
    // zip64 data.
    EXPECT_EQ(reader->entries()[0].size, size);
    CountingSink sink;
    reader->readContent(reader->entries()[0], &kZipCrypto.password, sink); // checks size and CRC
    EXPECT_EQ(sink.count, size);
    QBuffer small;
    small.open(QIODevice::WriteOnly);
    // Reading the second entry shows that its position is still found after more than 4 GiB of
    // unpacked content.
    reader->readContent(reader->entries()[1], &kZipCrypto.password, small);
    EXPECT_EQ(small.data(), QByteArray("after the big one"));
}

TEST_F(ZipPeerInteropTest, Zip64EntryCountPassesPeersAndReadsBack) {
    // The classic end record counts entries in 16 bits, up to 65535, so one more forces the zip64
    // end record.
    constexpr int kCount = 65536;
    const QString zip = path(QStringLiteral("many.zip"));
    {
        QFile output(zip);
        ASSERT_TRUE(output.open(QIODevice::WriteOnly));
        ZipArchiveSink sink(&output, ArchiveCompressionLevel::Fastest, dir.path());
        for (int i = 0; i < kCount; ++i) {
            QBuffer data;
            // Each file contains its own index, so content attached to the wrong entry is noticed.
            data.setData(QByteArray::number(i));
            data.open(QIODevice::ReadOnly);
            sink.addFile(QStringLiteral("d%1/f%2.txt").arg(i / 1000).arg(i), std::nullopt, data, 0x81A40000);
        }
        sink.finish();
    }
    const auto sevenZip = runPeer(QStringLiteral("7z"), {QStringLiteral("t"), zip});
    // Only the tail of the output is shown on failure, since a peer may print a line for each of
    // the many files.
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.right(2000).toStdString();
    // A count cut to 16 bits would come out as 0 here, so the printed number matters beside the
    // exit code.
    EXPECT_TRUE(sevenZip.output.contains("Files: 65536")) << sevenZip.output.right(500).toStdString();
    const auto unzip = runPeer(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.right(2000).toStdString();

    auto reader = EncryptedZipReader::open(zip, QStringLiteral("many.zip"), english());
    ASSERT_EQ(reader->entries().size(), kCount);
    // The first entry and the two around the 16-bit limit are the ones a wrapped index would mix
    // up.
    for (int i : {0, 65534, 65535}) {
        QBuffer content;
        content.open(QIODevice::WriteOnly);
        reader->readContent(reader->entries()[i], nullptr, content);
        EXPECT_EQ(content.data(), QByteArray::number(i));
        EXPECT_EQ(reader->entries()[i].name, QStringLiteral("d%1/f%2.txt").arg(i / 1000).arg(i));
    }
    // Extraction is checked separately from readContent. The last file lies in d65, as 65535 /
    // 1000 gives 65.
    reader->extractTo(path(QStringLiteral("many")), std::nullopt);
    EXPECT_EQ(test::readBytes(path(QStringLiteral("many/d65/f65535.txt"))), QByteArray("65535"));
}

} // namespace
} // namespace qb
