// File document sessions over real files: in-place patches and atomic rewrites, the
// refusal of files changed on disk, the journal's recovery after a save killed at each of
// its steps, a full disk in a small tmpfs, temporary copies and in-memory documents.

#include "core/documents/FileDocumentSession.h"
#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/documents/DocumentChangedOnDiskException.h"
#include "core/documents/DocumentSaveJournal.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/preview/PreviewSizeFormat.h"
#include "support/BesideTests.h"
#include "support/MemoryFileSystem.h"
#include "support/ScopedEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qb::test {
namespace {

using ::testing::HasSubstr;

// An unreadable or missing file reads as empty bytes, the same as an empty file, so tests that
// delete a file check its existence separately.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly without Append truncates a file that is already there and keeps its inode, so this
// resets a file's content between cases without giving it a new identity. A failing ASSERT leaves
// only this helper, not the test that called it.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every byte is a lowercase letter, so a test that writes '#', '+', a digit or a capital knows the
// byte really changes. The factor 7 walks through all 26 letters, and i / 251 shifts the cycle by
// one letter every 251 bytes, which makes shifted content show: index 0 gives 'a', index 1 'h',
// index 250 'i', and index 251 gives 'q', as 1757 + 1 leaves 16 after division by 26.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

// A failed stat is reported as a test failure, yet the test runs on with a zeroed structure.
struct ::stat statOf(const QString& path) {
    struct ::stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// Runs a program and returns its standard output; exitCode gets -1 for a crash.
QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    // The child inherits this process's environment, so a helper started here works with the
    // configuration and temporary folders that the fixture has set. The wait is limited to two
    // minutes.
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Bytes written by this process so far, as the kernel counts write calls.
qint64 writtenByProcess() {
    // The file holds pairs of a key and a number, which is why one extraction reads both. Where it
    // cannot be read the result is -1 before and after a save, the difference is 0, and the test
    // that expects at least three bytes fails instead of passing unmeasured.
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            return value;
    }
    return -1;
}

// A save killed half way takes its whole process with it, so the crash tests run the save in this
// separate program and look at the files it leaves.
QString helperPath() {
    return test::besideTestExecutable(QStringLiteral("qb_document_save_crash"));
}

class FileDocumentSessionTest : public ::testing::Test {
protected:
    // The journal and the temporary copies are led into the test's own folder through the
    // environment, so no test sees the user's journal or another test's. This has to happen before
    // a session is opened or the helper is started.
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        QDir().mkpath(root_.filePath(QStringLiteral("config")));
        QDir().mkpath(root_.filePath(QStringLiteral("tmp")));
        QDir().mkpath(root_.filePath(QStringLiteral("files")));
        environment_.set("QUILLBARROW_CONFIG_DIR",
                         QFile::encodeName(root_.filePath(QStringLiteral("config"))));
        environment_.set("TMPDIR", QFile::encodeName(root_.filePath(QStringLiteral("tmp"))));
        // The observer is static and shared by the whole process. It is cleared here and again in
        // TearDown, because a test that leaves early through a failed ASSERT would otherwise pass
        // on a callback holding references to its dead local variables.
        DocumentSaveJournal::setStepObserver({});
    }
    void TearDown() override { DocumentSaveJournal::setStepObserver({}); }

