#pragma once

#include "app/views/editor/VisualLineElement.h"

#include <QBrush>
#include <QFont>
#include <QPointF>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace qb {

// How visual lines are laid out; the text view gives the same to every line.
struct VisualLineLayoutOptions {
    QFont font;
    bool wordWrap = false;
    qreal width = 0;
    qreal tabWidth = 0;
    qreal defaultLineHeight = 0;
    qreal averageCharWidth = 0;
};

// One document line as the text view shows it (more than one when an element covers a
// line break): its elements, and their layout in one QTextLayout, wrapped into rows when
// word wrap is on. A line longer than about 20,000 layout characters is laid out in
// segments, each a QTextLayout of its own, broken at white space near the boundary where
// there is any; only the segments that are drawn or hit are laid out, the others keep an
// estimated size, so a multi-megabyte line costs one segment per keystroke.
// Positions inside the line are visual columns: a text character is one column, every
// other element one column whatever it stands for.
class VisualLine {
public:
    static constexpr int kSegmentLength = 20000;

    VisualLine(int firstLineNumber, qsizetype startOffset);
    ~VisualLine();
    VisualLine(const VisualLine&) = delete;
    VisualLine& operator=(const VisualLine&) = delete;

    int firstLineNumber() const { return firstLine_; }
    int lastLineNumber() const { return lastLine_; }
    qsizetype startOffset() const { return startOffset_; }
    // Document characters the line stands for, without the last line's line end.
    qsizetype documentLength() const { return length_; }
    // The document text the line stands for, read in place from the document (the text
    // view drops or shifts the line on every edit, so it never reads stale text).
    QStringView text() const { return QStringView(*source_).mid(startOffset_, length_); }
    int visualLength() const { return visualLength_; }
    const std::vector<std::unique_ptr<VisualLineElement>>& elements() const { return elements_; }

    // Building: elements in document order, then the text they stand for.
    void appendElement(std::unique_ptr<VisualLineElement> element);
    void finishElements(const QString& documentText, qsizetype length, int lastLineNumber);
    // Applies `action` to the elements over document offsets [start, end), splitting
    // text elements at both ends.
    void changeRange(qsizetype startOffset, qsizetype endOffset,
                     const std::function<void(VisualLineElement&)>& action);
    void layout(const VisualLineLayoutOptions& options);
    void shift(int lineDelta, qsizetype offsetDelta);

    qreal height() const { return height_; }
    qreal width() const { return width_; }
    // Lays out the segments that cross the rectangle (relative to the line's top-left
    // corner); returns whether the line's height changed meanwhile.
    bool ensureLaidOut(const QRectF& area);

    int columnOfOffset(qsizetype relativeOffset) const;
    qsizetype offsetOfColumn(int column) const;
    // The caret's rectangle (zero width) before `column`, relative to the line.
    QRectF caretRect(int column);
    int columnAt(QPointF point);
    // The element drawn under the point, or none (text between, zero-width elements).
    VisualLineElement* elementAt(QPointF point);

    void draw(QPainter& painter, QPointF origin, const QRectF& clip, int selectionStart, int selectionEnd,
              const QBrush& selectionBackground, const QBrush& selectionForeground);

private:
    struct Segment;
    int elementIndexAtLayout(int layoutPosition) const;
    int layoutOfColumn(int column) const;
    int columnOfLayout(int layoutPosition) const;
    QChar layoutCharAt(int layoutPosition) const;
    void computeSegments();
    void buildSegment(Segment& segment);
    void placeSegments();
    int segmentOfLayout(int layoutPosition) const;
    int segmentAt(QPointF point) const;

    int firstLine_;
    int lastLine_;
    qsizetype startOffset_;
    const QString* source_ = nullptr;
    qsizetype length_ = 0;
    std::vector<std::unique_ptr<VisualLineElement>> elements_;
    qsizetype nextOffset_ = 0;
    int visualLength_ = 0;
    int layoutLength_ = 0;
    VisualLineLayoutOptions options_;
    std::vector<Segment> segments_;
    qreal height_ = 0;
    qreal width_ = 0;
};

} // namespace qb
