/*
 * Runs TransferExecutor::execute mostly between in-memory file systems and checks the returned
 * counts and failures, what lies on both sides afterwards, and the lines of the transfer log. The
 * fixture holds a source with /s, a target with /t and one options object; a test fills the file
 * systems, adjusts the options, builds its items and runs them. An item carries the entry as it
 * was when built, so source files have to be added before it. Cases that need a file system to
 * refuse or report something derive from MemoryFileSystem and override one method.
 */
#include "core/transfers/TransferExecutor.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/minification/FileMinifierCatalog.h"
#include "core/minification/IFileMinifier.h"
#include "core/qbignore/IgnorePredicate.h"
#include "support/CountingRemoteFileSystem.h"
#include "support/MemoryFileSystem.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qb;
using qb::test::CountingRemoteFileSystem;
using qb::test::MemoryFileSystem;

namespace {

// Both times are fixed and in UTC, so comparisons give the same answer on any machine and in any
// time zone.
const QDateTime older = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
const QDateTime newer = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Builds an entry without touching a file system, for paths that are missing or that fail when
// used. The name is what follows the last slash: "/s/d/._a" gives "._a". Without a slash
// lastIndexOf returns -1, so mid(0) keeps the whole path. The modified time is left unset.
FileEntry entryOf(const QString& path, qint64 size, FileType type) {
    FileEntry entry;
    entry.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    entry.path = path;
    entry.size = size;
    entry.fileType = type;
    return entry;
}

// GoogleTest builds a new fixture for each test, so files and options changed in one test do not
// reach the next. Within a test they do persist from one run to the next, which several tests rely
// on.
class TransferExecutorTest : public ::testing::Test {
protected:
    // OverwriteAll is the starting strategy, so a test about something else is not affected by
    // conflicts. Tests about conflicts replace it before they run.
    void SetUp() override {
        log = std::make_shared<TransferLog>(dir.filePath(QStringLiteral("transfers.log")));
        options.log = log;
        options.strategy = CopyConflictStrategy::OverwriteAll;
        source->addDirectory(QStringLiteral("/s"));
        target->addDirectory(QStringLiteral("/t"));
    }
    // Takes size and times from the source through stat, so the path has to exist there already.
    // Use entryOf for one that does not.
    TransferItem item(const QString& path, const QString& destination) {
        return TransferItem{source->stat(path, token), destination};
    }
    // Reads options at the time of the call, so changes made between two runs take effect. It
    // passes no progress callback; tests that need one, or other file systems, call execute
    // directly.
    CopyExecutionResult run(const QList<TransferItem>& items,
                            TransferOperation operation = TransferOperation::Copy) {
        return TransferExecutor::execute(operation, source, items, target, options, {}, token);
    }
    // Returns the log without the first two space-separated fields of each line, so expected texts
    // can start at the level, such as "[error]". A log file that cannot be opened gives an empty
    // list, so a test expecting no lines also passes when the file was never created.
    QStringList logLines() {
        QFile file(log->path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        // The newline at the end of the file makes split yield a last empty piece, which the check
        // below drops.
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines.append(QString::fromUtf8(line).section(QLatin1Char(' '), 2));
        return lines;
    }
    QByteArray targetContent(const QString& path) { return target->readFile(path, {}, token); }

    // Declared first and therefore destroyed last: the log and the options that share it are
    // released before the directory holding the log file is removed.
    QTemporaryDir dir;
    std::shared_ptr<TransferLog> log;
    TransferOptions options;
    std::shared_ptr<MemoryFileSystem> source = std::make_shared<MemoryFileSystem>();
    std::shared_ptr<MemoryFileSystem> target = std::make_shared<MemoryFileSystem>();
    CancellationToken token;
};

} // namespace

// Each row sets one strategy against a pair of modification times and says whether the target's
// "old" gives way to "new".
TEST_F(TransferExecutorTest, ConflictStrategies) {
    struct Case {
        CopyConflictStrategy strategy;
        std::optional<QDateTime> sourceTime;
        std::optional<QDateTime> targetTime;
        bool overwritten;
    };
    // OverwriteOlder overwrites only when both times are known and the source is strictly later:
    // equal times skip, and so does a missing time on either side. The row with addSecs(1) and
    // offset -7200 shows a clock reading almost two hours earlier than the target's, yet is one
    // second later as an instant, so it overwrites.
    const Case cases[] = {
        {CopyConflictStrategy::OverwriteAll, older, newer, true},
        {CopyConflictStrategy::SkipDuplicates, newer, older, false},
        {CopyConflictStrategy::OverwriteOlder, newer, older, true},
        {CopyConflictStrategy::OverwriteOlder, older, newer, false},
        {CopyConflictStrategy::OverwriteOlder, newer, newer, false},
        {CopyConflictStrategy::OverwriteOlder, newer, std::nullopt, false},
        {CopyConflictStrategy::OverwriteOlder, std::nullopt, older, false},
        // The same instant written with another offset is not newer.
        {CopyConflictStrategy::OverwriteOlder, newer.toOffsetFromUtc(3600), newer, false},
        {CopyConflictStrategy::OverwriteOlder, newer.addSecs(1).toOffsetFromUtc(-7200), newer, true},
        {CopyConflictStrategy::Ask, newer, older, false}, // no resolver: skip
    };
    for (const Case& c : cases) {
        // Both files are set again in every round, because an overwriting round leaves "new" in
        // the target and the next one could not tell a skip from a copy.
        source->addFile(QStringLiteral("/s/f"), "new", c.sourceTime);
        target->addFile(QStringLiteral("/t/f"), "old", c.targetTime);
        options.strategy = c.strategy;
        const CopyExecutionResult result = run({item(QStringLiteral("/s/f"), QStringLiteral("/t/f"))});
        EXPECT_EQ(targetContent(QStringLiteral("/t/f")),
                  c.overwritten ? QByteArray("new") : QByteArray("old"))
            << int(c.strategy);
        EXPECT_EQ(result.copiedFiles, c.overwritten ? 1 : 0);
        // A conflict that is not overwritten counts as skipped, so each round adds one to exactly
        // one of the two counters.
        EXPECT_EQ(result.skippedConflicts, c.overwritten ? 0 : 1);
    }

    // Cancel ends the run at its first file, conflict or not.
    options.strategy = CopyConflictStrategy::Cancel;
    source->addFile(QStringLiteral("/s/fresh"), "x");
    EXPECT_THROW(run({item(QStringLiteral("/s/fresh"), QStringLiteral("/t/fresh"))}), OperationCanceled);
    EXPECT_FALSE(target->exists(QStringLiteral("/t/fresh"), token));
}

// Covers the resolver within a single run, the special answers Ask and Cancel, and then the
// remembering wrapper on its own.
TEST_F(TransferExecutorTest, ResolverIsAskedOnceAndItsAnswerRemembered) {
    for (const char* name : {"a", "b", "c"}) {
        source->addFile(QStringLiteral("/s/") + QLatin1String(name), "new");
        target->addFile(QStringLiteral("/t/") + QLatin1String(name), "old");
    }
    // This file has no counterpart in the target, so it is copied without a question even though
    // its item stands between conflicting ones.
    source->addFile(QStringLiteral("/s/d"), "new");
    QList<CopyConflict> asked;
    options.strategy = CopyConflictStrategy::Ask;
    options.conflictResolver =
        makeConflictResolver([&](const CopyConflict& conflict, const CancellationToken&) {
            asked.append(conflict);
            return CopyConflictStrategy::SkipDuplicates;
        });
    const CopyExecutionResult result = run({item(QStringLiteral("/s/a"), QStringLiteral("/t/a")),
                                            item(QStringLiteral("/s/d"), QStringLiteral("/t/d")),
                                            item(QStringLiteral("/s/b"), QStringLiteral("/t/b")),
                                            item(QStringLiteral("/s/c"), QStringLiteral("/t/c"))});
    // Only the first conflict, a, reaches the resolver. Its SkipDuplicates then settles b and c,
    // which gives three skips and one copy, d.
    EXPECT_EQ(asked, QList<CopyConflict>{(CopyConflict{QStringLiteral("/s/a"), QStringLiteral("/t/a")})});
    EXPECT_EQ(result.skippedConflicts, 3);
    EXPECT_EQ(result.copiedFiles, 1);

    // An answer of Ask overwrites; Cancel is not remembered, and ends the run.
    int calls = 0;
    // The second call would cancel, so two copied files prove that the first answer was also
    // applied to b without asking again.
    options.conflictResolver = makeConflictResolver([&](const CopyConflict&, const CancellationToken&) {
        return ++calls == 1 ? CopyConflictStrategy::Ask : CopyConflictStrategy::Cancel;
    });
    EXPECT_EQ(run({item(QStringLiteral("/s/a"), QStringLiteral("/t/a")),
                   item(QStringLiteral("/s/b"), QStringLiteral("/t/b"))})
                  .copiedFiles,
              2);
    // Sets the counter so that the next call gives 2 and answers Cancel. The target's c is still
    // "old" because the first run skipped it and this one stops before writing.
    calls = 1;
    EXPECT_THROW(run({item(QStringLiteral("/s/c"), QStringLiteral("/t/c"))}), OperationCanceled);
    EXPECT_EQ(targetContent(QStringLiteral("/t/c")), QByteArray("old"));

    // Odd calls answer Cancel and even ones OverwriteAll. Call 1 gives Cancel, which is passed on
    // but not stored; call 2 gives OverwriteAll, which is stored; the third question is answered
    // from memory, so the counter stays at 2.
    const ConflictResolver remembering = TransferExecutor::rememberFirstAnswer(
        makeConflictResolver([&](const CopyConflict&, const CancellationToken&) {
            return ++calls % 2 ? CopyConflictStrategy::Cancel : CopyConflictStrategy::OverwriteAll;
        }));
    // The lambda captured the counter by reference, so this reset applies to it and makes the
    // final count independent of the runs above.
    calls = 0;
    EXPECT_EQ((*remembering)({}, token), CopyConflictStrategy::Cancel);
    EXPECT_EQ((*remembering)({}, token), CopyConflictStrategy::OverwriteAll);
    EXPECT_EQ((*remembering)({}, token), CopyConflictStrategy::OverwriteAll);
    EXPECT_EQ(calls, 2);
}

// An item refused before its transfer begins shows up in failedFiles but not in the log, and the
// items after it still run.
TEST_F(TransferExecutorTest, ItemChecksFailTheItemWithoutLoggingAndTheRunGoesOn) {
    source->addFile(QStringLiteral("/s/a"), "a");
    source->addFile(QStringLiteral("/s/b"), "b");
    target->addFile(QStringLiteral("/t/file"), "x");
    options.ensureDestinationParents = true;
    // The first item would need /t/file as its parent, which is a file, so it fails. The second
    // needs /t/new, which does not exist and is created because ensureDestinationParents is on.
    const CopyExecutionResult result = run({item(QStringLiteral("/s/a"), QStringLiteral("/t/file/a")),
                                            item(QStringLiteral("/s/b"), QStringLiteral("/t/new/b"))});
    ASSERT_EQ(result.failedFiles.size(), 1);
    EXPECT_EQ(result.failedFiles[0], (FailedTransfer{QStringLiteral("/s/a"), QStringLiteral("/t/file/a"),
                                                     QStringLiteral("Not a directory: /t/file")}));
    EXPECT_EQ(targetContent(QStringLiteral("/t/new/b")), QByteArray("b"));
    EXPECT_TRUE(logLines().isEmpty());

    // Same location, on one file system.
    const auto sameFs = std::static_pointer_cast<IFileSystem>(source);
    // Source and target are the same object here, so equal paths mean the file would be copied
    // onto itself. The item is refused and changed stays false.
    const CopyExecutionResult self = TransferExecutor::execute(
        TransferOperation::Copy, source, {item(QStringLiteral("/s/a"), QStringLiteral("/s/a"))}, sameFs,
        options, {}, token);
    ASSERT_EQ(self.failedFiles.size(), 1);
    EXPECT_FALSE(self.changed);
    EXPECT_TRUE(logLines().isEmpty());
}

// The parent directory is made before the ignore rule drops the item. It is not counted either, so
// the result still equals the empty one although /t/p now exists.
TEST_F(TransferExecutorTest, IgnoredItemIsNotTransferredButItsParentIsCreated) {
    source->addFile(QStringLiteral("/s/skip.tmp"), "x");
    options.ensureDestinationParents = true;
    options.ignore =
        IgnorePredicate::build(QStringLiteral("/s"), {QStringLiteral("*.tmp")}, QLatin1Char('/'));
    const CopyExecutionResult result =
        run({item(QStringLiteral("/s/skip.tmp"), QStringLiteral("/t/p/skip.tmp"))});
    EXPECT_EQ(result, CopyExecutionResult::empty());
    EXPECT_TRUE(target->isDirectory(QStringLiteral("/t/p"), token));
    EXPECT_FALSE(target->exists(QStringLiteral("/t/p/skip.tmp"), token));

    EXPECT_EQ(run({}), CopyExecutionResult::empty());
    // A token cancelled before the start throws even though the only item matches the ignore rule
    // and would not have been transferred.
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(TransferExecutor::execute(TransferOperation::Copy, source,
                                           {item(QStringLiteral("/s/skip.tmp"), QStringLiteral("/t/x"))},
                                           target, options, {}, cancelled.token()),
                 OperationCanceled);
    // The null source is rejected although the item list is empty, so the argument check does not
    // depend on there being work.
    EXPECT_THROW(TransferExecutor::execute(TransferOperation::Copy, nullptr, {}, target, options, {}, token),
                 ArgumentNullException);
}

// One source tree holds four cases: a file to merge into an existing directory, a directory with
// nothing but ignored content, a truly empty directory, and one whose target name is taken by a
// file.
TEST_F(TransferExecutorTest, DirectoriesMergeSkipEmptyIgnoredOnesAndFailOnFiles) {
    source->addDirectory(QStringLiteral("/s/d"));
    source->addFile(QStringLiteral("/s/d/keep.c"), "k");
    source->addDirectory(QStringLiteral("/s/d/only-ignored"));
    source->addFile(QStringLiteral("/s/d/only-ignored/x.tmp"), "x");
    source->addDirectory(QStringLiteral("/s/d/empty"));
    source->addDirectory(QStringLiteral("/s/d/blocked"));
    source->addFile(QStringLiteral("/s/d/blocked/inner"), "i");
    target->addDirectory(QStringLiteral("/t/d"));
    target->addFile(QStringLiteral("/t/d/blocked"), "file in the way");
    options.ignore =
        IgnorePredicate::build(QStringLiteral("/s"), {QStringLiteral("*.tmp")}, QLatin1Char('/'));

    const CopyExecutionResult result = run({item(QStringLiteral("/s/d"), QStringLiteral("/t/d"))});
    EXPECT_EQ(targetContent(QStringLiteral("/t/d/keep.c")), QByteArray("k"));
    // A directory whose whole content is ignored is not created, while one that was empty from the
    // start is.
    EXPECT_FALSE(target->exists(QStringLiteral("/t/d/only-ignored"), token));
    EXPECT_TRUE(target->isDirectory(QStringLiteral("/t/d/empty"), token));
    EXPECT_FALSE(target->exists(QStringLiteral("/t/d/blocked/inner"), token));
    EXPECT_EQ(result.copiedFiles, 1);
    // Only /t/d/empty counts: /t/d existed already and was merged into, and /t/d/blocked could not
    // be made.
    EXPECT_EQ(result.createdDirectories, 1);
    // The blocked directory gives one failure for itself and none for the file inside it, which is
    // not attempted.
    ASSERT_EQ(result.failedFiles.size(), 1);
    EXPECT_EQ(result.failedFiles[0].error, QStringLiteral("/t/d/blocked"));
    EXPECT_EQ(logLines(),
              QStringList{QStringLiteral("[error] failed /s/d/blocked -> /t/d/blocked: /t/d/blocked")});
}

// If the error from the directory were taken for an empty listing, the run would create an empty
// /t/locked and, on a move, could lose track of what was left behind.
TEST_F(TransferExecutorTest, UnreadableSourceDirectoryIsAFailureNotAnEmptyCopy) {
    source->addDirectory(QStringLiteral("/s/locked"));
    source->addFile(QStringLiteral("/s/locked/secret"), "s");
    source->failOn(QStringLiteral("/s/locked"), [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/s/locked"),
                                  QStringLiteral("Permission denied: /s/locked"));
    });
    // Built by hand, so the test itself makes no call on the path that is set to throw.
    const FileEntry entry = entryOf(QStringLiteral("/s/locked"), 0, FileType::Directory);
    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Copy, source, {TransferItem{entry, QStringLiteral("/t/locked")}}, target, options,
        {}, token);
    ASSERT_EQ(result.failedFiles.size(), 1);
    EXPECT_EQ(result.failedFiles[0].error, QStringLiteral("Permission denied: /s/locked"));
    EXPECT_FALSE(target->exists(QStringLiteral("/t/locked"), token));
}