    QString file(const QString& name) const { return root_.filePath(QStringLiteral("files/") + name); }
    QString journalFolder() const { return root_.filePath(QStringLiteral("config/journal")); }
    // Hidden entries are included so that a leftover whose name starts with a dot is caught too. A
    // journal folder that was never created also gives an empty list.
    QStringList journalEntries() const {
        return QDir(journalFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Lists the folder of the documents themselves, where a temporary file or a backup left beside
    // a document would show up.
    QStringList filesEntries() const {
        return QDir(root_.filePath(QStringLiteral("files")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // The missing codec makes this a document of plain bytes: no lines are counted for it. Opening
    // also settles a journal entry left for the same path, so a test that wants to see the entry
    // must look before it calls this.
    std::unique_ptr<FileDocumentSession> open(const QString& path) {
        return FileDocumentSession::openLocalFile(fileSystem_, path, nullptr);
    }

    // Members are destroyed in reverse order, so the environment object goes before the folder its
    // variables point to is removed.
    QTemporaryDir root_;
    ScopedEnvironment environment_;
    std::shared_ptr<LocalFileSystem> fileSystem_ = std::make_shared<LocalFileSystem>();
    CancellationToken none_;
};

TEST_F(FileDocumentSessionTest, OverwritingThreeBytesOfALargeFilePatchesOnlyThoseBytesInPlace) {
    // 256 MiB makes the two ways of saving easy to tell apart: a rewrite would push the whole
    // length through write calls, a patch only a few bytes and its journal.
    const qint64 size = 256LL << 20;
    const QString path = file(QStringLiteral("large.bin"));
    const QString before = file(QStringLiteral("large.before"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const QByteArray block = pattern(1 << 20);
        for (qint64 i = 0; i < size / block.size(); ++i)
            ASSERT_EQ(out.write(block), block.size());
    }
    ASSERT_TRUE(QFile::copy(path, before));
    // The inode is the proof of an in-place save, as a new file renamed over the path would bring
    // another one.
    const ino_t inode = statOf(path).st_ino;

    auto session = open(path);
    ByteDocument* document = session->document();
    // Near the start, just past the middle and the last byte but one. The order must stay
    // ascending, because cmp lists differences from the start of the file and the loop below pairs
    // them by index.
    const qint64 offsets[] = {17, size / 2 + 3, size - 2};
    for (qint64 offset : offsets)
        document->replace(offset, 1, "#", EditGroup::None);
    // The counter covers the whole process, including the test's own 256 MiB, so it is read
    // immediately before and after the save.
    const qint64 writtenBefore = writtenByProcess();
    session->save({}, none_);
    const qint64 written = writtenByProcess() - writtenBefore;

    int exitCode = 0;
    // cmp -l prints a line for each differing byte: its position counted from 1 in decimal, then
    // the old and the new value in octal. Offset 17 therefore appears as 18. Exit code 1 means
    // that the files differ, while 2 would mean trouble reading them.
    const QStringList differences =
        run(QStringLiteral("cmp"), {QStringLiteral("-l"), before, path}, &exitCode)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(exitCode, 1);
    ASSERT_EQ(differences.size(), 3) << differences.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < 3; ++i) {
        const QStringList fields = differences[i].simplified().split(QLatin1Char(' '));
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(fields[0].toLongLong(), offsets[i] + 1);
        EXPECT_EQ(fields[2], QStringLiteral("43")); // '#' in octal
    }
    EXPECT_EQ(statOf(path).st_ino, inode);
    // The lower bound shows that the counter works at all. The upper one leaves room for the
    // journal, which is written as well as the three bytes.
    EXPECT_GE(written, 3);
    EXPECT_LT(written, 1 << 20);
    EXPECT_TRUE(journalEntries().isEmpty()) << journalEntries().join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(document->isModified());
    // A successful save also ends the undo history. The document pointer taken before the save is
    // still the session's document afterwards.
    EXPECT_FALSE(document->undo().has_value());
    EXPECT_NO_THROW(session->save({}, none_));
}

TEST_F(FileDocumentSessionTest, InsertingOneByteRewritesTheFileUnderItsOldPermissions) {
    const QString path = file(QStringLiteral("insert.txt"));
    // Two whole blocks and a tail that is not a multiple of the disk's block: both ways
    // of writing the new file.
    const QByteArray original = pattern((9 << 20) + 5);
    writeAll(path, original);
    // 0640 is set explicitly so that the result does not depend on the umask. A replacement file
    // created with default permissions would be noticed below.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const ino_t inode = statOf(path).st_ino;

    auto session = open(path);
    session->document()->replace(1000, 0, "+", EditGroup::None);
    BytesProgress last{};
    session->save([&](const BytesProgress& p) { last = p; }, none_);

    QByteArray expected = original;
    expected.insert(1000, '+');
    EXPECT_TRUE(readAll(path) == expected);
    // An insertion moves every byte behind it, so the file is replaced rather than patched: the
    // inode must differ while the permission bits are carried over and the temporary file is gone
    // from the folder.
    EXPECT_NE(statOf(path).st_ino, inode);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
    EXPECT_EQ(filesEntries(), QStringList{QStringLiteral("insert.txt")});
    EXPECT_TRUE(journalEntries().isEmpty());
    // The last report counts the new length, not the old one: 9437189 bytes and the inserted one
    // make 9437190 of 9437190.
    EXPECT_EQ(last, (BytesProgress{expected.size(), expected.size()}));
    EXPECT_FALSE(session->document()->isModified());
    // The new original recorded the new file.
    session->document()->replace(0, 1, "Q", EditGroup::None);
    EXPECT_NO_THROW(session->save({}, none_));
    expected[0] = 'Q';
    EXPECT_TRUE(readAll(path) == expected);
}

// The rewrite's blocks go to the disk from two writers in turn: whatever the length (no
// whole block, whole blocks only, many blocks and a tail) and wherever the byte goes,
// every byte lands once and in its place and the progress climbs to the length.
TEST_F(FileDocumentSessionTest, ARewriteOfAnyLengthPutsEveryByteInItsPlace) {
    constexpr qint64 block = FileDocumentSession::WriteBlockSize;
    // The length is that of the original, and the save writes one byte more. So block - 1 gives
    // exactly one whole block, 2 * block - 1 exactly two, 0 a file of a single byte, and 7 * block
    // + 4100 seven blocks and a tail of 4101 bytes.
    const struct {
        qint64 length;
        qint64 at;
    } cases[] = {
        {0, 0}, {4094, 4094}, {block - 1, 0}, {2 * block - 1, block}, {7 * block + 4095 + 5, 3 * block + 17},
        // Long enough that the writers wait for the writeback of blocks far behind them.
        {19 * block + 11, 17 * block + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.at));
        const QString path = file(QStringLiteral("blocks.bin"));
        QByteArray original(c.length, Qt::Uninitialized);
        // The odd factor 131 runs through all 256 byte values. Alone it would repeat every 256
        // bytes and make neighbouring 4096-byte pages identical; i / 4093 shifts the sequence so
        // that a page written one place off is noticed.
        for (qint64 i = 0; i < c.length; ++i)
            original[i] = char((i * 131 + i / 4093) & 0xff);
        writeAll(path, original);
        auto session = open(path);
        session->document()->replace(c.at, 0, "+", EditGroup::None);
        // The callback appends without a lock, so although two writers share the work the reports
        // have to come one at a time.
        QList<BytesProgress> reports;
        session->save([&](const BytesProgress& p) { reports.append(p); }, none_);

        QByteArray expected = original;
        expected.insert(c.at, '+');
        EXPECT_TRUE(readAll(path) == expected);
        ASSERT_FALSE(reports.isEmpty());
        EXPECT_EQ(reports.last(), (BytesProgress{expected.size(), expected.size()}));
        // Strictly greater: a report that repeats a value is an error as much as one that goes
        // back, and this includes the final report of the full length.
        for (qsizetype i = 1; i < reports.size(); ++i)
            EXPECT_GT(reports[i].transferred, reports[i - 1].transferred);
        EXPECT_EQ(filesEntries(), QStringList{QStringLiteral("blocks.bin")});
        EXPECT_TRUE(journalEntries().isEmpty());
    }
}

// A rewrite that stops part way, cancelled or because the original can no longer be
// read (a failure either writer may meet): the error reaches the caller, the temporary
// file and the journal's note are gone and the document keeps its edit.
TEST_F(FileDocumentSessionTest, ARewriteStoppedPartWayLeavesNoTemporaryFileAndKeepsTheEdit) {
    // Whole blocks with the inserted byte, no tail: only the blocks' writers can fail.
    const qint64 length = 10 * FileDocumentSession::WriteBlockSize - 1;
    const QByteArray original = pattern(length);
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "original shortened");
        const QString path = file(QStringLiteral("stopped.bin"));
        writeAll(path, original);
        auto session = open(path);
        session->document()->replace(length / 2, 0, "+", EditGroup::None);
        CancellationSource cancel;
        qint64 reached = 0;
        // The first report triggers the stop, at a moment when the save is under way but not
        // finished. The ASSERT inside leaves only this callback, not the test.
        const auto progress = [&](const BytesProgress& p) {
            if (reached == 0) {
                if (cancelled)
                    cancel.cancel();
                else
                    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 0), 0);
            }
            reached = p.transferred;
        };
        try {
            session->save(progress, cancel.token());
            ADD_FAILURE() << "the save passed";
        } catch (const OperationCanceled&) {
            EXPECT_TRUE(cancelled);
            EXPECT_TRUE(readAll(path) == original);
        } catch (const FileSystemException& error) {
            EXPECT_FALSE(cancelled);
            // Shortening the original must surface as the failed read of the original, with the
            // document's path, and not as a short or zero-filled new file. When the save is
            // cancelled instead, the file on disk is still whole, which the branch above checks.
            EXPECT_EQ(error.message(), QStringLiteral("Nie udało się odczytać oryginału dokumentu."));
            EXPECT_EQ(error.path(), path);
        }
        // The full length must never have been reported, since the progress would then claim a
        // finished save.
        EXPECT_LT(reached, length + 1);
        EXPECT_EQ(filesEntries(), QStringList{QStringLiteral("stopped.bin")});
        EXPECT_TRUE(journalEntries().isEmpty()) << journalEntries().join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(session->document()->isModified());
        EXPECT_EQ(session->document()->snapshot()->length(), length + 1);
    }
}

