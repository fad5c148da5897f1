/*
 * Turns an ordered list of elements into rows of laid-out text and maps between document offsets,
 * visual columns, layout positions and points. Elements are appended first, finishElements then
 * supplies the text, and layout numbers the elements and cuts the line into segments; changeRange
 * belongs before layout, because the pieces it splits off have no column or layout position yet.
 * Segments may start with estimated sizes. Drawing, caret and hit-test calls build those they
 * touch and place all segments again, so these calls can change height() and width().
 */
#include "app/views/editor/VisualLine.h"

#include "app/views/editor/VisualLineTextElement.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace qb {

// A stretch [start, end) of layout positions with its box relative to the line. While layout is
// null, width and height are estimates and rows is empty, so code that reads rows must call
// buildSegment first.
struct VisualLine::Segment {
    int start = 0;
    int end = 0;
    qreal x = 0;
    qreal top = 0;
    qreal width = 0;
    qreal height = 0;
    std::unique_ptr<QTextLayout> layout;
    // Row boxes of the layout's lines: top and height, relative to the segment.
    std::vector<std::pair<qreal, qreal>> rows;
};

namespace {
// QTextLine needs some width even without wrapping. The longest segment has 25,000 layout
// characters, which leaves 400 units for each.
constexpr qreal kNoWrapWidth = 1.0e7;
// Limits the backward search for white space. Without a space or tab in these last 2,000
// characters, the segment is cut at its target length.
constexpr int kBreakSearch = 2000;
} // namespace

VisualLine::VisualLine(int firstLineNumber, qsizetype startOffset)
    : firstLine_(firstLineNumber), lastLine_(firstLineNumber), startOffset_(startOffset) {}

// Defined here because Segment and QTextLayout are incomplete types in the header, and destroying
// the vectors needs the full ones.
VisualLine::~VisualLine() = default;

void VisualLine::appendElement(std::unique_ptr<VisualLineElement> element) {
    // Offsets are running sums of document lengths, so elements have to arrive in document order
    // and cover the text without gaps. Lengths 3, 0 and 4 give offsets 0, 3 and 3.
    element->relativeOffset_ = nextOffset_;
    nextOffset_ += element->documentLength();
    elements_.push_back(std::move(element));
}

void VisualLine::finishElements(const QString& documentText, qsizetype length, int lastLineNumber) {
    // Only the address is kept, so the string object must outlive this line and stay at the same
    // place.
    source_ = &documentText;
    length_ = length;
    lastLine_ = lastLineNumber;
}

// Elements hold offsets relative to the line start, so moving the line leaves them, and the
// finished layout, valid.
void VisualLine::shift(int lineDelta, qsizetype offsetDelta) {
    firstLine_ += lineDelta;
    lastLine_ += lineDelta;
    startOffset_ += offsetDelta;
}

// Works on offsets relative to the line. For one text element over [0, 10) and the range [3, 6),
// the first pass splits at 3, the second splits the rest at 6 and runs the action on [3, 6), and
// the third stops at [6, 10). An element that cannot split gets the action as a whole even if the
// range covers only part of it. An empty element exactly at the start of the range is skipped.
void VisualLine::changeRange(qsizetype startOffset, qsizetype endOffset,
                             const std::function<void(VisualLineElement&)>& action) {
    const qsizetype start = startOffset - startOffset_;
    const qsizetype end = endOffset - startOffset_;
    if (end <= start)
        return;
    for (size_t i = 0; i < elements_.size(); ++i) {
        VisualLineElement* element = elements_[i].get();
        const qsizetype elementStart = element->relativeOffset_;
        const qsizetype elementEnd = elementStart + element->documentLength();
        if (elementEnd <= start || elementStart >= end) {
            if (elementStart >= end)
                break;
            continue;
        }
        if (element->canSplit() && elementStart < start) {
            auto rest = element->splitAt(start);
            rest->relativeOffset_ = start;
            elements_.insert(elements_.begin() + qsizetype(i) + 1, std::move(rest));
            continue; // the rest is visited next
        }
        if (element->canSplit() && elementEnd > end) {
            auto rest = element->splitAt(end);
            rest->relativeOffset_ = end;
            elements_.insert(elements_.begin() + qsizetype(i) + 1, std::move(rest));
        }
        action(*element);
    }
}