// Existing target files are looked up in directory listings, not by one stat per file, which would
// cost a round trip each on a remote server.
TEST_F(TransferExecutorTest, RemoteDestinationIsListedOncePerDirectoryPerItem) {
    auto remote = std::make_shared<CountingRemoteFileSystem>();
    remote->memory.addDirectory(QStringLiteral("/r"));
    remote->memory.addDirectory(QStringLiteral("/r/d"));
    remote->memory.addFile(QStringLiteral("/r/d/f0"), "old");
    source->addDirectory(QStringLiteral("/s/d"));
    for (int i = 0; i < 20; ++i)
        source->addFile(QStringLiteral("/s/d/f%1").arg(i), "new");
    options.strategy = CopyConflictStrategy::Ask;
    // The same directory is sent twice, so the second item meets what the first one wrote and
    // shows whether listings are renewed between items.
    QList<TransferItem> items{item(QStringLiteral("/s/d"), QStringLiteral("/r/d")),
                              item(QStringLiteral("/s/d"), QStringLiteral("/r/d"))};
    const CopyExecutionResult result =
        TransferExecutor::execute(TransferOperation::Copy, source, items, remote, options, {}, token);
    // The first item skips f0 and copies the other 19. The second finds all 20 present and skips
    // them, so 1 + 20 gives 21 skips.
    EXPECT_EQ(result.copiedFiles, 19);
    EXPECT_EQ(result.skippedConflicts, 21);
    // Two listings per directory are one for each item. A listing kept across items would give 1,
    // and one lookup per file would give far more.
    EXPECT_EQ(remote->listings.value(QStringLiteral("/r")), 2);
    EXPECT_EQ(remote->listings.value(QStringLiteral("/r/d")), 2);
    EXPECT_EQ(remote->stats, 0);
}

