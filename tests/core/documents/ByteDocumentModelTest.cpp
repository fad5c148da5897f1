// Random edits of a 16 MiB file checked step by step against a plain byte array that
// applies the same edits and keeps its own undo history at the byte level.
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"

#include "core/documents/ScriptedByteSource.h"
#include "support/PeerProcesses.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <random>

namespace qb {
namespace {

// Lengths below are drawn in pages so that edits and reads cross page borders.
constexpr qint64 Page = PageCache::PageSize;

// The expected content and history. Its undo steps hold bytes; the merge rules are
// those of the document, stated on offsets and lengths.
class ModelDocument {
public:
    // One undo step: at offset, the removed bytes gave way to insertedLength new ones. The numbers
    // before and after name the document states on either side, which undo and redo put back.
    struct Step {
        qint64 offset = 0;
        QByteArray removed;
        qint64 insertedLength = 0;
        QByteArray inserted; // taken when the step is undone, for redo
        EditGroup group = EditGroup::None;
        qint64 before = 0;
        qint64 after = 0;
    };

    explicit ModelDocument(QByteArray bytes) : bytes_(std::move(bytes)) {}

    const QByteArray& bytes() const { return bytes_; }
    // Compares state numbers, not bytes: undoing back to the saved state clears the flag, but
    // deleting a typed byte with another edit does not.
    bool isModified() const { return state_ != saved_; }
    bool groupOpen() const { return groupOpen_; }
    void setGroupOpen(bool open) { groupOpen_ = open; }
    void markSaved() { saved_ = state_; }
    const std::vector<Step>& undoSteps() const { return undo_; }

    DocumentChange replace(qint64 offset, qint64 length, const QByteArray& inserted, EditGroup group) {
        const qint64 total = bytes_.size();
        // A position outside is moved to the nearest end and the length is cut to what follows.
        // With 10 bytes, offset 12 and length 5 become 10 and 0; offset -3 becomes 0 and keeps the
        // length 5.
        const qint64 a = std::clamp<qint64>(offset, 0, total);
        const qint64 r = std::clamp<qint64>(length, 0, total - a);
        const qint64 n = inserted.size();
        // An edit that changes nothing leaves the history, the redo steps, the state and the open
        // group as they are.
        if (r == 0 && n == 0)
            return {a, 0, 0};
        const QByteArray removed = bytes_.mid(a, r);
        bytes_.replace(a, r, inserted);
        const qint64 before = state_;
        // The counter only grows, so a state number is not used twice. Saved at 2, undone to 1 and
        // edited again, the document gets 3 and counts as modified; reusing 2 would make it look
        // saved.
        state_ = ++counter_;
        redo_.clear();
        if (group != EditGroup::None && groupOpen_ && !undo_.empty() && undo_.back().group == group) {
            Step& top = undo_.back();
            const qint64 f = top.offset;
            const qint64 m = top.insertedLength;
            // The edit lies inside what the step inserted, so no older bytes are lost and only the
            // length changes. With f = 10 and m = 5, replacing 2 bytes at 12 by 1 leaves an
            // insertion of 4.
            if (f <= a && a + r <= f + m) {
                top.insertedLength = m - r + n;
                top.after = state_;
                return {a, r, n};
            }
            // The edit starts right after the insertion and removes older bytes behind it, which
            // join the end of the step's removed bytes. With f = 10 and m = 5, replacing 3 bytes
            // at 15 by 2 makes the insertion 7 long.
            if (a == f + m) {
                top.removed += removed;
                top.insertedLength = m + n;
                top.after = state_;
                return {a, r, n};
            }
            // Deleting backwards: a pure deletion that ends where the last one began. Its bytes go
            // in front, and the step's start moves back, from 10 to 9 for a single byte.
            if (m == 0 && n == 0 && a + r == f) {
                top.offset = a;
                top.removed = removed + top.removed;
                top.after = state_;
                return {a, r, n};
            }
        }
        // Anything else becomes a step of its own. An edit without a group also closes the open
        // one, so the next edit cannot merge into it.
        undo_.push_back({a, removed, n, {}, group, before, state_});
        groupOpen_ = group != EditGroup::None;
        return {a, r, n};
    }