// Gives each element its first column and first layout position. The two counts differ, since an
// element may take one column but no layout character, or several.
void VisualLine::layout(const VisualLineLayoutOptions& options) {
    options_ = options;
    int column = 0;
    int layoutPosition = 0;
    for (auto& element : elements_) {
        element->visualColumn_ = column;
        element->layoutStart_ = layoutPosition;
        column += element->visualLength();
        layoutPosition += element->layoutLength();
    }
    visualLength_ = column;
    layoutLength_ = layoutPosition;
    computeSegments();
    // A line with a single segment gets its exact size at once; with more segments, each keeps its
    // estimate until it is needed.
    if (segments_.size() == 1)
        buildSegment(segments_.front());
    placeSegments();
}

QChar VisualLine::layoutCharAt(int layoutPosition) const {
    const int index = elementIndexAtLayout(layoutPosition);
    if (index < 0)
        return QChar();
    const VisualLineElement& element = *elements_[size_t(index)];
    // Only text elements map layout characters one to one to document characters. The null
    // character returned for others never matches a space or tab, so the break search passes over
    // them.
    if (!element.isText())
        return QChar();
    return (*source_)[startOffset_ + element.relativeOffset_ + (layoutPosition - element.layoutStart_)];
}

void VisualLine::computeSegments() {
    segments_.clear();
    int start = 0;
    // The body runs once even for an empty line, so segments_ has at least one entry after layout,
    // which the caret and hit-test code relies on when it indexes.
    do {
        int end = layoutLength_;
        // The extra quarter avoids a tiny last segment: 24,000 characters stay whole, while a
        // plain run of 30,000 becomes about 20,000 and 10,000.
        if (layoutLength_ - start > kSegmentLength + kSegmentLength / 4) {
            const int target = start + kSegmentLength;
            end = target;
            for (int p = target; p > target - kBreakSearch; --p) {
                const QChar c = layoutCharAt(p - 1);
                if (c == u' ' || c == u'\t') {
                    // The white space stays at the end of this segment, so the next one starts
                    // with the character after it.
                    end = p;
                    break;
                }
            }
            // A cut after a high surrogate would part it from its low half, and neither layout
            // could show the character; the pair moves to the next segment.
            if (end == target && layoutCharAt(end - 1).isHighSurrogate())
                --end;
            // Never cut through the text of a glyph element.
            const int index = elementIndexAtLayout(end);
            // Requiring a start beyond the segment's own keeps the segment from becoming empty,
            // which would stop the loop from advancing.
            if (index >= 0 && elements_[size_t(index)]->layoutStart_ < end &&
                elements_[size_t(index)]->layoutStart_ > start)
                end = elements_[size_t(index)]->layoutStart_;
        }
        Segment segment;
        segment.start = start;
        segment.end = end;
        // With wrapping, 20,000 characters at an average width of 8 make 160,000, or 200 rows at a
        // line width of 800. Without a positive width the estimate is one row.
        const qreal estimate = (end - start) * options_.averageCharWidth;
        segment.width = estimate;
        segment.height = options_.wordWrap && options_.width > 0
                             ? std::max<qreal>(1, std::ceil(estimate / options_.width)) * options_.defaultLineHeight
                             : options_.defaultLineHeight;
        segments_.push_back(std::move(segment));
        start = end;
    } while (start < layoutLength_);
}

// Stacks segments downwards when wrapping and sets them side by side otherwise. It must run after
// every buildSegment, because a real size replacing an estimate moves all segments that follow.
void VisualLine::placeSegments() {
    qreal x = 0;
    qreal y = 0;
    qreal height = 0;
    qreal width = 0;
    for (Segment& segment : segments_) {
        if (options_.wordWrap) {
            segment.x = 0;
            segment.top = y;
            y += segment.height;
            width = std::max(width, segment.width);
        } else {
            segment.x = x;
            segment.top = 0;
            x += segment.width;
            height = std::max(height, segment.height);
        }
    }
    height_ = options_.wordWrap ? y : height;
    width_ = options_.wordWrap ? width : x;
}

// Needs layoutStart_ in ascending order. Returns -1 when there are no elements. At the end of the
// line it returns the last element with layout characters, so callers must expect a position equal
// to that element's end.
int VisualLine::elementIndexAtLayout(int layoutPosition) const {
    // The last element starting at or before the position that is not empty there.
    auto it = std::upper_bound(elements_.begin(), elements_.end(), layoutPosition,
                               [](int position, const auto& element) { return position < element->layoutStart_; });
    int index = int(it - elements_.begin()) - 1;
    while (index > 0 && elements_[size_t(index)]->layoutLength() == 0)
        --index;
    return index;
}