TEST_F(TransferExecutorTest, ProgressAndModifiedTimes) {
    source->addFile(QStringLiteral("/s/f"), "content", older);
    options.preserveModifiedTime = true;
    QList<TransferProgress> reports;
    // Sends one fixed report from readFile, so the test can see how the executor passes byte
    // progress on. MemoryFileSystem does the actual reading.
    struct ReportingFs : MemoryFileSystem {
        QByteArray readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                            const CancellationToken& token) override {
            report(progress, BytesProgress{3, 7});
            return MemoryFileSystem::readFile(path, progress, token);
        }
    };
    auto reporting = std::make_shared<ReportingFs>();
    reporting->addFile(QStringLiteral("/f"), "content", older);
    TransferExecutor::execute(
        TransferOperation::Copy, reporting,
        {TransferItem{reporting->stat(QStringLiteral("/f"), token), QStringLiteral("/t/f")}}, target, options,
        [&](const TransferProgress& p) { reports.append(p); }, token);
    // The executor adds the source path to the bytes it was given. Exactly one report is expected,
    // so it adds none of its own.
    EXPECT_EQ(reports, QList<TransferProgress>{(TransferProgress{QStringLiteral("/f"), 3, 7})});
    EXPECT_EQ(target->stat(QStringLiteral("/t/f"), token).modified, older);

    // Moved by copy and delete: no time copied.
    auto other = std::make_shared<MemoryFileSystem>();
    other->addDirectory(QStringLiteral("/o"));
    // The two file systems are different objects, so this move cannot be a rename.
    // preserveModifiedTime is still on, yet the target entry has no time.
    TransferExecutor::execute(TransferOperation::Move, source,
                              {item(QStringLiteral("/s/f"), QStringLiteral("/o/f"))}, other, options, {},
                              token);
    EXPECT_FALSE(source->exists(QStringLiteral("/s/f"), token));
    EXPECT_FALSE(other->stat(QStringLiteral("/o/f"), token).modified.has_value());
}