TEST_F(FileDocumentSessionTest, AFileChangedOnDiskIsRefusedAndNothingIsWritten) {
    // The insert flag picks the way of saving: two bytes over two keep the length and lead to a
    // patch, two inserted bytes change it and lead to a rewrite. Both have to notice the change.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> change;
        bool insert;
    };
    const QString other = file(QStringLiteral("other.bin"));
    const std::vector<Case> cases = {
        {"touched a second later",
         [](const QString& path) {
             // Only the modification time moves here; content and length stay as they were.
             run(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("+1 sec"), path});
         },
         false},
        {"a byte appended",
         [](const QString& path) {
             // The path goes to the shell as $0 rather than being pasted into the script, so its
             // characters need no quoting.
             run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf x >> \"$0\""), path});
         },
         false},
        {"deleted", [](const QString& path) { QFile::remove(path); }, false},
        {"deleted before a rewrite", [](const QString& path) { QFile::remove(path); }, true},
        {"replaced by cp -p of a file with the same length and time",
         [&](const QString& path) {
             // The order matters: other takes the time of the untouched file first, and cp -p then
             // carries that time back with the new bytes. As cp writes into the existing file, its
             // inode, length of 4096 and modification time all match the opened original, so a
             // check of these three alone would let the save through.
             writeAll(other, QByteArray(4096, 'o'));
             run(QStringLiteral("touch"), {QStringLiteral("-r"), path, other});
             run(QStringLiteral("cp"), {QStringLiteral("-p"), other, path});
         },
         false},
        {"replaced by cp -p before a rewrite",
         [&](const QString& path) {
             writeAll(other, QByteArray(4096, 'o'));
             run(QStringLiteral("touch"), {QStringLiteral("-r"), path, other});
             run(QStringLiteral("cp"), {QStringLiteral("-p"), other, path});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QStringLiteral("changed.bin"));
        QFile::remove(path);
        writeAll(path, pattern(4096));
        auto session = open(path);
        if (c.insert)
            session->document()->replace(10, 0, "++", EditGroup::None);
        else
            session->document()->replace(10, 2, "++", EditGroup::None);
        c.change(path);
        // Both are taken after the change and before the save, so the checks below compare with
        // what the other program left. For a deleted file this means that the refused save must
        // not create it again.
        const bool existed = QFile::exists(path);
        const QByteArray changed = readAll(path);
        try {
            session->save({}, none_);
            ADD_FAILURE() << "the save passed";
        } catch (const DocumentChangedOnDiskException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Plik zmienił się na dysku od otwarcia: ") + path);
            EXPECT_EQ(error.kind(), FileSystemExceptionKind::IoError);
            EXPECT_EQ(error.path(), path);
        }
        EXPECT_EQ(QFile::exists(path), existed);
        EXPECT_TRUE(readAll(path) == changed);
        // The refusal costs no work: the edit stays in the document.
        EXPECT_TRUE(session->document()->isModified());
        EXPECT_TRUE(journalEntries().isEmpty());
        QStringList expected{QStringLiteral("other.bin")};
        if (existed)
            expected.prepend(QStringLiteral("changed.bin"));
        // The cp cases create other.bin and it stays for the following rounds, so it is taken out
        // of both lists. What remains must be changed.bin alone, or nothing where the file was
        // deleted; a temporary file would make the lists differ.
        QStringList entries = filesEntries();
        entries.removeAll(QStringLiteral("other.bin"));
        expected.removeAll(QStringLiteral("other.bin"));
        EXPECT_EQ(entries, expected);
    }
}