// Collects the layout text and formats of the elements that cross the segment, lays out its rows
// and replaces the estimated size. It leaves x and top alone, so placeSegments has to follow.
void VisualLine::buildSegment(Segment& segment) {
    QString text;
    text.reserve(segment.end - segment.start);
    QList<QTextLayout::FormatRange> formats;
    std::vector<std::pair<int, InlineMetrics>> objects;
    auto it = std::upper_bound(elements_.begin(), elements_.end(), segment.start,
                               [](int position, const auto& element) { return position < element->layoutStart_; });
    // Steps back to the element that holds the segment's first character, which may have started
    // in an earlier segment.
    size_t index = it == elements_.begin() ? 0 : size_t(it - elements_.begin()) - 1;
    for (; index < elements_.size() && elements_[index]->layoutStart_ < segment.end; ++index) {
        const VisualLineElement& element = *elements_[index];
        const int from = std::max(segment.start, element.layoutStart_) - element.layoutStart_;
        const int to = std::min(segment.end, element.layoutStart_ + element.layoutLength()) - element.layoutStart_;
        if (to <= from)
            continue;
        const int position = int(text.size());
        element.appendLayoutText(text, this->text(), from, to);
        QTextCharFormat format = element.style().toFormat();
        if (const auto metrics = element.inlineMetrics()) {
            const qreal advance = QFontMetricsF(element.style().font).horizontalAdvance(QChar(0x00A0));
            format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            // Spacing is added to the advance of the placeholder: a 20 wide element over a 4 wide
            // space gets 16, and one narrower than the space gets a negative value.
            format.setFontLetterSpacing(metrics->width - advance);
            objects.emplace_back(position, *metrics);
        }
        // Touching runs of equal format become one range, which keeps the format list short when
        // styling has split the text.
        if (!formats.isEmpty() && formats.last().format == format &&
            formats.last().start + formats.last().length == position) {
            formats.last().length += to - from;
        } else {
            formats.append(QTextLayout::FormatRange{position, to - from, format});
        }
    }
    auto layout = std::make_unique<QTextLayout>(text, options_.font);
    QTextOption option;
    option.setWrapMode(options_.wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(options_.tabWidth);
    layout->setTextOption(option);
    layout->setFormats(formats);
    layout->setCacheEnabled(true);
    segment.rows.clear();
    qreal top = 0;
    qreal width = 0;
    layout->beginLayout();
    size_t objectIndex = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(options_.wordWrap ? std::max<qreal>(options_.width, 1) : kNoWrapWidth);
        qreal ascent = line.ascent();
        qreal descent = line.descent();
        const int lineEnd = line.textStart() + line.textLength();
        // Objects are in text order, so one index moves through them across all rows and each
        // object raises only the row that holds it.
        for (; objectIndex < objects.size() && objects[objectIndex].first < lineEnd; ++objectIndex) {
            ascent = std::max(ascent, objects[objectIndex].second.ascent);
            descent = std::max(descent, objects[objectIndex].second.descent);
        }
        const qreal height = std::ceil(ascent + descent);
        // Shifts the text down so that its baseline fits the tallest object. With a text ascent of
        // 12 and descent of 4 and an object of 20 and 2, the row is 24 high and the text sits 8
        // lower, with its baseline at 20.
        line.setPosition(QPointF(0, top + ascent - line.ascent()));
        segment.rows.emplace_back(top, height);
        top += height;
        width = std::max(width, line.naturalTextWidth());
    }
    layout->endLayout();
    segment.layout = std::move(layout);
    segment.height = std::max(top, options_.defaultLineHeight);
    segment.width = width;
}

bool VisualLine::ensureLaidOut(const QRectF& area) {
    const qreal before = height_;
    bool built = false;
    for (Segment& segment : segments_) {
        if (segment.layout)
            continue;
        // QRectF::intersects is false for a rectangle without width, so an empty segment is given
        // a width of 1 and can still be built.
        const QRectF box(segment.x, segment.top, std::max<qreal>(segment.width, 1), segment.height);
        if (box.intersects(area)) {
            buildSegment(segment);
            built = true;
        }
    }
    // Placing waits until the loop ends, so every box in one pass is tested against the same
    // positions.
    if (built)
        placeSegments();
    return height_ != before;
}