namespace {

// A minifier with three outcomes chosen by the content: "boom" throws, "no" is refused with a
// reason, and the rest is trimmed and put in upper case. Its name appears in the warning logged
// when it throws.
class UpperCaseMinifier : public IFileMinifier {
public:
    QString name() const override { return QStringLiteral("PHP"); }
    QStringList extensions() const override { return {QStringLiteral(".php")}; }
    MinifyResult minify(const QByteArray& content) const override {
        if (content.contains("boom"))
            throw InvalidDataException(QStringLiteral("syntax error"));
        if (content.contains("no"))
            return MinifyResult::refused(QStringLiteral("not worth it"));
        return MinifyResult::minified(content.trimmed().toUpper());
    }
};

} // namespace

// Whatever the minifier does, the file arrives: an error, a refusal or an excessive size leads to
// a copy of the original bytes and a warning, not to a failure.
TEST_F(TransferExecutorTest, MinificationWritesMinifiedCopiesAndNeverFailsAFile) {
    auto catalog = std::make_shared<FileMinifierCatalog>(
        QList<std::shared_ptr<const IFileMinifier>>{std::make_shared<UpperCaseMinifier>()});
    options.minifiers = catalog;
    source->addFile(QStringLiteral("/s/a.php"), "  abc  ");
    source->addFile(QStringLiteral("/s/b.php"), "boom");
    source->addFile(QStringLiteral("/s/c.php"), "no");
    source->addFile(QStringLiteral("/s/d.txt"), "  abc  ");
    // Only the size in the entry is raised; the content is still the two bytes "no". The limit is
    // thus tested on the entry's size without making a huge file, and before the minifier is
    // asked, since the warning names the size and not the refusal.
    FileEntry big = source->stat(QStringLiteral("/s/c.php"), token);
    big.size = TransferExecutor::minificationLimit + 1;
    const CopyExecutionResult result = run({item(QStringLiteral("/s/a.php"), QStringLiteral("/t/a.php")),
                                            item(QStringLiteral("/s/b.php"), QStringLiteral("/t/b.php")),
                                            item(QStringLiteral("/s/c.php"), QStringLiteral("/t/c.php")),
                                            item(QStringLiteral("/s/d.txt"), QStringLiteral("/t/d.txt")),
                                            TransferItem{big, QStringLiteral("/t/big.php")}});
    EXPECT_EQ(targetContent(QStringLiteral("/t/a.php")), QByteArray("ABC"));
    EXPECT_EQ(targetContent(QStringLiteral("/t/b.php")), QByteArray("boom"));
    EXPECT_EQ(targetContent(QStringLiteral("/t/d.txt")), QByteArray("  abc  "));
    EXPECT_EQ(targetContent(QStringLiteral("/t/big.php")), QByteArray("no"));
    EXPECT_EQ(result.copiedFiles, 5);
    EXPECT_TRUE(result.failedFiles.isEmpty());
    // One file was minified, from the 7 bytes of "  abc  " to the 3 of "ABC", and three .php files
    // were kept as they were. d.txt has no minifier for its extension, so it is neither counted
    // nor logged.
    EXPECT_EQ(result.minification, (MinificationTotals{1, 7, 3, 3}));
    EXPECT_EQ(
        logLines(),
        (QStringList{
            QStringLiteral("[warning] not minified /s/b.php -> /t/b.php: PHP minifier failed: syntax error"),
            QStringLiteral("[warning] not minified /s/c.php -> /t/c.php: not worth it"),
            QStringLiteral(
                "[warning] not minified /s/c.php -> /t/big.php: file larger than 33554432 bytes")}));
}