// A rewrite takes a while: another program that appends, replaces the file with mv or
// writes over it in place once the new copy is whole, but before it takes the file's place,
// is not written over either. The document keeps its edits and can still read its original.
TEST_F(FileDocumentSessionTest, AFileChangedWhileItsRewriteIsWrittenIsRefusedBeforeItIsReplaced) {
    const QString path = file(QStringLiteral("rewritten.bin"));
    const QString other = file(QStringLiteral("replacement.bin"));
    const QByteArray original = pattern(3 << 20);
    // $0 is the document and $1 the replacement. The mv case brings a different inode with 3145728
    // zero bytes and the old time, while the dd case keeps inode and length, as notrunc stops dd
    // from cutting the file after the four bytes it writes at offset 100.
    const struct {
        const char* name;
        QString script;
    } cases[] = {
        {"a line appended", QStringLiteral("printf 'another program\\n' >> \"$0\"")},
        {"replaced with mv by a file of the same length and time",
         QStringLiteral("head -c %1 /dev/zero > \"$1\" && touch -r \"$0\" \"$1\" && mv \"$1\" \"$0\"")
             .arg(original.size())},
        {"written over in place",
         QStringLiteral("printf XXXX | dd of=\"$0\" bs=1 seek=100 conv=notrunc status=none")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        writeAll(path, original);
        auto session = open(path);
        session->document()->replace(10, 0, "inserted", EditGroup::None);
        QByteArray changed;
        // The observer is the way to act at an exact point inside a synchronous save: the new copy
        // is complete, but the path still leads to the old file. The program runs to its end
        // before the save goes on.
        DocumentSaveJournal::setStepObserver([&](DocumentSaveJournal::Step step, int) {
            if (step != DocumentSaveJournal::Step::TemporaryFileFull)
                return;
            int code = 0;
            run(QStringLiteral("sh"), {QStringLiteral("-c"), c.script, path, other}, &code);
            ASSERT_EQ(code, 0);
            // Recorded right after the other program, so that the save's later steps can be
            // measured against it.
            changed = readAll(path);
        });
        EXPECT_THROW(session->save({}, none_), DocumentChangedOnDiskException);
        // Cleared before the second save below, which has to be refused for the change already
        // made and not because the script ran once more. The callback also refers to variables of
        // this round.
        DocumentSaveJournal::setStepObserver({});
        // Without this check an observer that was never called would leave changed empty and the
        // comparison below would say nothing about the case.
        ASSERT_FALSE(changed.isEmpty()) << "the other program never ran";
        EXPECT_TRUE(readAll(path) == changed);
        EXPECT_TRUE(session->document()->isModified());
        EXPECT_EQ(filesEntries(), QStringList{QStringLiteral("rewritten.bin")});
        EXPECT_TRUE(journalEntries().isEmpty());
        // The original is still open: the document reads its bytes, and a second save is
        // refused as well.
        char head[18] = {};
        EXPECT_EQ(session->document()->snapshot()->copy(0, std::span<char>(head, sizeof head),
                                                        SnapshotReadMode::Direct),
                  qint32(sizeof head));
        // Ten bytes of the original and the eight of "inserted" fill the 18 bytes. In the mv case
        // the path now leads to zeros, so letters here can come only from the file opened at the
        // start. The bytes altered by dd lie at 100 to 103, beyond this range.
        EXPECT_EQ(QByteArray(head, sizeof head), original.left(10) + "inserted");
        EXPECT_THROW(session->save({}, none_), DocumentChangedOnDiskException);
    }
}

// A rewrite of a file with two names keeps it one file: the other name shows the new
// content, and nothing of the save stays beside it.
TEST_F(FileDocumentSessionTest, ARewriteOfAHardLinkedFileKeepsItOneFile) {
    const QString path = file(QStringLiteral("first-name.txt"));
    const QString other = file(QStringLiteral("second-name.txt"));
    const QByteArray original = pattern((5 << 20) + 3);
    writeAll(path, original);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    // Renaming a new file over one name would leave the other name on the old inode with the old
    // content. The save therefore has to write into the existing inode, unlike the rewrite of a
    // file with a single name, and both the inode and the link count of 2 are checked.
    const ino_t inode = statOf(path).st_ino;
    auto session = open(path);
    session->document()->replace(4096, 0, "one more line\n", EditGroup::None);
    session->save({}, none_);
    QByteArray expected = original;
    expected.insert(4096, "one more line\n");
    EXPECT_TRUE(readAll(path) == expected);
    EXPECT_TRUE(readAll(other) == expected) << "the other name kept the old content";
    EXPECT_EQ(statOf(path).st_ino, inode);
    EXPECT_EQ(statOf(path).st_nlink, 2u);
    EXPECT_EQ(filesEntries(),
              (QStringList{QStringLiteral("first-name.txt"), QStringLiteral("second-name.txt")}));
    EXPECT_FALSE(session->document()->isModified());
    // The document took the saved file as its original: a second save passes its check.
    session->document()->replace(0, 1, "Q", EditGroup::None);
    EXPECT_NO_THROW(session->save({}, none_));
    expected[0] = 'Q';
    EXPECT_TRUE(readAll(other) == expected);
}

TEST_F(FileDocumentSessionTest, APatchThatFailsPartWayPutsTheOldBytesAndTimeBackAndARetrySaves) {
    const QString path = file(QStringLiteral("patch.bin"));
    const QByteArray original = pattern(1 << 20);
    writeAll(path, original);
    // The time is kept to the nanosecond, because the failed save has to put it back exactly and
    // not merely close.
    const struct ::stat before = statOf(path);
    auto session = open(path);
    for (qint64 offset : {100, 500000, 900000})
        session->document()->replace(offset, 3, "XYZ", EditGroup::None);
    // Index 1 is the middle of three segments, so the failure comes when part of the patch is
    // already in the file and has to be taken back.
    DocumentSaveJournal::setStepObserver([](DocumentSaveJournal::Step step, int index) {
        if (step == DocumentSaveJournal::Step::SegmentPatched && index == 1)
            throw FileSystemException(FileSystemExceptionKind::IoError, QString(),
                                      QStringLiteral("disk error"));
    });
    try {
        session->save({}, none_);
        ADD_FAILURE() << "the save passed";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("disk error"));
    }
    // The retry below must run without the injected error.
    DocumentSaveJournal::setStepObserver({});
    const struct ::stat after = statOf(path);
    EXPECT_TRUE(readAll(path) == original);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(journalEntries().isEmpty());
    EXPECT_TRUE(session->document()->isModified());

    // The retry passes through the same check for changes on disk. Patching and restoring touched
    // the file, so the failed save must not leave the session believing that another program did
    // it.
    session->save({}, none_);
    QByteArray expected = original;
    for (qint64 offset : {100, 500000, 900000})
        expected.replace(offset, 3, "XYZ");
    EXPECT_TRUE(readAll(path) == expected);
}