    std::optional<DocumentChange> undo() {
        if (undo_.empty())
            return std::nullopt;
        Step step = undo_.back();
        undo_.pop_back();
        // Must come before the bytes are replaced: the step held only the length of its insertion,
        // and redo needs the content.
        step.inserted = bytes_.mid(step.offset, step.insertedLength);
        bytes_.replace(step.offset, step.insertedLength, step.removed);
        state_ = step.before;
        // A closed group keeps the next edit from merging into the older step that is now on top.
        groupOpen_ = false;
        // Built before the step is moved away, since its removed bytes are needed for their size.
        const DocumentChange change{step.offset, step.insertedLength, step.removed.size()};
        redo_.push_back(std::move(step));
        return change;
    }

    std::optional<DocumentChange> redo() {
        if (redo_.empty())
            return std::nullopt;
        Step step = redo_.back();
        redo_.pop_back();
        bytes_.replace(step.offset, step.removed.size(), step.inserted);
        state_ = step.after;
        groupOpen_ = false;
        const DocumentChange change{step.offset, step.removed.size(), step.insertedLength};
        undo_.push_back(std::move(step));
        return change;
    }

    // The content stays, but the history is dropped and the new state counts as saved.
    void rebase() {
        undo_.clear();
        redo_.clear();
        groupOpen_ = false;
        state_ = saved_ = ++counter_;
    }

private:
    QByteArray bytes_;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
    qint64 counter_ = 0;
    qint64 state_ = 0;
    qint64 saved_ = 0;
    bool groupOpen_ = false;
};

// Applies each random operation to the document and to the model, then compares results, flags and
// content. All choices come from one generator, so a seed fixes the run.
class ModelCheck {
public:
    // The file must already hold the initial bytes, since the document reads them from there while
    // the model has its own copy.
    ModelCheck(quint64 seed, const QString& path, const QByteArray& initial)
        : random_(seed), model_(initial), document_(std::make_shared<FileByteSource>(path), 16) {}

    // False after the first difference, which is reported.
    bool step(int index) {
        // Out of 1000 draws, 600 are edits, 100 close the group, 150 undo, 140 redo, 8 save and 2
        // rebase. Undo and redo are also tried with nothing to take back, where both sides must
        // return nothing.
        const int kind = pick(1000);
        if (kind < 600)
            return edit();
        if (kind < 700) {
            document_.setGroupOpen(false);
            model_.setGroupOpen(false);
            return same(QStringLiteral("groupOpen cleared"));
        }
        if (kind < 850)
            return sameChange(document_.undo(), model_.undo(), QStringLiteral("undo"), lastOffset_);
        if (kind < 990)
            return sameChange(document_.redo(), model_.redo(), QStringLiteral("redo"), lastOffset_);
        if (kind < 998) {
            document_.markSaved();
            model_.markSaved();
            return same(QStringLiteral("markSaved"));
        }
        // The document gets the model's bytes as its new source, so its content must not change.
        // The whole content is compared here because same() reads only two windows.
        document_.rebase(std::make_shared<MemoryByteSource>(model_.bytes()));
        model_.rebase();
        return same(QStringLiteral("rebase at step %1").arg(index)) && compareWhole(SnapshotReadMode::Direct);
    }

    bool compareWhole(SnapshotReadMode mode) {
        const auto snapshot = document_.snapshot();
        QByteArray bytes(snapshot->length(), '\0');
        const qint32 copied = snapshot->copy(0, std::span<char>(bytes.data(), size_t(bytes.size())), mode);
        if (copied != model_.bytes().size() || bytes != model_.bytes()) {
            ADD_FAILURE() << "whole content differs in mode " << int(mode);
            return false;
        }
        return true;
    }

private:
    // Gives 0 to bound - 1, so the bound must be at least 1. Callers add 1 to a length to allow
    // its end, which also covers an empty document.
    qint64 pick(qint64 bound) { return std::uniform_int_distribution<qint64>(0, bound - 1)(random_); }

    // Seventy in a hundred lengths are 0 to 8 bytes, 25 are below 300, and the last 5 reach up to
    // three pages.
    qint64 pickLength() {
        const int kind = int(pick(100));
        if (kind < 70)
            return pick(9);
        if (kind < 95)
            return pick(300);
        return pick(3 * Page);
    }

