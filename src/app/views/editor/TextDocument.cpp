/*
 * Keeps a text, its line index, its undo history and its version chain in step. Edits enter
 * through replace, which checks the range, records the change and hands it to apply. Undo and redo
 * send recorded changes straight to apply, so they are not recorded a second time, yet listeners
 * get the same signals.
 */
#include "app/views/editor/TextDocument.h"

#include "core/Exception.h"

namespace qb {

TextDocument::TextDocument(QObject* parent) : TextDocument(QString(), parent) {}

TextDocument::TextDocument(const QString& text, QObject* parent)
    : QObject(parent), text_(text), lines_(text), identity_(std::make_shared<int>(0)) {
    current_ = std::make_shared<TextVersion::Node>();
    current_->document = identity_;
}

void TextDocument::setText(const QString& text) {
    replace(0, text_.size(), text);
}

TextLine TextDocument::lineByOffset(qsizetype offset) const {
    return lines_.line(text_, lines_.lineNumberAt(offset));
}

QString TextDocument::lineText(int number) const {
    const TextLine line = lineByNumber(number);
    return text_.mid(line.offset, line.length);
}

void TextDocument::replace(qsizetype offset, qsizetype length, const QString& text, bool typing) {
    if (offset < 0 || offset > text_.size())
        throw ArgumentException(QStringLiteral("offset"), QStringLiteral("Offset outside the document"));
    if (length < 0 || offset + length > text_.size())
        throw ArgumentException(QStringLiteral("length"), QStringLiteral("Length outside the document"));
    // An empty replace leaves no undo step, makes no new version and sends no signal.
    if (length == 0 && text.isEmpty())
        return;
    TextChange change{offset, text_.mid(offset, length), text};
    undo_.record(change, typing);
    apply(change);
}

void TextDocument::apply(const TextChange& change) {
    Q_EMIT changing(change);
    if (change.offset == 0 && change.removalLength() == text_.size()) {
        // A whole new text (loading a file): share it and index it in one pass.
        text_ = change.insertedText;
        lines_ = LineStarts(text_);
    } else {
        text_.replace(change.offset, change.removalLength(), change.insertedText);
        const auto hasBreak = [](const QString& s) { return s.contains(u'\n') || s.contains(u'\r'); };
        // After a CR the change may split or join a CR LF pair.
        const bool seam = change.offset > 0 && text_[change.offset - 1] == u'\r';
        // With no break in either text and no CR just before, the line count holds and later
        // starts only move. Removing X from "a CR X LF b" joins the CR and LF, so three lines
        // become two although X holds no break.
        if (!seam && !hasBreak(change.removedText) && !hasBreak(change.insertedText))
            lines_.shiftAfter(change.offset, change.insertionLength() - change.removalLength());
        else
            lines_.update(text_, change.offset, change.removalLength(), change.insertionLength());
    }
    // The node left behind receives the change and a link to its successor, so an older version
    // can be followed forward. Undo appends a node too, so the id only grows. This precedes the
    // changed signal, whose listeners then see the new version.
    auto next = std::make_shared<TextVersion::Node>();
    next->document = identity_;
    next->id = current_->id + 1;
    current_->change = change;
    current_->next = next;
    current_ = std::move(next);
    Q_EMIT changed(change);
    Q_EMIT textChanged();
}

std::optional<TextChange> TextDocument::undo() {
    if (undo_.undo_.isEmpty())
        return std::nullopt;
    UndoStack::Step step = undo_.undo_.takeLast();
    std::optional<TextChange> last;
    // Each offset refers to the text its own change met, so the last change is reverted first.
    // After inserting A at 0 and B at 1, taking A out first would leave B at 0, not at its
    // recorded 1.
    for (auto it = step.changes.crbegin(); it != step.changes.crend(); ++it) {
        TextChange inverse{it->offset, it->insertedText, it->removedText};
        apply(inverse);
        last = inverse;
    }
    undo_.redo_.append(std::move(step));
    undo_.mergeBroken_ = true;
    return last;
}

std::optional<TextChange> TextDocument::redo() {
    if (undo_.redo_.isEmpty())
        return std::nullopt;
    UndoStack::Step step = undo_.redo_.takeLast();
    std::optional<TextChange> last;
    for (const TextChange& change : step.changes) {
        apply(change);
        last = change;
    }
    undo_.undo_.append(std::move(step));
    undo_.mergeBroken_ = true;
    return last;
}

} // namespace qb