TEST_F(FileDocumentSessionTest, ASaveKilledAtAnyStepLeavesTheOldOrTheNewContentAfterRecovery) {
    using Step = DocumentSaveJournal::Step;
    // The complete journal is the dividing line. Killed before it, a patch leaves the old content;
    // from JournalComplete on, recovery finishes the patch whichever segment was reached. A
    // rewrite killed with its temporary file full still has the old file under the path and goes
    // back to it.
    struct Case {
        const char* mode;
        Step step;
        int index;
        bool newContent;
    };
    const Case cases[] = {
        {"patch", Step::JournalPartlyWritten, 0, false}, {"patch", Step::JournalComplete, 0, true},
        {"patch", Step::SegmentPatched, 0, true},        {"patch", Step::SegmentPatched, 1, true},
        {"patch", Step::SegmentPatched, 2, true},        {"patch", Step::PatchSynced, 0, true},
        {"rewrite", Step::TemporaryFileFull, 0, false},
    };
    const QByteArray original = pattern(2 << 20);
    const qint64 length = original.size();
    // The expected result of the helper's patch mode: with 2097152 bytes the capitals stand at
    // 524288, 1048576 and 1572864. The rewrite case expects the original, so it needs no array of
    // its own.
    QByteArray patched = original;
    patched[length / 4] = 'X';
    patched[length / 2] = 'Y';
    patched[3 * length / 4] = 'Z';
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " step " + std::to_string(int(c.step)) + " index " +
                     std::to_string(c.index));
        const QString path = file(QStringLiteral("crash.bin"));
        writeAll(path, original);
        int exitCode = 0;
        // The step travels as its number on the command line, so the helper has to be built with
        // the same Step enumeration as this test.
        run(helperPath(),
            {QString::fromLatin1(c.mode), path, QString::number(int(c.step)), QString::number(c.index)},
            &exitCode);
        // run gives -1 when the process did not exit normally. Any other code means that the
        // helper ended by itself, and the state it left would prove nothing about a crash.
        ASSERT_EQ(exitCode, -1) << "the helper was not killed";

        QTemporaryDir logFolder;
        TransferLog log(logFolder.filePath(QStringLiteral("transfers.log")));
        DocumentSaveJournal(journalFolder()).recover([&](const QString& line) {
            log.write(line, QStringLiteral("document-save"));
        });
        const QByteArray content = readAll(path);
        // Only the two whole contents are acceptable; which of them is fixed by the case. A file
        // with some segments patched is reported as a mix.
        EXPECT_TRUE(content == (c.newContent ? patched : original)) << (content == original  ? "old content"
                                                                        : content == patched ? "new content"
                                                                                             : "a mix");
        EXPECT_TRUE(journalEntries().isEmpty()) << journalEntries().join(QLatin1Char(',')).toStdString();
        // Recovery also has to remove the temporary file that the killed rewrite left beside the
        // document.
        EXPECT_EQ(filesEntries(), QStringList{QStringLiteral("crash.bin")});
    }
}

TEST_F(FileDocumentSessionTest, OpeningTheFileAgainCompletesItsJournalAndAChangedFileDropsIt) {
    const QByteArray original = pattern(1 << 20);
    const QString path = file(QStringLiteral("again.bin"));
    writeAll(path, original);
    int exitCode = 0;
    run(helperPath(),
        {QStringLiteral("patch"), path, QString::number(int(DocumentSaveJournal::Step::JournalComplete)),
         QStringLiteral("0")},
        &exitCode);
    ASSERT_EQ(exitCode, -1);
    // Confirms that the killed helper wrote into the journal folder of this test, without which
    // the empty folder after opening would mean nothing.
    ASSERT_EQ(journalEntries().size(), 1);
    auto session = open(path);
    EXPECT_TRUE(journalEntries().isEmpty());
    // Nobody calls recover here: opening the path alone finished the patch, and one of the
    // helper's three bytes, the one in the middle, shows it.
    EXPECT_EQ(readAll(path).at(original.size() / 2), 'Y');
    // The session keeps its original open. It is released before the file is removed and created
    // again below.
    session.reset();

    // A journal whose file was replaced meanwhile (the new file may well get the old inode)
    // is dropped and logged, the file untouched.
    writeAll(path, original);
    run(helperPath(),
        {QStringLiteral("patch"), path, QString::number(int(DocumentSaveJournal::Step::JournalComplete)),
         QStringLiteral("0")},
        &exitCode);
    ASSERT_EQ(journalEntries().size(), 1);
    QFile::remove(path);
    // The replacement has the old length, so the length cannot give it away.
    const QByteArray replacement(original.size(), 'q');
    writeAll(path, replacement);
    QTemporaryDir logFolder;
    TransferLog log(logFolder.filePath(QStringLiteral("transfers.log")));
    const auto report = DocumentSaveJournal(journalFolder()).recover([&](const QString& line) {
        log.write(line, QStringLiteral("document-save"));
    });
    // The entry is counted as a changed file and not as rolled forward: writing its segments into
    // an unrelated file would damage it.
    EXPECT_EQ(report.changedFiles, 1);
    EXPECT_EQ(report.rolledForward, 0);
    EXPECT_TRUE(readAll(path) == replacement);
    EXPECT_TRUE(journalEntries().isEmpty());
    EXPECT_THAT(readAll(log.path()).toStdString(), HasSubstr(path.toStdString()));
}