    bool edit() {
        const EditGroup group = EditGroup(pick(3));
        const qint64 length = model_.bytes().size();
        qint64 offset;
        const int where = int(pick(100));
        const auto& steps = model_.undoSteps();
        // Purely random offsets in 16 MiB would hardly ever touch the last step, so 40 in a
        // hundred aim at its edges to reach the merge rules. Without a step, these draws fall to
        // the next branch.
        if (where < 40 && !steps.empty()) {
            // Where the top step could go on: after its insertion, or before its deletion.
            const auto& top = steps.back();
            offset = pick(2) ? top.offset + top.insertedLength : top.offset - 1;
        } else if (where < 45) {
            // Up to 99 bytes before the start or past the end, to check that both sides clamp
            // alike.
            offset = pick(2) ? -pick(100) : length + pick(100);
        } else {
            offset = pick(length + 1);
        }
        qint64 removed = pickLength();
        if (pick(50) == 0)
            removed = length; // to the end
        // A third of the edits insert nothing on purpose; merging backward deletions needs such
        // pure deletions.
        qint64 insertedLength = pick(3) == 0 ? 0 : pickLength();
        if (group == EditGroup::Typing && pick(4) != 0)
            insertedLength = std::min<qint64>(insertedLength, 64);
        const QByteArray inserted = test::patternBytes(insertedLength, quint32(random_()));
        lastOffset_ = offset;
        const DocumentChange expected = model_.replace(offset, removed, inserted, group);
        const DocumentChange actual = document_.replace(offset, removed, inserted, group);
        if (actual != expected) {
            ADD_FAILURE() << "replace(" << offset << ", " << removed << ", " << insertedLength << ", "
                          << int(group) << ") gave " << actual.toString().toStdString() << " instead of "
                          << expected.toString().toStdString();
            return false;
        }
        return same(QStringLiteral("replace"));
    }

    bool sameChange(const std::optional<DocumentChange>& actual,
                    const std::optional<DocumentChange>& expected, const QString& what, qint64 offset) {
        if (actual != expected) {
            ADD_FAILURE() << what.toStdString() << " gave "
                          << (actual ? actual->toString().toStdString() : "none") << " instead of "
                          << (expected ? expected->toString().toStdString() : "none");
            return false;
        }
        // Moves the next comparison window to the place that undo or redo changed. With nothing
        // undone, the old place stays.
        if (expected)
            lastOffset_ = expected->offset;
        return same(what);
    }

    // Besides content and flags this checks the piece list: no piece is empty, none merely
    // continues the one before it, and the lengths add up to the document's length.
    bool same(const QString& what) {
        const auto snapshot = document_.snapshot();
        const QByteArray& bytes = model_.bytes();
        const auto fail = [&](const std::string& message) {
            ADD_FAILURE() << "after " << what.toStdString() << ": " << message;
            return false;
        };
        if (snapshot->length() != bytes.size())
            return fail("length " + std::to_string(snapshot->length()) + " instead of " +
                        std::to_string(bytes.size()));
        if (document_.isModified() != model_.isModified())
            return fail("isModified differs");
        if (document_.groupOpen() != model_.groupOpen())
            return fail("groupOpen differs");
        qint64 total = 0;
        const auto& pieces = snapshot->pieces();
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].length < 1)
                return fail("an empty piece");
            if (i > 0 && pieces[i - 1].isContinuedBy(pieces[i]))
                return fail("a piece continues its predecessor");
            total += pieces[i].length;
        }
        if (total != bytes.size())
            return fail("piece lengths do not add up");
        // Around the edit and somewhere else.
        const qint64 near = std::clamp<qint64>(lastOffset_ - 200, 0, bytes.size());
        return sameWindow(*snapshot, near, 400 + pick(2 * Page), fail) &&
               sameWindow(*snapshot, pick(bytes.size() + 1), pick(3 * Page), fail);
    }

    template <typename Fail>
    bool sameWindow(const DocumentSnapshot& snapshot, qint64 offset, qint64 size, const Fail& fail) {
        // mid() stops at the end of the content, so a window over the end expects fewer bytes than
        // asked for, and copy() must return that smaller count.
        const QByteArray expected = model_.bytes().mid(offset, size);
        QByteArray bytes(size, '\0');
        const std::span<char> buffer(bytes.data(), size_t(size));
        const std::string where = " at " + std::to_string(offset) + " (" + std::to_string(size) + " bytes)";
        for (SnapshotReadMode mode : {SnapshotReadMode::ThroughCache, SnapshotReadMode::Direct}) {
            const qint32 copied = snapshot.copy(offset, buffer, mode);
            if (copied != expected.size() || bytes.left(copied) != expected)
                return fail("mode " + std::to_string(int(mode)) + " differs" + where);
        }
        const qint32 cachedOnly = snapshot.copy(offset, buffer, SnapshotReadMode::CachedOnly);
        // A result of -1 means not cached, which is accepted only if isCached() agrees. Any other
        // result must be the complete window, not a part of it.
        if (cachedOnly == -1 ? snapshot.isCached(offset, size)
                             : (cachedOnly != expected.size() || bytes.left(cachedOnly) != expected))
            return fail("cached-only copy before the prefetch is wrong" + where);
        snapshot.prefetch(offset, size, CancellationToken::none()).waitForFinished();
        // After the finished prefetch -1 is no longer accepted; it cannot equal the expected size
        // and so fails.
        const qint32 copied = snapshot.copy(offset, buffer, SnapshotReadMode::CachedOnly);
        if (copied != expected.size() || bytes.left(copied) != expected)
            return fail("cached-only copy after the prefetch differs" + where);
        return true;
    }

    std::mt19937_64 random_;
    ModelDocument model_;
    ByteDocument document_;
    qint64 lastOffset_ = 0;
};