// With one object on both sides a directory moves as a whole, and the result counts it as one
// created directory.
TEST_F(TransferExecutorTest, MoveOnOneFileSystemInstanceRenames) {
    source->addDirectory(QStringLiteral("/s/d"));
    source->addFile(QStringLiteral("/s/d/f"), "f");
    source->addDirectory(QStringLiteral("/s/to"));
    const auto sameFs = std::static_pointer_cast<IFileSystem>(source);
    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Move, source, {item(QStringLiteral("/s/d"), QStringLiteral("/s/to/d"))}, sameFs,
        options, {}, token);
    EXPECT_EQ(result.createdDirectories, 1);
    EXPECT_TRUE(result.changed);
    EXPECT_FALSE(source->exists(QStringLiteral("/s/d"), token));
    EXPECT_TRUE(source->exists(QStringLiteral("/s/to/d"), token));
}

// A move removes only what it transferred. The ignored file and the skipped duplicate both stay,
// so their directory has to stay as well.
TEST_F(TransferExecutorTest, MoveWithRulesLeavesIgnoredEntriesAndTheirDirectory) {
    source->addDirectory(QStringLiteral("/s/d"));
    source->addFile(QStringLiteral("/s/d/keep"), "k");
    source->addFile(QStringLiteral("/s/d/drop.tmp"), "x");
    source->addFile(QStringLiteral("/s/d/dup"), "new");
    target->addDirectory(QStringLiteral("/t/d"));
    target->addFile(QStringLiteral("/t/d/dup"), "old");
    options.strategy = CopyConflictStrategy::SkipDuplicates;
    options.ignore =
        IgnorePredicate::build(QStringLiteral("/s"), {QStringLiteral("*.tmp")}, QLatin1Char('/'));
    const CopyExecutionResult result =
        run({item(QStringLiteral("/s/d"), QStringLiteral("/t/d"))}, TransferOperation::Move);
    EXPECT_EQ(result.copiedFiles, 1);
    EXPECT_EQ(result.skippedConflicts, 1);
    EXPECT_TRUE(result.failedFiles.isEmpty());
    EXPECT_FALSE(source->exists(QStringLiteral("/s/d/keep"), token));
    EXPECT_TRUE(source->exists(QStringLiteral("/s/d/drop.tmp"), token));
    EXPECT_TRUE(source->exists(QStringLiteral("/s/d/dup"), token));
    EXPECT_EQ(targetContent(QStringLiteral("/t/d/dup")), QByteArray("old"));
}