TEST_F(FileDocumentSessionTest, ADamagedJournalIsDroppedWithoutTouchingItsFile) {
    const QByteArray original = pattern(1 << 20);
    const QString path = file(QStringLiteral("damaged.bin"));
    writeAll(path, original);
    int exitCode = 0;
    run(helperPath(),
        {QStringLiteral("patch"), path, QString::number(int(DocumentSaveJournal::Step::JournalComplete)),
         QStringLiteral("0")},
        &exitCode);
    ASSERT_EQ(journalEntries().size(), 1);
    // The helper is killed once the journal is complete, so the single entry here would be carried
    // out if it stayed whole.
    const QString journal = journalFolder() + QLatin1Char('/') + journalEntries().first();
    // A torn write: the last bytes never reached the disk.
    QByteArray bytes = readAll(journal);
    bytes.chop(1);
    {
        // The block closes the file, so the shortened journal has reached the file system before
        // recovery reads it.
        QFile out(journal);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    // One missing byte at the end is enough for the entry to be discarded instead of being carried
    // out as far as it goes. An empty callback is accepted where nobody wants the log lines.
    const auto report = DocumentSaveJournal(journalFolder()).recover({});
    EXPECT_EQ(report.discarded, 1);
    EXPECT_TRUE(readAll(path) == original);
    EXPECT_TRUE(journalEntries().isEmpty());
}

TEST_F(FileDocumentSessionTest, AFullDiskFailsAtOnceWithTheSpaceNeededAndLeavesNothing) {
    // The helper mounts a small tmpfs in a mount namespace of its own, which takes root. Exit code
    // 77 is its way of saying that the namespace could not be had, and it skips the test rather
    // than failing it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString folder = root_.filePath(QStringLiteral("small"));
    QDir().mkpath(folder);
    int exitCode = 0;
    const QStringList lines = run(helperPath(), {QStringLiteral("disk-full"), folder}, &exitCode)
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (exitCode == 77)
        GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(exitCode, 0);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    // The message must name the room needed: the 10 MiB document with its inserted byte and 1 MiB
    // on top, 11534337 bytes in all. The same formatter builds the expected text, so a change of
    // units does not break the test.
    const QString rewriteNeeded = PreviewSizeFormat::format((10 << 20) + 1 + (1 << 20));
    const QStringList rewrite = lines[0].split(QLatin1Char('|'));
    ASSERT_EQ(rewrite.size(), 4);
    EXPECT_EQ(rewrite[0], QStringLiteral("rewrite"));
    EXPECT_THAT(rewrite[1].toStdString(), HasSubstr(rewriteNeeded.toStdString()));
    EXPECT_THAT(rewrite[1].toStdString(), HasSubstr((folder + QStringLiteral("/big.bin")).toStdString()));
    EXPECT_EQ(rewrite[2], QStringLiteral("yes"));
    EXPECT_EQ(rewrite[3], QStringLiteral(";"));
    // The second line reports a patch that finds no room, and its message has to name target.bin
    // and a need of 4 MiB.
    const QStringList patch = lines[1].split(QLatin1Char('|'));
    ASSERT_EQ(patch.size(), 4);
    EXPECT_EQ(patch[0], QStringLiteral("patch"));
    EXPECT_THAT(patch[1].toStdString(), HasSubstr((folder + QStringLiteral("/target.bin")).toStdString()));
    EXPECT_THAT(patch[1].toStdString(), HasSubstr(PreviewSizeFormat::format(4 << 20).toStdString()));
    EXPECT_EQ(patch[2], QStringLiteral("yes"));
    EXPECT_EQ(patch[3], QStringLiteral(";"));
}

// A save that writes a file in place (it has a second name) and runs out of room part way
// puts the old content back from its backup, through both names, and removes the backup.
TEST_F(FileDocumentSessionTest, AnInPlaceSaveThatDoesNotFitPutsTheOldContentBack) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const QString folder = root_.filePath(QStringLiteral("small"));
    QDir().mkpath(folder);
    int exitCode = 0;
    // Empty lines are dropped, but the split at '|' below keeps empty fields. That is why an empty
    // last field, nothing left beside the file, still counts towards the four.
    const QStringList lines = run(helperPath(), {QStringLiteral("in-place-full"), folder}, &exitCode)
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (exitCode == 77)
        GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(exitCode, 0);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    const QStringList fields = lines[0].split(QLatin1Char('|'));
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], QStringLiteral("in-place"));
    // Here the text is the system's own for ENOSPC, as the error comes from a write that failed on
    // the way and not from a calculation made beforehand.
    EXPECT_THAT(fields[1].toStdString(), HasSubstr(strerror(ENOSPC)));
    EXPECT_THAT(fields[1].toStdString(), HasSubstr((folder + QStringLiteral("/linked.bin")).toStdString()));
    EXPECT_EQ(fields[2], QStringLiteral("yes")) << "the old content did not come back";
    EXPECT_EQ(fields[3], QString()) << "left beside the file";
}

TEST_F(FileDocumentSessionTest, TemporaryPathsGetAFolderEachAndASafeName) {
    // A slash would lead into another folder and a zero character would end the path early in
    // system calls, so each becomes an underscore. An empty name gets "file", and an ordinary name
    // stays as it is because the user may see it.
    const struct {
        QString name;
        QString expected;
    } cases[] = {{QStringLiteral("a/b"), QStringLiteral("a_b")},
                 {QStringLiteral("/"), QStringLiteral("_")},
                 {QString(), QStringLiteral("file")},
                 {QStringLiteral("x") + QChar(0) + QStringLiteral("y"), QStringLiteral("x_y")},
                 {QStringLiteral("notes.txt"), QStringLiteral("notes.txt")}};
    const QString documents = root_.filePath(QStringLiteral("tmp/QuillBarrow/documents"));
    for (const auto& c : cases) {
        const QString path = FileDocumentSession::createTemporaryPath(c.name);
        const QFileInfo info(path);
        EXPECT_EQ(info.fileName(), c.expected);
        // The folder is created but the file is not: the caller writes it. Its folder has a
        // 32-character name directly under documents and is open to the owner alone.
        EXPECT_FALSE(info.exists());
        EXPECT_EQ(QFileInfo(info.absolutePath()).absolutePath(), documents);
        EXPECT_EQ(info.dir().dirName().size(), 32);
        EXPECT_EQ(statOf(info.absolutePath()).st_mode & 0777, 0700u);
    }
    // Equal names must not collide, so each call gets a new folder even though the file name is
    // the same.
    EXPECT_NE(QFileInfo(FileDocumentSession::createTemporaryPath(QStringLiteral("same"))).absolutePath(),
              QFileInfo(FileDocumentSession::createTemporaryPath(QStringLiteral("same"))).absolutePath());
    // The two shared levels above are private as well, otherwise another user could rename or
    // replace the folders below them.
    EXPECT_EQ(statOf(documents).st_mode & 0777, 0700u);
    EXPECT_EQ(statOf(root_.filePath(QStringLiteral("tmp/QuillBarrow"))).st_mode & 0777, 0700u);
}

TEST_F(FileDocumentSessionTest, SharedTemporaryFoldersOfAnotherUserOrLinksAreRefused) {
    const QString program = root_.filePath(QStringLiteral("tmp/QuillBarrow"));
    const QString elsewhere = root_.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    // A link in place of the program's folder would send the copies wherever it points. The call
    // must throw before it creates anything, which the empty target folder shows.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(program).constData()), 0);
    EXPECT_THROW(FileDocumentSession::createTemporaryPath(QStringLiteral("a")), FileSystemException);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    // Removes the link itself, not the folder it points to, and frees the name for the second
    // half.
    QFile::remove(program);

    ASSERT_TRUE(QDir().mkdir(program));
    // The mode given to a new folder is narrowed by the umask, so chmod is needed to get a folder
    // that everyone can write to. Being owned by the same user does not make it acceptable.
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0777), 0);
    EXPECT_THROW(FileDocumentSession::createTemporaryPath(QStringLiteral("a")), FileSystemException);
    EXPECT_TRUE(QDir(program).isEmpty());
}