// An offset strictly inside a non-text element maps to the column after it. If such an element
// covers offsets 2 to 5 at column 2, offset 2 gives column 2 and offset 3 gives column 3.
int VisualLine::columnOfOffset(qsizetype relativeOffset) const {
    if (relativeOffset <= 0)
        relativeOffset = 0;
    const VisualLineElement* fallback = nullptr;
    for (const auto& element : elements_) {
        const qsizetype start = element->relativeOffset_;
        const qsizetype end = start + element->documentLength();
        if (start > relativeOffset)
            break;
        if (element->documentLength() == 0) {
            // An insertion: the caret goes after it when no text claims the offset.
            if (start == relativeOffset)
                fallback = element.get();
            continue;
        }
        // An offset equal to an element's end belongs to the next element, except after the last
        // one, where nothing follows to claim it.
        if (relativeOffset < end || (relativeOffset == end && &element == &elements_.back())) {
            if (element->isText())
                return element->visualColumn_ + int(relativeOffset - start);
            return relativeOffset == start ? element->visualColumn_ : element->visualColumn_ + 1;
        }
    }
    if (fallback)
        return fallback->visualColumn_ + 1;
    return visualLength_;
}

// Not an exact inverse of columnOfOffset: with an element over offsets 2 to 5 at column 2, offset
// 3 gives column 3, but column 3 gives offset 6. Columns past the end give the document length.
qsizetype VisualLine::offsetOfColumn(int column) const {
    for (const auto& element : elements_) {
        if (column < element->visualColumn_ + element->visualLength()) {
            if (element->isText())
                return element->relativeOffset_ + (column - element->visualColumn_);
            return column <= element->visualColumn_ ? element->relativeOffset_
                                                    : element->relativeOffset_ + element->documentLength();
        }
    }
    return documentLength();
}

// After three text characters and an element of four layout characters, column 3 is layout
// position 3 and column 4 is position 7.
int VisualLine::layoutOfColumn(int column) const {
    for (const auto& element : elements_) {
        if (column < element->visualColumn_ + element->visualLength()) {
            if (column <= element->visualColumn_)
                return element->layoutStart_;
            return element->isText() ? element->layoutStart_ + (column - element->visualColumn_)
                                     : element->layoutStart_ + element->layoutLength();
        }
    }
    return layoutLength_;
}

int VisualLine::columnOfLayout(int layoutPosition) const {
    const int index = elementIndexAtLayout(layoutPosition);
    if (index < 0)
        return 0;
    const VisualLineElement& element = *elements_[size_t(index)];
    const int inside = layoutPosition - element.layoutStart_;
    if (inside >= element.layoutLength())
        return element.visualColumn_ + element.visualLength();
    if (element.isText())
        return element.visualColumn_ + inside;
    // Rounds to the nearer side of a non-text element: with four layout characters, position 1
    // goes before it and position 2 after it.
    return inside * 2 < element.layoutLength() ? element.visualColumn_ : element.visualColumn_ + 1;
}

// A position on a boundary belongs to the later segment because end is exclusive; the end of the
// line falls to the last segment.
int VisualLine::segmentOfLayout(int layoutPosition) const {
    for (size_t i = 0; i < segments_.size(); ++i) {
        if (layoutPosition < segments_[i].end)
            return int(i);
    }
    return int(segments_.size()) - 1;
}

// Compares only the axis along which segments are placed, so points before the line or beyond it
// resolve to the first or last segment.
int VisualLine::segmentAt(QPointF point) const {
    for (size_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        if (options_.wordWrap ? point.y() < s.top + s.height : point.x() < s.x + s.width)
            return int(i);
    }
    return int(segments_.size()) - 1;
}

QRectF VisualLine::caretRect(int column) {
    const int position = layoutOfColumn(column);
    Segment& segment = segments_[size_t(segmentOfLayout(position))];
    if (!segment.layout) {
        buildSegment(segment);
        // Placing changes positions but not the vector itself, so the segment reference stays
        // valid and its x and top below are current.
        placeSegments();
    }
    const int local = position - segment.start;
    const QTextLine line = segment.layout->lineForTextPosition(std::min(local, segment.end - segment.start));
    if (!line.isValid())
        return QRectF(segment.x, segment.top, 0, options_.defaultLineHeight);
    const auto& row = segment.rows[size_t(line.lineNumber())];
    return QRectF(segment.x + line.cursorToX(local), segment.top + row.first, 0, row.second);
}

int VisualLine::columnAt(QPointF point) {
    Segment& segment = segments_[size_t(segmentAt(point))];
    if (!segment.layout) {
        buildSegment(segment);
        placeSegments();
    }
    const qreal y = point.y() - segment.top;
    size_t row = 0;
    while (row + 1 < segment.rows.size() && y >= segment.rows[row].first + segment.rows[row].second)
        ++row;
    const QTextLine line = segment.layout->lineAt(int(row));
    if (!line.isValid())
        return columnOfLayout(segment.start);
    int local = line.xToCursor(point.x() - segment.x, QTextLine::CursorBetweenCharacters);
    // A wrapped row ends before its trailing space; clicking past it stays on the row.
    const int rowEnd = line.textStart() + line.textLength();
    // The position at a row's end is also the start of the next row, where caretRect would draw
    // it. For a row "hello " at 0 to 6, a click past the end gives 5 instead of 6. The segment's
    // last row is exempt, since no row follows it there.
    if (options_.wordWrap && local >= rowEnd && rowEnd < segment.end - segment.start && rowEnd > line.textStart())
        local = rowEnd - 1;
    return columnOfLayout(segment.start + local);
}