// The content is written before the source is deleted, so a refused deletion leaves the file in
// both places. That counts as a change and as a failure, but not as a copied file.
TEST_F(TransferExecutorTest, MoveWhoseSourceCannotBeDeletedCountsChangedAndFailed) {
    struct StickyFs : MemoryFileSystem {
        void deletePath(const QString& path, const CancellationToken&) override {
            throw FileSystemException(FileSystemExceptionKind::AccessDenied, path, QStringLiteral("denied"));
        }
    };
    auto sticky = std::make_shared<StickyFs>();
    sticky->addFile(QStringLiteral("/f"), "f");
    sticky->addFile(QStringLiteral("/._gone"), "g");
    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Move, sticky,
        {TransferItem{sticky->stat(QStringLiteral("/f"), token), QStringLiteral("/t/f")}}, target, options,
        {}, token);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.copiedFiles, 0);
    ASSERT_EQ(result.failedFiles.size(), 1);
    EXPECT_EQ(result.failedFiles[0].error, Loc::tr(QStringLiteral("error.move_source_not_removed"),
                                                   {{QStringLiteral("error"), QStringLiteral("denied")}}));
    EXPECT_EQ(targetContent(QStringLiteral("/t/f")), QByteArray("f"));
}

// Neither entry's path was added to the source, as if both files had vanished after being listed.
// The one with the "._" prefix, which macOS uses for metadata companions, is passed over quietly;
// the ordinary one is reported.
TEST_F(TransferExecutorTest, VanishedMetadataCompanionIsNoFailure) {
    source->addDirectory(QStringLiteral("/s/d"));
    source->addFile(QStringLiteral("/s/d/a"), "a");
    const FileEntry companion = entryOf(QStringLiteral("/s/d/._a"), 4, FileType::File);
    const FileEntry ordinary = entryOf(QStringLiteral("/s/d/b"), 4, FileType::File);
    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Move, source,
        {TransferItem{companion, QStringLiteral("/t/._a")}, TransferItem{ordinary, QStringLiteral("/t/b")}},
        target, options, {}, token);
    ASSERT_EQ(result.failedFiles.size(), 1);
    EXPECT_EQ(result.failedFiles[0].sourcePath, QStringLiteral("/s/d/b"));
}