TEST_F(FileDocumentSessionTest, InMemoryDocumentsGoBackThroughTheirFileSystemAndBytesAloneAreRefused) {
    auto memory = std::make_shared<MemoryFileSystem>();
    memory->addFile(QStringLiteral("/notes.txt"), "hello");
    // The bytes are handed over by the caller, and the file system is used again for saving: the
    // insertion at 5, the end of "hello", must arrive there as "hello world".
    auto session = FileDocumentSession::openInMemory(memory, QStringLiteral("/notes.txt"), "hello", nullptr);
    EXPECT_EQ(session->origin(), DocumentOrigin::InMemory);
    session->document()->replace(5, 0, " world", EditGroup::None);
    session->save({}, none_);
    EXPECT_EQ(memory->readFile(QStringLiteral("/notes.txt"), {}, none_), QByteArray("hello world"));
    EXPECT_FALSE(session->document()->isModified());

    // Bytes alone have neither a path nor a file system, so the session cannot save them and says
    // that this is up to the window's owner. The refused save leaves the edit in place.
    auto bytes = FileDocumentSession::openBytes("abc", nullptr);
    EXPECT_TRUE(bytes->path().isEmpty());
    EXPECT_EQ(bytes->fileSystem(), nullptr);
    bytes->document()->replace(0, 1, "z", EditGroup::None);
    try {
        bytes->save({}, none_);
        ADD_FAILURE() << "the save passed";
    } catch (const InvalidOperationException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Dokument bez pliku zapisuje właściciel okna."));
    }
    EXPECT_TRUE(bytes->document()->isModified());
    EXPECT_THROW(FileDocumentSession::openInMemory(nullptr, QStringLiteral("/x"), {}, nullptr),
                 ArgumentNullException);
    EXPECT_THROW(FileDocumentSession::openLocalFile(nullptr, QStringLiteral("/x"), nullptr),
                 ArgumentNullException);
}

TEST_F(FileDocumentSessionTest, LinesAreCountedInTheBackgroundOnlyForText) {
    const QString path = file(QStringLiteral("lines.txt"));
    writeAll(path, "one\ntwo\nthree\n");
    auto binary = open(path);
    int binarySignals = 0;
    QObject::connect(binary.get(), &FileDocumentSession::linesChanged, [&] { ++binarySignals; });
    // Without a codec there is nothing to count: the future returned is already finished, no index
    // appears and no signal is sent.
    QFuture<void> none = binary->startLineIndex({});
    EXPECT_TRUE(none.isFinished());
    EXPECT_EQ(binary->lineIndex(), nullptr);
    EXPECT_EQ(binarySignals, 0);

    auto text =
        FileDocumentSession::openLocalFile(fileSystem_, path, TextCodec::forName(QStringLiteral("utf-8")));
    // The lambda is connected without a receiver object and so runs on whichever thread emits the
    // signal, possibly the counting one; hence the atomic.
    std::atomic<int> textSignals{0};
    QObject::connect(text.get(), &FileDocumentSession::linesChanged, [&] { ++textSignals; });
    QFuture<void> pass = text->startLineIndex({});
    // One signal comes before startLineIndex returns. The second may already have come too if the
    // pass was quick, so the exact number is checked only after the wait.
    EXPECT_GE(textSignals.load(), 1);
    pass.waitForFinished();
    ASSERT_NE(text->lineIndex(), nullptr);
    EXPECT_TRUE(text->lineIndex()->isReady());
    EXPECT_EQ(textSignals.load(), 2);
    // Three line feeds make four lines, as the empty line after the last one counts.
    EXPECT_EQ(text->lineIndex()->lineCount(*text->document()->snapshot()), 4);
}

TEST_F(FileDocumentSessionTest, WritingASnapshotWhoseOriginalShrankFailsWithTheOriginalsMessage) {
    const QString path = file(QStringLiteral("shrinks.bin"));
    writeAll(path, pattern(100000));
    auto session = open(path);
    session->document()->replace(10, 0, "+", EditGroup::None);
    // The snapshot still describes 100001 bytes, of which the original now holds only the first
    // 50000. The missing part has to end the write with an error, not with a short result.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 50000), 0);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    try {
        FileDocumentSession::writeSnapshot(session->document()->snapshot(), &buffer, {}, none_);
        ADD_FAILURE() << "the write passed";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Nie udało się odczytać oryginału dokumentu."));
    }
    EXPECT_THROW(FileDocumentSession::writeSnapshot(nullptr, &buffer, {}, none_), ArgumentNullException);
    EXPECT_THROW(FileDocumentSession::writeSnapshot(session->document()->snapshot(), nullptr, {}, none_),
                 ArgumentNullException);
}

TEST_F(FileDocumentSessionTest, DisposingADownloadedSessionRemovesItsCopyAndOnlyAnEmptiedFolder) {
    auto memory = std::make_shared<MemoryFileSystem>();
    const QString copy = FileDocumentSession::createTemporaryPath(QStringLiteral("remote.txt"));
    // The session takes over this copy: dispose deletes it. The remote path is never added to the
    // memory file system, so opening works from the local copy alone.
    writeAll(copy, "remote");
    auto session = FileDocumentSession::openDownloaded(memory, QStringLiteral("/remote.txt"), copy, nullptr);
    EXPECT_EQ(session->temporaryPath(), std::optional<QString>(copy));
    session->dispose();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).absolutePath()));

    const QString kept = FileDocumentSession::createTemporaryPath(QStringLiteral("kept.txt"));
    writeAll(kept, "kept");
    // A file the session did not create keeps the folder alive, so dispose may remove the folder
    // only if nothing else is in it.
    const QString neighbour = QFileInfo(kept).absolutePath() + QStringLiteral("/neighbour");
    writeAll(neighbour, "n");
    FileDocumentSession::openDownloaded(memory, QStringLiteral("/kept.txt"), kept, nullptr)->dispose();
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo::exists(neighbour));
}

