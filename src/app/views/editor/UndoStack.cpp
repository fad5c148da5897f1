/*
 * Groups recorded changes into steps that undo together. record first drops the redo steps, then
 * either appends the change to the last step or opens a new one. Inside a group only the first
 * change opens a step; outside, merges decides for typed changes.
 */
#include "app/views/editor/UndoStack.h"

namespace qb {

void UndoStack::clear() {
    undo_.clear();
    redo_.clear();
    // With undo_ now empty, the next change must open a step even inside an open group, since
    // undo_.last() needs an entry.
    groupStarted_ = false;
}

void UndoStack::beginGroup() {
    if (groupDepth_++ == 0)
        groupStarted_ = false;
}

void UndoStack::endGroup() {
    if (groupDepth_ > 0 && --groupDepth_ == 0) {
        groupStarted_ = false;
        mergeBroken_ = true;
    }
}

bool UndoStack::merges(const Step& step, const TextChange& change) const {
    if (!step.typing || step.changes.isEmpty())
        return false;
    const TextChange& last = step.changes.last();
    if (change.removalLength() == 0) {
        const bool lineBreak = change.insertedText.contains(u'\n') || change.insertedText.contains(u'\r');
        return !lineBreak && last.insertionLength() > 0 && change.offset == last.offset + last.insertionLength();
    }
    // Backspace at 5, then 4, gives 4 + 1 == 5; repeated Delete keeps its offset.
    if (change.insertionLength() == 0 && last.insertionLength() == 0)
        return change.offset + change.removalLength() == last.offset || change.offset == last.offset;
    return false;
}

void UndoStack::record(const TextChange& change, bool typing) {
    redo_.clear();
    if (groupDepth_ > 0 && groupStarted_) {
        undo_.last().changes.append(change);
        return;
    }
    if (groupDepth_ == 0 && typing && !mergeBroken_ && !undo_.isEmpty() && merges(undo_.last(), change)) {
        undo_.last().changes.append(change);
        return;
    }
    undo_.append(Step{{change}, typing && groupDepth_ == 0});
    groupStarted_ = groupDepth_ > 0;
    mergeBroken_ = false;
}

} // namespace qb
