#pragma once

#include "app/views/editor/TextChange.h"

#include <QList>

namespace qb {

// Undo history of a TextDocument. A step holds one or more changes that undo together:
// everything between beginGroup and the matching endGroup, or a run of typed characters
// (or of Backspace/Delete presses) at adjacent positions, which merge into the step
// before them until breakMerge is called (the caret moved) or a line break is typed.
class UndoStack {
public:
    bool canUndo() const { return !undo_.isEmpty(); }
    bool canRedo() const { return !redo_.isEmpty(); }
    int undoCount() const { return int(undo_.size()); }
    void clear();

    void beginGroup();
    void endGroup();
    void breakMerge() { mergeBroken_ = true; }

private:
    friend class TextDocument;
    struct Step {
        QList<TextChange> changes;
        bool typing = false;
    };

    void record(const TextChange& change, bool typing);
    bool merges(const Step& step, const TextChange& change) const;

    QList<Step> undo_;
    QList<Step> redo_;
    int groupDepth_ = 0;
    bool groupStarted_ = false;
    bool mergeBroken_ = false;
};

} // namespace qb