VisualLineElement* VisualLine::elementAt(QPointF point) {
    Segment& segment = segments_[size_t(segmentAt(point))];
    if (!segment.layout) {
        buildSegment(segment);
        placeSegments();
    }
    const qreal y = point.y() - segment.top;
    size_t row = 0;
    while (row + 1 < segment.rows.size() && y >= segment.rows[row].first + segment.rows[row].second)
        ++row;
    const QTextLine line = segment.layout->lineAt(int(row));
    if (!line.isValid())
        return nullptr;
    const qreal x = point.x() - segment.x;
    const int local = line.xToCursor(x, QTextLine::CursorOnCharacter);
    const int index = elementIndexAtLayout(segment.start + local);
    if (index < 0)
        return nullptr;
    VisualLineElement* element = elements_[size_t(index)].get();
    const int start = element->layoutStart_ - segment.start;
    const int end = start + element->layoutLength();
    // xToCursor returns the nearest character even for a point outside the text, so the element
    // counts only if x really lies between its edges.
    if (element->layoutLength() == 0 || x < line.cursorToX(start) || x >= line.cursorToX(end))
        return nullptr;
    return element;
}

// The clip is relative to the line, while origin is where the line's corner lies in the painter's
// coordinates. The result of ensureLaidOut is dropped here, so a caller that needs to know about a
// height change has to call it beforehand.
void VisualLine::draw(QPainter& painter, QPointF origin, const QRectF& clip, int selectionStart, int selectionEnd,
                      const QBrush& selectionBackground, const QBrush& selectionForeground) {
    ensureLaidOut(clip);
    const int layoutSelectionStart = selectionStart < selectionEnd ? layoutOfColumn(selectionStart) : 0;
    const int layoutSelectionEnd = selectionStart < selectionEnd ? layoutOfColumn(selectionEnd) : 0;
    for (Segment& segment : segments_) {
        const QRectF box(segment.x, segment.top, segment.width + 1, segment.height);
        if (!segment.layout || !box.intersects(clip))
            continue;
        QList<QTextLayout::FormatRange> selections;
        // Cuts the selection to the segment and makes it relative: 19,990 to 20,010 across a
        // boundary at 20,000 gives the last 10 characters of one segment and the first 10 of the
        // next. An empty selection is 0 to 0 and adds nothing.
        const int from = std::max(layoutSelectionStart, segment.start);
        const int to = std::min(layoutSelectionEnd, segment.end);
        if (from < to) {
            QTextCharFormat format;
            format.setBackground(selectionBackground);
            if (selectionForeground.style() != Qt::NoBrush)
                format.setForeground(selectionForeground);
            selections.append(QTextLayout::FormatRange{from - segment.start, to - from, format});
        }
        const QPointF at = origin + QPointF(segment.x, segment.top);
        segment.layout->draw(&painter, at, selections, clip.translated(origin));
        // Drawn elements over their placeholders.
        auto it = std::upper_bound(elements_.begin(), elements_.end(), segment.start,
                                   [](int position, const auto& element) { return position < element->layoutStart_; });
        size_t index = it == elements_.begin() ? 0 : size_t(it - elements_.begin()) - 1;
        for (; index < elements_.size() && elements_[index]->layoutStart_ < segment.end; ++index) {
            const VisualLineElement& element = *elements_[index];
            const auto metrics = element.inlineMetrics();
            // An element that began in an earlier segment is skipped, so it is painted once, by
            // the segment that holds its start.
            if (!metrics || element.layoutLength() == 0 || element.layoutStart_ < segment.start)
                continue;
            const int local = element.layoutStart_ - segment.start;
            const QTextLine line = segment.layout->lineForTextPosition(local);
            if (!line.isValid())
                continue;
            // Uses the line position set in buildSegment, so the element stands on the same
            // baseline as the text around it.
            const qreal baseline = line.y() + line.ascent();
            const QRectF rect(at.x() + line.cursorToX(local), at.y() + baseline - metrics->ascent, metrics->width,
                              metrics->ascent + metrics->descent);
            element.paint(painter, rect);
        }
    }
}

} // namespace qb