TEST_F(FileDocumentSessionTest, ASaveWrittenOnAnotherThreadChangesTheDocumentOnlyWhenItEnds) {
    // The owner thread goes on drawing and asking the document while a pool thread writes
    // the file: until endSave it sees the document, its original and its line index as
    // before the save, and the change event of the new original comes on the owner thread.
    const auto codec = TextCodec::forName(QStringLiteral("utf-8"));
    auto memory = std::make_shared<MemoryFileSystem>();
    const QByteArray original = pattern(300000);
    // Each case supplies its way of opening and its way of reading back the saved content, either
    // from the disk or from the file system the document came from. The round below is then the
    // same for all four.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<FileDocumentSession>()> open;
        std::function<QByteArray()> written;
        bool insert;
    };
    const QString local = file(QStringLiteral("local.txt"));
    const std::vector<Case> cases = {
        {"a local file patched in place",
         [&] {
             writeAll(local, original);
             return FileDocumentSession::openLocalFile(fileSystem_, local, codec);
         },
         [&] { return readAll(local); }, false},
        {"a local file rewritten",
         [&] {
             writeAll(local, original);
             return FileDocumentSession::openLocalFile(fileSystem_, local, codec);
         },
         [&] { return readAll(local); }, true},
        {"a document read whole",
         [&] {
             memory->addFile(QStringLiteral("/whole.txt"), original);
             return FileDocumentSession::openInMemory(memory, QStringLiteral("/whole.txt"), original, codec);
         },
         [&] { return memory->readFile(QStringLiteral("/whole.txt"), {}, CancellationToken::none()); }, true},
        {"a downloaded copy",
         [&] {
             memory->addFile(QStringLiteral("/remote.txt"), original);
             const QString copy = FileDocumentSession::createTemporaryPath(QStringLiteral("remote.txt"));
             writeAll(copy, original);
             return FileDocumentSession::openDownloaded(memory, QStringLiteral("/remote.txt"), copy, codec);
         },
         [&] { return memory->readFile(QStringLiteral("/remote.txt"), {}, CancellationToken::none()); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = c.open();
        session->startLineIndex({}).waitForFinished();
        ByteDocument* document = session->document();
        document->replace(1000, c.insert ? 0 : 2, "++", EditGroup::None);
        // Taken before the save, because the later comparison has to hold both for the written
        // file and for the document on its new original.
        const QByteArray expected = document->toArray();
        const QThread* owner = QThread::currentThread();
        std::atomic<int> changes{0};
        std::atomic<int> changesElsewhere{0};
        // Connected after the edit, so the edit itself is not counted. With no receiver object the
        // lambda runs on the emitting thread, which is how a change sent from the writer's thread
        // would be found out.
        QObject::connect(document, &ByteDocument::changed, [&] {
            ++changes;
            if (QThread::currentThread() != owner)
                ++changesElsewhere;
        });
        // These handles are compared by identity later: the same objects before endSave, and a new
        // source and index after it.
        const auto snapshot = document->snapshot();
        const auto source = document->source();
        const auto index = session->lineIndex();
        const std::optional<QString> copy = session->temporaryPath();

        // A save has a fixed order: beginSave on the owner thread collects the job, writeSave may
        // run on another thread and works from the job alone, endSave returns to the owner thread
        // and hands the result to the document, and removeLeftovers deletes what the job no longer
        // needs.
        const std::shared_ptr<FileDocumentSession::SaveJob> job = session->beginSave();
        std::exception_ptr failure;
        // An exception that left the thread's function would end the whole program, so it is
        // carried out by pointer. It may be read without a lock because join comes first.
        std::thread writer([&] {
            try {
                FileDocumentSession::writeSave(*job, {}, none_);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        writer.join();
        ASSERT_FALSE(failure);
        // The target already holds the new content, although the document still counts as modified
        // and has announced nothing.
        EXPECT_TRUE(c.written() == expected);
        EXPECT_EQ(document->snapshot(), snapshot);
        EXPECT_EQ(document->source(), source);
        EXPECT_EQ(session->lineIndex(), index);
        EXPECT_EQ(session->temporaryPath(), copy);
        EXPECT_TRUE(document->isModified());
        EXPECT_EQ(changes.load(), 0);

        session->endSave(*job);
        FileDocumentSession::removeLeftovers(*job);
        // Exactly one change event for the whole save, sent by endSave on the thread that called
        // it.
        EXPECT_EQ(changes.load(), 1);
        EXPECT_EQ(changesElsewhere.load(), 0);
        EXPECT_NE(document->source(), source);
        EXPECT_FALSE(document->isModified());
        EXPECT_TRUE(document->toArray() == expected);
        ASSERT_NE(session->lineIndex(), nullptr);
        EXPECT_NE(session->lineIndex(), index);
        // Only a downloaded document has a copy. Its save moves it to a new temporary copy, and
        // the old one must be gone once the leftovers are removed.
        if (copy) {
            EXPECT_NE(session->temporaryPath(), copy);
            EXPECT_FALSE(QFileInfo::exists(*copy));
        }
        session->dispose();
    }
    // After the four sessions are disposed, neither a copy nor one of the folders made for copies
    // may remain.
    EXPECT_TRUE(QDir(root_.filePath(QStringLiteral("tmp/QuillBarrow/documents")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST_F(FileDocumentSessionTest, ADownloadedDocumentClosedWhileItsCopyWasUploadedLeavesNoCopy) {
    auto memory = std::make_shared<MemoryFileSystem>();
    memory->addFile(QStringLiteral("/remote.txt"), "before");
    const QString copy = FileDocumentSession::createTemporaryPath(QStringLiteral("remote.txt"));
    writeAll(copy, "before");
    auto session = FileDocumentSession::openDownloaded(memory, QStringLiteral("/remote.txt"), copy, nullptr);
    session->document()->replace(0, 6, "after", EditGroup::None);
    const auto job = session->beginSave();
    // The upload is finished before the session is disposed, but its result has not been handed
    // over yet. This is the gap in which a window can be closed.
    std::thread([&] { FileDocumentSession::writeSave(*job, {}, none_); }).join();
    session->dispose();
    // Ending a job on a disposed session must be allowed and must not bring the session back. The
    // old copy and the one made for the save both have to disappear, while the uploaded "after"
    // stays.
    session->endSave(*job);
    FileDocumentSession::removeLeftovers(*job);
    EXPECT_EQ(memory->readFile(QStringLiteral("/remote.txt"), {}, none_), QByteArray("after"));
    EXPECT_TRUE(QDir(root_.filePath(QStringLiteral("tmp/QuillBarrow/documents")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());
    // A disposed session accepts the end of a save already begun, but not the start of a new one.
    EXPECT_THROW(session->beginSave(), ObjectDisposedException);
}

} // namespace
} // namespace qb::test
