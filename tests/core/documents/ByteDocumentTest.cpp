/*
 * Drives a ByteDocument through edits, undo, redo, rebases and source swaps, then compares its
 * bytes, its change records and its count of undo steps with expected values. A test builds its
 * own document over a source held in memory, scripted or on disk, and reads it back through a
 * snapshot or toArray(). The large table of edits runs through one loop that undoes and redoes
 * whatever the row left behind, so a row's own check has to leave the history as it found it. The
 * last tests cover failing reads and the threads on which loading is reported.
 */
#include "core/documents/ByteDocument.h"
#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"
#include "core/filesystems/FileSystemException.h"

#include "core/documents/ScriptedByteSource.h"
#include "core/documents/ToolRunner.h"
#include "support/PeerProcesses.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace qb {
namespace {

using test::eventually;
using test::patternBytes;
using test::ScriptedByteSource;
// Offsets and lengths counted in pages let the tests fill or straddle cache pages whatever the
// page size is.
constexpr qint64 Page = PageCache::PageSize;

// The document shares ownership of the source, so nothing has to outlive the returned pointer. The
// tests here all rely on the default of 8 pages.
std::unique_ptr<ByteDocument> documentOf(const QByteArray& bytes, int pages = 8) {
    return std::make_unique<ByteDocument>(std::make_shared<MemoryByteSource>(bytes), pages);
}

// Reads the whole current snapshot through the cache. The count is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value. After a short copy the failure is
// recorded, and the rest of the array keeps its zero fill.
QByteArray contentOf(const ByteDocument& document) {
    const auto snapshot = document.snapshot();
    QByteArray bytes(snapshot->length(), '\0');
    EXPECT_EQ(snapshot->copy(0, std::span<char>(bytes.data(), size_t(bytes.size())),
                             SnapshotReadMode::ThroughCache),
              bytes.size());
    return bytes;
}

// Undoes every step and returns how many there were.
int undoAll(ByteDocument& document) {
    int steps = 0;
    // undo() gives an empty optional once no step is left, which ends the loop. The document is
    // left at its oldest state, with the undone steps still available to redo().
    while (document.undo())
        ++steps;
    return steps;
}

// Records every changed event while it lives.
struct ChangeLog {
    // The lambda captures this and has no context object, so it runs directly in the thread that
    // emits. The destructor must disconnect it, or a later change would write into a vector that
    // is gone.
    explicit ChangeLog(ByteDocument& document)
        : connection(QObject::connect(&document, &ByteDocument::changed,
                                      [this](const DocumentChange& c) { changes.push_back(c); })) {}
    ~ChangeLog() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    std::vector<DocumentChange> changes;
};

// Inserts one character per call, each directly after the one before, as a keyboard would. With
// offset 4 and "abc" the insertions go to 4, 5 and 6. The text ends at its first zero byte, so a
// zero byte cannot be typed this way.
void type(ByteDocument& document, qint64 offset, const char* text) {
    for (qint64 i = 0; text[i]; ++i)
        document.replace(offset + i, 0, QByteArrayView(text + i, 1), EditGroup::Typing);
}

TEST(ByteDocumentTest, EditingEdgeCases) {
    // One row of the table. A check may be null, and a steps value of 0 marks a row that ends in a
    // rebase, whose initial content cannot be reached again.
    struct Case {
        const char* name;
        QByteArray initial;
        std::function<void(ByteDocument&)> edit;
        QByteArray expected; // after the edit
        int steps;           // undo steps the edit leaves
        // Checks of the row's own, after the edit; the undo of every step follows.
        std::function<void(ByteDocument&)> check;
    };
    const Case cases[] = {
        {"three typed bytes are one step and one piece in one chunk", "0123456789",
         [](ByteDocument& d) { type(d, 4, "abc"); }, "0123abc456789", 1,
         [](ByteDocument& d) {
             const auto& pieces = d.snapshot()->pieces();
             // Inserting at 4 splits the ten original bytes: four before, the three typed ones,
             // six after.
             ASSERT_EQ(pieces.size(), 3u);
             EXPECT_FALSE(pieces[1].isOriginal());
             EXPECT_EQ(pieces[1].length, 3);
             ChangeLog log(d);
             // A change reads as offset, removed length, inserted length. Undoing the insertion
             // removes 3 bytes at 4, and redoing it inserts 3 there. The pair also puts the
             // history back for the step count that follows in the loop.
             EXPECT_EQ(d.undo(), (DocumentChange{4, 3, 0}));
             EXPECT_EQ(d.redo(), (DocumentChange{4, 0, 3}));
             EXPECT_EQ(log.changes, (std::vector<DocumentChange>{{4, 3, 0}, {4, 0, 3}}));
         }},
        {"closing the group before the third byte gives two steps", "0123456789",
         [](ByteDocument& d) {
             type(d, 4, "ab");
             // The next byte is adjacent and of the same kind, so only closing the group keeps it
             // out of the first step.
             d.setGroupOpen(false);
             type(d, 6, "c");
         },
         "0123abc456789", 2,
         [](ByteDocument& d) {
             // Still one piece: the bytes lie side by side in the chunk.
             EXPECT_EQ(d.snapshot()->pieces().size(), 3u);
         }},
        {"three backspaces are one step and come back in order", "0123456789",
         [](ByteDocument& d) {
             // Removes '6', '5' and '4'. Each offset is one below the last, so the step has to
             // grow towards the front, and undoing it must give "456" and not the order of
             // deletion.
             for (qint64 at : {6, 5, 4})
                 d.replace(at, 1, {}, EditGroup::Deleting);
         },
         "0123789", 1, nullptr},
        {"three forward deletes are one step", "0123456789",
         [](ByteDocument& d) {
             // The offset stays at 4 because the following bytes move up: '4', '5' and '6' go in
             // turn.
             for (int i = 0; i < 3; ++i)
                 d.replace(4, 1, {}, EditGroup::Deleting);
         },
         "0123789", 1, nullptr},
        {"typing then a backspace are two steps", "0123456789",
         [](ByteDocument& d) {
             type(d, 4, "ab");
             // Offset 5 holds the typed 'b'. The Deleting group differs from the open Typing
             // group, so this starts a second step even though it touches bytes just typed.
             d.replace(5, 1, {}, EditGroup::Deleting);
         },
         "0123a456789", 2, nullptr},
        {"a 65-byte typed insertion gets its own array and still merges", "0123456789",
         [](ByteDocument& d) {
             // The 'x' goes into the chunk first, so that the long insertion at 3 has a chunk
             // piece before it. The 'z' then goes to 3 + 65 = 68, right after the long insertion.
             type(d, 2, "x");
             d.replace(3, 0, QByteArray(65, 'y'), EditGroup::Typing);
             type(d, 68, "z");
         },
         "01x" + QByteArray(65, 'y') + "z23456789", 1,
         [](ByteDocument& d) {
             const auto& pieces = d.snapshot()->pieces();
             // The pieces are "01", "x", the 65 bytes, "z" and the remaining original bytes. The
             // 'x' and the 'z' share a buffer but stay separate pieces, because the long insertion
             // lies between them in the document.
             ASSERT_EQ(pieces.size(), 5u);
             EXPECT_EQ(pieces[2].start, 0);
             EXPECT_EQ(pieces[2].length, 65);
             EXPECT_NE(pieces[2].buffer, pieces[1].buffer);
             EXPECT_EQ(pieces[3].buffer, pieces[1].buffer); // 'z' went on in the chunk
         }},
        {"overwriting continues a typing step", "0123456789",
         [](ByteDocument& d) {
             // Each call removes one byte and inserts one, so the next offset is again the end of
             // what was just written, and the three calls join.
             for (qint64 at = 2; at < 5; ++at)
                 d.replace(at, 1, "#", EditGroup::Typing);
         },
         "01###56789", 1, nullptr},
        {"a backspace inside typed bytes shrinks the typing step", "0123456789",
         [](ByteDocument& d) {
             type(d, 4, "abc");
             // Offset 6 holds 'c', the last typed byte. Passed as Typing, the removal joins the
             // open step, so a single undo takes out the remaining "ab".
             d.replace(6, 1, {}, EditGroup::Typing);
         },
         "0123ab456789", 1, nullptr},
        {"an edit after an undo empties the redo list", "0123456789",
         [](ByteDocument& d) {
             type(d, 0, "a");
             d.undo();
             // The undone 'a' could be redone up to this point. The new edit discards it, since
             // redoing it would apply to content it was not made for.
             d.replace(9, 1, "!", EditGroup::None);
         },
         "012345678!", 1, [](ByteDocument& d) { EXPECT_FALSE(d.redo()); }},
        {"after an undo the next edit starts a new step", "0123456789",
         [](ByteDocument& d) {
             type(d, 0, "ab");
             d.setGroupOpen(false);
             type(d, 2, "c");
             d.undo();
             // The 'd' lands right after "ab" but must not join that step. Undoing everything
             // therefore takes two steps, one for 'd' and one for "ab".
             type(d, 2, "d");
         },
         "abd0123456789", 2, nullptr},
        {"undoing back to the saved state clears modified", "0123456789",
         [](ByteDocument& d) {
             type(d, 0, "a");
             d.markSaved();
             // Without this the 'b' could join the step of the 'a', and one undo would then jump
             // past the saved state instead of landing on it.
             d.setGroupOpen(false);
             type(d, 1, "b");
             EXPECT_TRUE(d.isModified());
             d.undo();
             EXPECT_FALSE(d.isModified());
             d.redo();
             EXPECT_TRUE(d.isModified());
         },
         "ab0123456789", 2,
         [](ByteDocument& d) {
             // The saved state lies between the two steps. One undo reaches it, a second one
             // passes it and makes the document modified again, and two redos restore both steps
             // for the loop.
             d.undo();
             EXPECT_FALSE(d.isModified());
             EXPECT_EQ(d.state(), d.savedState());
             d.undo();
             EXPECT_TRUE(d.isModified());
             d.redo();
             d.redo();
         }},
        {"rebase raises the whole change and leaves nothing to undo", "0123456789",
         [](ByteDocument& d) {
             type(d, 0, "ab");
             // Created after the typing, so it records the rebase alone: the 12 bytes of
             // "ab0123456789" give way to 7.
             ChangeLog log(d);
             d.rebase(std::make_shared<MemoryByteSource>(QByteArray("rebased")));
             EXPECT_EQ(log.changes, (std::vector<DocumentChange>{{0, 12, 7}}));
             EXPECT_FALSE(d.isModified());
         },
         "rebased", 0,
         [](ByteDocument& d) {
             ChangeLog log(d);
             d.rebase(std::make_shared<MemoryByteSource>(QByteArray("REBASED")));
             // The old and new content are both 7 bytes long, and the change still covers the
             // whole document.
             EXPECT_EQ(log.changes, (std::vector<DocumentChange>{{0, 7, 7}})); // even when equal
             d.rebase(std::make_shared<MemoryByteSource>(QByteArray("rebased")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = documentOf(c.initial);
        c.edit(*document);
        EXPECT_EQ(contentOf(*document), c.expected);
        if (c.check)
            c.check(*document);
        // Taken after the row's check, because a check may change the document, and the redo at
        // the end must come back to exactly this content.
        const QByteArray before = contentOf(*document);
        // A rebase empties the history, so undoing nothing leaves the rebased bytes and not the
        // initial ones.
        const bool rebased = c.steps == 0;
        EXPECT_EQ(undoAll(*document), c.steps);
        if (!rebased) {
            EXPECT_EQ(contentOf(*document), c.initial);
        }
        // Redo brings every step back.
        while (document->redo()) {
        }
        EXPECT_EQ(contentOf(*document), before);
    }
}

TEST(ByteDocumentTest, ReplaceClampsItsRangeAndIgnoresEmptyEdits) {
    struct Case {
        qint64 offset;
        qint64 length;
        QByteArray bytes;
        DocumentChange change;
        QByteArray expected;
    };
    // The offset is clamped to 0..10 first, and the length is then cut to what remains from there.
    // Offset 20 becomes 10; offset -5 becomes 0 and keeps its length of 2; length 100 at 7 becomes
    // 3; length -4 becomes 0. The rows that end up removing and inserting nothing are the empty
    // edits.
    const Case cases[] = {
        {20, 0, "!", {10, 0, 1}, "0123456789!"}, {-5, 2, "!", {0, 2, 1}, "!23456789"},
        {7, 100, "", {7, 3, 0}, "0123456"},      {3, 0, "", {3, 0, 0}, "0123456789"},
        {10, 5, "", {10, 0, 0}, "0123456789"},   {-1, -4, "", {0, 0, 0}, "0123456789"},
    };
    for (const Case& c : cases) {
        auto document = documentOf("0123456789");
        ChangeLog log(*document);
        const qint64 state = document->state();
        EXPECT_EQ(document->replace(c.offset, c.length, c.bytes, EditGroup::None), c.change) << c.offset;
        EXPECT_EQ(contentOf(*document), c.expected) << c.offset;
        // An edit that is empty after clamping must leave no trace: no event, no new state and no
        // undo step. The undo is checked last because it changes the state itself.
        const bool empty = c.change.removedLength == 0 && c.change.insertedLength == 0;
        EXPECT_EQ(log.changes.size(), empty ? 0u : 1u) << c.offset;
        EXPECT_EQ(document->state() == state, empty) << c.offset;
        EXPECT_EQ(document->undo().has_value(), !empty) << c.offset;
    }
}

TEST(ByteDocumentTest, UndoAndRedoOnEmptyListsChangeNothing) {
    auto document = documentOf("abc");
    ChangeLog log(*document);
    const qint64 version = document->snapshot()->version();
    EXPECT_FALSE(document->undo());
    EXPECT_FALSE(document->redo());
    EXPECT_TRUE(log.changes.empty());
    // An undo or redo with nothing to do must not even publish a new snapshot.
    EXPECT_EQ(document->snapshot()->version(), version);
    EXPECT_FALSE(document->isModified());
}

TEST(ByteDocumentTest, VersionsAndStatesComeFromOneCounter) {
    auto document = documentOf("abc");
    std::set<qint64> seen{document->snapshot()->version()};
    EXPECT_EQ(document->state(), 0);
    // The insertion fails for a number seen before, so versions and states are checked against
    // each other as well as among themselves.
    const auto remember = [&](qint64 id) { EXPECT_TRUE(seen.insert(id).second) << id; };
    document->replace(1, 1, "x", EditGroup::None);
    remember(document->snapshot()->version());
    remember(document->state());
    document->undo();
    remember(document->snapshot()->version());
    // Undo publishes a snapshot with a fresh version but goes back to the earlier state number.
    // That is why the state is not passed to remember() here.
    EXPECT_EQ(document->state(), 0);
    document->redo();
    remember(document->snapshot()->version());
    document->rebase(std::make_shared<MemoryByteSource>(QByteArray("axc")));
    remember(document->snapshot()->version());
    remember(document->state());
    EXPECT_EQ(document->savedState(), document->state());
    // A rebase gives the document a new state, numbered above the version of the snapshot it
    // published.
    EXPECT_GT(document->state(), document->snapshot()->version());
}

TEST(ByteDocumentTest, SnapshotsKeepTheContentOfTheirTime) {
    const QByteArray initial = patternBytes(3 * Page);
    auto document = documentOf(initial);
    const auto before = document->snapshot();
    // Covers the last two bytes of the first page and the first two of the second.
    document->replace(Page - 2, 4, "edit", EditGroup::None);
    type(*document, 10, "typed");
    QByteArray old(before->length(), '\0');
    // The old snapshot is read only after both edits, so any change that reached it would show
    // here.
    EXPECT_EQ(before->copy(0, std::span<char>(old.data(), size_t(old.size())), SnapshotReadMode::Direct),
              initial.size());
    EXPECT_EQ(old, initial);
    QByteArray expected = initial;
    // Applied in the same order as the edits above. Inserting first would move the target of the
    // replacement by five bytes.
    expected.replace(Page - 2, 4, "edit");
    expected.insert(10, "typed");
    EXPECT_EQ(document->toArray(), expected);
}

TEST(ByteDocumentTest, ReplaceSourceKeepsPiecesHistoryAndStateWithoutAnEvent) {
    auto document = documentOf("0123456789");
    document->replace(2, 2, "ab", EditGroup::None);
    const auto before = document->snapshot();
    const qint64 state = document->state();
    ChangeLog log(*document);
    // Holds the same bytes as the first source, since the pieces are kept and go on pointing at
    // the same positions.
    auto replacement = std::make_shared<ScriptedByteSource>(QByteArray("0123456789"));
    document->replaceSource(replacement);

    EXPECT_TRUE(log.changes.empty());
    EXPECT_EQ(document->source(), replacement);
    EXPECT_EQ(document->snapshot()->pieces(), before->pieces());
    EXPECT_NE(document->snapshot()->version(), before->version());
    EXPECT_EQ(document->state(), state);
    EXPECT_EQ(document->toArray(), QByteArray("01ab456789"));
    EXPECT_FALSE(replacement->reads().empty()); // original bytes now come from it
    // The step made before the swap can still be undone, and the two original bytes it brings back
    // are read from the new source.
    EXPECT_EQ(document->undo(), (DocumentChange{2, 2, 2}));
    EXPECT_EQ(document->toArray(), QByteArray("0123456789"));
}

TEST(ByteDocumentTest, MissingSourcesAreRefused) {
    // Expects the action to throw ArgumentNullException for the parameter "source". An exception
    // of another type is not caught here and fails the test.
    const auto expectNull = [](const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "accepted a missing source";
        } catch (const ArgumentNullException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("source"));
        }
    };
    expectNull([] { ByteDocument document(nullptr, 8); });
    auto document = documentOf("abc");
    expectNull([&] { document->rebase(nullptr); });
    expectNull([&] { document->replaceSource(nullptr); });
    // The refused calls must leave the old source and its content in place.
    EXPECT_EQ(document->toArray(), QByteArray("abc"));
}

TEST(ByteDocumentTest, ToArrayRefusesHugeDocumentsAndShortenedFiles) {
    // The length alone decides, before anything is allocated or read.
    auto huge = std::make_shared<ScriptedByteSource>(QByteArray(), qint64(INT32_MAX) + 1);
    ByteDocument hugeDocument(huge, 8);
    EXPECT_THROW(hugeDocument.toArray(), OverflowException);
    EXPECT_TRUE(huge->reads().empty());
    auto fits = std::make_shared<ScriptedByteSource>(QByteArray(), qint64(INT32_MAX) + 1);
    ByteDocument shortened(fits, 8);
    // Removing one byte brings the length to exactly INT32_MAX, the largest that passes the length
    // check. The call then goes on to reading, where it fails for a different reason.
    shortened.replace(0, 1, {}, EditGroup::None);
    EXPECT_EQ(shortened.snapshot()->length(), qint64(INT32_MAX));
    EXPECT_THROW(shortened.toArray(), FileSystemException); // the source holds no bytes at all

    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("file.bin"));
    ASSERT_TRUE(test::peer::writeFile(path, patternBytes(50000)));
    ByteDocument document(std::make_shared<FileByteSource>(path), 8);
    document.replace(10, 0, "abc", EditGroup::None);
    // 50000 bytes in the file plus the 3 inserted ones.
    EXPECT_EQ(document.toArray().size(), 50003);
    QString error;
    // The file shrinks while the source has it open. The document still counts 50003 bytes, so
    // toArray() must fail instead of returning an array with a gap.
    ASSERT_TRUE(test::runTool(
        {QStringLiteral("truncate"), QStringLiteral("-s"), QStringLiteral("40000"), path}, &error))
        << error.toStdString();
    try {
        document.toArray();
        FAIL() << "returned a partly filled array";
    } catch (const FileSystemException& failure) {
        EXPECT_EQ(failure.kind(), FileSystemExceptionKind::IoError);
        EXPECT_EQ(failure.path(), path);
    }
}

TEST(ByteDocumentTest, DataLoadedArrivesFromThePoolThreadThatLoadedThePages) {
    // Atomic because the slot runs on the loading thread while the test thread reads them.
    std::atomic<int> loaded{0};
    std::atomic<bool> otherThread{false};
    auto document = documentOf(patternBytes(4 * Page));
    const auto self = std::this_thread::get_id();
    // Connected without a context object, so the slot runs in the emitting thread. The thread is
    // noted before the counter rises, so a test that sees the count also sees the right flag.
    QObject::connect(document.get(), &ByteDocument::dataLoaded, [&] {
        otherThread = std::this_thread::get_id() != self;
        ++loaded;
    });
    // Four pages loaded by one prefetch raise the signal once, not once per page.
    document->snapshot()->prefetch(0, 4 * Page, CancellationToken::none()).waitForFinished();
    EXPECT_TRUE(eventually([&] { return loaded.load() == 1; }));
    EXPECT_TRUE(otherThread.load());

    // A new source after a rebase is wired as well.
    document->rebase(std::make_shared<MemoryByteSource>(patternBytes(2 * Page, 2)));
    document->snapshot()->prefetch(0, 2 * Page, CancellationToken::none()).waitForFinished();
    EXPECT_TRUE(eventually([&] { return loaded.load() == 2; }));
}

TEST(ByteDocumentTest, ARunInFlightOutlivesItsDocumentWithoutTouchingIt) {
    auto source = std::make_shared<ScriptedByteSource>(patternBytes(2 * Page));
    // Holds each read, whatever its offset, so the run cannot finish before the document is
    // destroyed.
    source->holdReadsWhere([](qint64) { return true; });
    auto document = std::make_unique<ByteDocument>(source, 8);
    std::atomic<int> loaded{0};
    QObject::connect(document.get(), &ByteDocument::dataLoaded, [&] { ++loaded; });
    QFuture<void> run = document->snapshot()->prefetch(0, 2 * Page, CancellationToken::none());
    // The document may only go once a read is really under way; otherwise the run might not have
    // started.
    ASSERT_TRUE(source->waitUntilHeld(1));
    document.reset();
    // The test still owns the source, so this shows that the document disposes it explicitly and
    // does not merely drop its reference.
    EXPECT_TRUE(source->disposed());
    // Must come before the wait, which would otherwise never end.
    source->release();
    run.waitForFinished();
    EXPECT_EQ(loaded.load(), 0);
}

} // namespace
} // namespace qb
