#pragma once

#include "app/views/editor/LineStarts.h"
#include "app/views/editor/TextChange.h"
#include "app/views/editor/TextSnapshot.h"
#include "app/views/editor/TextVersion.h"
#include "app/views/editor/UndoStack.h"

#include <QObject>
#include <optional>

namespace qb {

// The text model of the editor control. It keeps the text exactly as given (NUL, NBSP,
// U+2028 and mixed line ends come back unchanged from text()), addresses it by offset
// and by 1-based line number, where lines end at CR, LF or CR LF, and reports every
// replace as a TextChange. Each change advances the version, so a listener can ask for
// the changes between two versions; snapshots give worker threads a frozen copy.
// Uses QtCore only, so models and tests need no widgets.
class TextDocument : public QObject {
    Q_OBJECT
public:
    explicit TextDocument(QObject* parent = nullptr);
    explicit TextDocument(const QString& text, QObject* parent = nullptr);

    const QString& text() const { return text_; }
    // Replaces the whole text as one undoable change.
    void setText(const QString& text);
    qsizetype textLength() const { return text_.size(); }
    QString text(qsizetype offset, qsizetype length) const { return text_.mid(offset, length); }
    QChar charAt(qsizetype offset) const { return text_.at(offset); }

    int lineCount() const { return lines_.lineCount(); }
    TextLine lineByNumber(int number) const { return lines_.line(text_, number); }
    TextLine lineByOffset(qsizetype offset) const;
    QString lineText(int number) const;

    // Replaces `length` characters at `offset` by `text`. `typing` lets the undo stack
    // merge the change with adjacent typed characters. Offsets outside the text throw
    // ArgumentException.
    void replace(qsizetype offset, qsizetype length, const QString& text, bool typing = false);
    void insert(qsizetype offset, const QString& text, bool typing = false) { replace(offset, 0, text, typing); }
    void remove(qsizetype offset, qsizetype length) { replace(offset, length, QString()); }

    TextVersion version() const { return TextVersion(current_); }
    TextSnapshot snapshot() const { return TextSnapshot(text_, lines_, version()); }

    UndoStack& undoStack() { return undo_; }
    // Undo and redo return the change applied last (to place the caret), or none.
    std::optional<TextChange> undo();
    std::optional<TextChange> redo();

Q_SIGNALS:
    void changing(const qb::TextChange& change);
    void changed(const qb::TextChange& change);
    void textChanged();

private:
    void apply(const TextChange& change);

    QString text_;
    LineStarts lines_;
    UndoStack undo_;
    std::shared_ptr<TextVersion::Node> current_;
    std::shared_ptr<const void> identity_;
};

} // namespace qb