// The time is set after the content is written, so a refusal at that point costs only the time:
// the file still counts as copied and the log gets a warning.
TEST_F(TransferExecutorTest, ModifiedTimeThatCannotBeSetIsAWarningAndTheCopyStays) {
    struct NoTimesFs : MemoryFileSystem {
        void setModifiedTime(const QString& path, const QDateTime&, const CancellationToken&) override {
            throw FileSystemException(FileSystemExceptionKind::AccessDenied, path,
                                      QStringLiteral("times refused"));
        }
    };
    auto noTimes = std::make_shared<NoTimesFs>();
    noTimes->addDirectory(QStringLiteral("/t"));
    source->addFile(QStringLiteral("/s/f"), "content", older);
    options.preserveModifiedTime = true;
    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Copy, source, {item(QStringLiteral("/s/f"), QStringLiteral("/t/f"))}, noTimes,
        options, {}, token);
    EXPECT_EQ(result.copiedFiles, 1);
    EXPECT_TRUE(result.failedFiles.isEmpty());
    EXPECT_EQ(noTimes->readFile(QStringLiteral("/t/f"), {}, token), QByteArray("content"));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral(
                              "[warning] modification time not copied /s/f -> /t/f: times refused")});
}

// Sources are removed per item, and only once the whole item has succeeded. One unreadable file
// deep in /s/d therefore keeps everything in it, while /s/e, a separate item of the same run, is
// moved.
TEST_F(TransferExecutorTest, MovedItemWithAFailureStaysWholeInTheSource) {
    source->addDirectory(QStringLiteral("/s/d"));
    source->addFile(QStringLiteral("/s/d/a"), "a");
    source->addDirectory(QStringLiteral("/s/d/sub"));
    source->addFile(QStringLiteral("/s/d/sub/b"), "b");
    source->addDirectory(QStringLiteral("/s/e"));
    source->addFile(QStringLiteral("/s/e/c"), "c");
    source->failOn(QStringLiteral("/s/d/sub/b"), [] {
        throw FileSystemException(FileSystemExceptionKind::IoError, QStringLiteral("/s/d/sub/b"),
                                  QStringLiteral("read error"));
    });
    const CopyExecutionResult result = run({item(QStringLiteral("/s/d"), QStringLiteral("/t/d")),
                                            item(QStringLiteral("/s/e"), QStringLiteral("/t/e"))},
                                           TransferOperation::Move);
    // The failure, then what was copied of its item, which is now in both places.
    ASSERT_EQ(result.failedFiles.size(), 2);
    EXPECT_EQ(result.failedFiles[0],
              (FailedTransfer{QStringLiteral("/s/d/sub/b"), QStringLiteral("/t/d/sub/b"),
                              QStringLiteral("read error")}));
    // This file was copied without error but is listed as failed too, so the user learns that its
    // source was kept.
    EXPECT_EQ(result.failedFiles[1], (FailedTransfer{QStringLiteral("/s/d/a"), QStringLiteral("/t/d/a"),
                                                     Loc::tr(QStringLiteral("error.move_source_kept"))}));
    // The failed item: nothing removed, the copy made so far kept.
    EXPECT_TRUE(source->exists(QStringLiteral("/s/d/a"), token));
    EXPECT_TRUE(source->exists(QStringLiteral("/s/d/sub"), token));
    EXPECT_EQ(targetContent(QStringLiteral("/t/d/a")), QByteArray("a"));
    // The other item moved whole.
    EXPECT_FALSE(source->exists(QStringLiteral("/s/e"), token));
    EXPECT_EQ(targetContent(QStringLiteral("/t/e/c")), QByteArray("c"));
    // Here a counts as copied although it is also listed among the failures, so the two numbers
    // may overlap.
    EXPECT_EQ(result.copiedFiles, 2) << "a and c reached the target";
}