// A run of random edits from one seed, checked against a plain byte array step by step.
void runModelCheck(quint64 seed, int steps) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QB_MODEL_SEED repeats it)");

    // Declared before the check, so it is destroyed after it: the document is gone before the
    // folder with its file is deleted.
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("model.bin"));
    const QByteArray initial = test::patternBytes(16 << 20, quint32(seed));
    ASSERT_TRUE(test::peer::writeFile(path, initial));

    ModelCheck check(seed, path, initial);
    // Stops at the first difference, because later steps would build on contents that no longer
    // match. The step number and the seed together locate the fault.
    for (int i = 0; i < steps; ++i) {
        if (!check.step(i)) {
            ADD_FAILURE() << "at step " << i;
            return;
        }
        // Runs after 10000 steps, 20000 and so on, to catch damage that the windows of same()
        // missed.
        if (i % 10000 == 9999 && !check.compareWhole(SnapshotReadMode::Direct))
            return;
    }
    for (SnapshotReadMode mode : {SnapshotReadMode::Direct, SnapshotReadMode::ThroughCache}) {
        if (!check.compareWhole(mode))
            return;
    }
}

// Fixed seeds, so that the suite runs the same edits every time and a fault fails every
// run alike; QB_MODEL_SEED runs another one (an exploring run: any seed at all).
TEST(ByteDocumentModelTest, RandomEditsMatchAPlainByteArray) {
    // A value that is not a number reads as 0 steps, and then only the final whole comparisons
    // run.
    const int steps =
        qEnvironmentVariableIsSet("QB_MODEL_STEPS") ? qEnvironmentVariableIntValue("QB_MODEL_STEPS") : 100000;
    if (qEnvironmentVariableIsSet("QB_MODEL_SEED")) {
        runModelCheck(qEnvironmentVariable("QB_MODEL_SEED").toULongLong(), steps);
        return;
    }
    for (const quint64 seed : {1ULL, 2ULL, 3ULL})
        runModelCheck(seed, steps);
}

// Found by a random seed: a prefetch whose range was mostly cached loaded the one page
// missing, and storing it pushed the range's other pages out of the full cache, so a
// cached-only copy right after the prefetch answered "not cached".
TEST(ByteDocumentModelTest, APrefetchKeepsTheCachedPagesOfItsRange) {
    // The seed stands for this case only while the draws stay the same. Adding, dropping or
    // reordering a pick() call turns it into another run, which may no longer fill the cache in
    // this way.
    runModelCheck(972709559ULL, 100);
}

} // namespace
} // namespace qb
