/*
 * Shows a document as visual lines that are built on demand, cached by their first document line
 * number and painted. A paint walks down from the scroll position through the height tree; a line
 * not in the cache is assembled from generators, text and transformers, laid out and measured.
 * Heights in the tree are defaults until a line is measured. Code that drops cached lines must
 * also renew the visible list, which holds plain pointers into the cache.
 */
#include "app/views/editor/TextView.h"

#include "app/views/editor/CollapsedLineSection.h"
#include "app/views/editor/IBackgroundRenderer.h"
#include "app/views/editor/IVisualLineTransformer.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/VisualLine.h"
#include "app/views/editor/VisualLineElementGenerator.h"
#include "app/views/editor/VisualLineTextElement.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {
constexpr qreal kRightPadding = 4;
constexpr int kTabColumns = 4;
} // namespace

TextView::TextView(QWidget* parent) : QWidget(parent) {
    // Qt then skips erasing the background, so paintView has to fill the area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setTextFont(QFont());
    heights_.reset(1, lineHeight_);
}

TextView::~TextView() {
    // Callers share the sections and may keep them past the view's life, so their back pointers
    // are cleared.
    for (auto& section : sections_)
        section->view_ = nullptr;
}

void TextView::setDocument(TextDocument* document) {
    if (document_ == document)
        return;
    if (document_)
        disconnect(document_, nullptr, this, nullptr);
    // The ranges are line numbers of the old document. They go before resetLayout, which would
    // otherwise collapse the same numbers in the new one.
    for (auto& section : sections_) {
        section->collapsed_ = false;
        section->view_ = nullptr;
    }
    sections_.clear();
    document_ = document;
    if (document_)
        connect(document_, &TextDocument::changed, this, &TextView::onDocumentChanged);
    resetLayout();
}

void TextView::setTextFont(const QFont& font) {
    font_ = font;
    const QFontMetricsF metrics(font_);
    lineHeight_ = std::ceil(metrics.ascent() + metrics.descent());
    charWidth_ = metrics.averageCharWidth();
    spaceWidth_ = metrics.horizontalAdvance(QLatin1Char(' '));
    resetLayout();
}

void TextView::setWordWrap(bool wrap) {
    if (wordWrap_ == wrap)
        return;
    wordWrap_ = wrap;
    resetLayout();
}

// Throws away what depends on font, wrapping, width or document, then sets the collapse counts
// again from the sections, which survive. Without a document the tree still gets one line.
void TextView::resetLayout() {
    cache_.clear();
    maxWidth_ = 0;
    heights_.reset(document_ ? document_->lineCount() : 1, lineHeight_);
    rebuildCollapses();
    invalidate();
    Q_EMIT scrollExtentChanged();
}

// Clears the list of lines in view but not the cache, so the next request rebuilds just the lines
// that were dropped.
void TextView::invalidate() {
    visibleValid_ = false;
    visible_.clear();
    update();
}

void TextView::insertElementGenerator(int index, VisualLineElementGenerator* generator) {
    // An index out of range is clamped: -1 inserts in front, a large one appends. The order
    // counts, as buildLine asks earlier generators first at an offset.
    generators_.insert(generators_.begin() + std::clamp<qsizetype>(index, 0, qsizetype(generators_.size())), generator);
    redraw();
}

void TextView::removeElementGenerator(VisualLineElementGenerator* generator) {
    std::erase(generators_, generator);
    redraw();
}

void TextView::addLineTransformer(IVisualLineTransformer* transformer) {
    transformers_.push_back(transformer);
    redraw();
}

void TextView::removeLineTransformer(IVisualLineTransformer* transformer) {
    std::erase(transformers_, transformer);
    redraw();
}

void TextView::addBackgroundRenderer(IBackgroundRenderer* renderer) {
    renderers_.push_back(renderer);
    update();
}

void TextView::removeBackgroundRenderer(IBackgroundRenderer* renderer) {
    std::erase(renderers_, renderer);
    update();
}

// The view keeps a reference of its own, so the lines stay collapsed when the caller lets go of
// the returned pointer. Each section adds one to its lines' counts, so sections may overlap.
std::shared_ptr<CollapsedLineSection> TextView::collapseLines(int startLine, int endLine) {
    auto section = std::shared_ptr<CollapsedLineSection>(new CollapsedLineSection(this, startLine, endLine));
    sections_.push_back(section);
    heights_.changeCollapse(startLine, endLine, +1);
    invalidate();
    Q_EMIT scrollExtentChanged();
    return section;
}

void TextView::uncollapse(CollapsedLineSection* section) {
    const auto it = std::find_if(sections_.begin(), sections_.end(),
                                 [section](const auto& s) { return s.get() == section; });
    if (it == sections_.end())
        return;
    heights_.changeCollapse(section->start_, section->end_, -1);
    // Set before the erase, which may release the last reference and destroy the section.
    section->collapsed_ = false;
    sections_.erase(it);
    invalidate();
    Q_EMIT scrollExtentChanged();
}

void TextView::rebuildCollapses() {
    // Old counts are wiped by a step far larger than any plausible number of sections, which
    // relies on counts stopping at zero. A line inside two sections then gets two.
    heights_.changeCollapse(1, heights_.lineCount(), -(1 << 20));
    for (const auto& section : sections_)
        heights_.changeCollapse(section->start_, section->end_, +1);
}

// Heights in the tree stay, so the scroll position holds its place until the lines are built and
// measured again.
void TextView::redraw() {
    cache_.clear();
    invalidate();
}

void TextView::dropLine(int key) {
    const auto it = cache_.find(key);
    if (it == cache_.end())
        return;
    const VisualLine& line = *it->second;
    // Lines joined into the dropped one get their own height back until rebuilt.
    for (int n = line.firstLineNumber() + 1; n <= line.lastLineNumber() && n <= heights_.lineCount(); ++n)
        heights_.setHeight(n, lineHeight_);
    cache_.erase(it);
}

void TextView::redrawLine(int lineNumber) {
    // Keys are collected first because dropLine erases from the map, which would break the loop
    // over it.
    std::vector<int> keys;
    for (const auto& [key, line] : cache_) {
        if (line->firstLineNumber() <= lineNumber && lineNumber <= line->lastLineNumber())
            keys.push_back(key);
    }
    for (int key : keys)
        dropLine(key);
    invalidate();
}

void TextView::redrawRange(qsizetype offset, qsizetype length) {
    if (!document_)
        return;
    const qsizetype end = std::clamp<qsizetype>(offset + length, 0, document_->textLength());
    const int first = document_->lineByOffset(std::clamp<qsizetype>(offset, 0, end)).number;
    const int last = document_->lineByOffset(end).number;
    std::vector<int> keys;
    for (const auto& [key, line] : cache_) {
        if (line->firstLineNumber() <= last && line->lastLineNumber() >= first)
            keys.push_back(key);
    }
    for (int key : keys)
        dropLine(key);
    invalidate();
}

void TextView::onDocumentChanged(const TextChange& change) {
    const int firstNew = document_->lineByOffset(change.offset).number;
    const int lastNew = document_->lineByOffset(change.offset + change.insertionLength()).number;
    const int lineDelta = document_->lineCount() - heights_.lineCount();
    const int lastOld = lastNew - lineDelta;
    const qsizetype offsetDelta = change.insertionLength() - change.removalLength();

    std::unordered_map<int, std::unique_ptr<VisualLine>> kept;
    for (auto& [key, line] : cache_) {
        // The line before may have had its CR joined with an inserted LF.
        if (line->lastLineNumber() < firstNew - 1) {
            kept.emplace(key, std::move(line));
        } else if (line->firstLineNumber() > lastOld) {
            line->shift(lineDelta, offsetDelta);
            kept.emplace(key + lineDelta, std::move(line));
        }
    }
    cache_ = std::move(kept);

    if (lineDelta != 0) {
        heights_.replaceLines(firstNew, lastOld - firstNew + 1, lastNew - firstNew + 1, lineHeight_);
        for (auto it = sections_.begin(); it != sections_.end();) {
            CollapsedLineSection& s = **it;
            if (s.start_ > lastOld) {
                s.start_ += lineDelta;
                s.end_ += lineDelta;
            } else if (s.end_ >= firstNew) {
                s.end_ = s.end_ > lastOld ? s.end_ + lineDelta : std::min(s.end_, lastNew);
                s.start_ = std::min(s.start_, s.end_);
            }
            if (s.end_ < s.start_ || s.start_ < 1) {
                s.collapsed_ = false;
                it = sections_.erase(it);
            } else {
                ++it;
            }
        }
        rebuildCollapses();
    }
    invalidate();
    Q_EMIT scrollExtentChanged();
}

VisualLineLayoutOptions TextView::layoutOptions() const {
    VisualLineLayoutOptions options;
    options.font = font_;
    options.wordWrap = wordWrap_;
    options.width = textWidth();
    options.tabWidth = spaceWidth_ * kTabColumns;
    options.defaultLineHeight = lineHeight_;
    options.averageCharWidth = charWidth_;
    return options;
}

qreal TextView::textWidth() const {
    // The floor of 16 keeps the wrap width positive in a view that is narrow or not sized yet.
    return std::max<qreal>(width() - textLeft_ - kRightPadding, 16);
}

// Needs a document and a valid line number, which visualLine checks. Transformers run once the
// elements are complete and before layout, so that the styles they set are the ones measured.
VisualLine* TextView::buildLine(int lineNumber) {
    const TextLine first = document_->lineByNumber(lineNumber);
    auto line = std::make_unique<VisualLine>(lineNumber, first.offset);
    VisualLineContext context{document_, this, lineNumber, line.get()};
    TextRunStyle base;
    base.font = font_;
    base.foreground = palette().brush(QPalette::Text);
    for (auto* generator : generators_)
        generator->startGeneration(context);

    qsizetype offset = first.offset;
    qsizetype end = first.endOffset();
    int last = lineNumber;
    auto addText = [&](qsizetype from, qsizetype to) {
        auto element = std::make_unique<VisualLineTextElement>(to - from);
        element->style() = base;
        line->appendElement(std::move(element));
    };
    // Generators that make empty elements forever would never let the line end.
    int budget = int(std::min<qsizetype>(end - offset, 1 << 24)) * 4 + 4096;
    // A line of 100 characters gets 4496 rounds. If they run out, the rest of the line is added as
    // plain text below.
    while (budget-- > 0) {
        qsizetype next = end;
        bool interested = false;
        for (auto* generator : generators_) {
            const qsizetype at = generator->firstInterestedOffset(offset);
            // Takes the nearest offset: answers of 18 and 14 from offset 10 give 14. An answer
            // before the offset, such as -1, means no interest. The equality test lets a generator
            // claim the line's very end.
            if (at >= offset && (at < next || (at == next && !interested))) {
                next = at;
                interested = true;
            }
        }
        if (next > offset) {
            addText(offset, next);
            offset = next;
        }
        if (!interested)
            break;
        std::unique_ptr<VisualLineElement> element;
        for (auto* generator : generators_) {
            if (generator->firstInterestedOffset(offset) == offset && (element = generator->constructElement(offset)))
                break;
        }
        if (element) {
            // Read before the element is moved away. A length of 0 leaves the offset where it is,
            // so the generators are asked there again.
            const qsizetype length = element->documentLength();
            element->style() = base;
            line->appendElement(std::move(element));
            offset += length;
            if (offset > end) {
                const TextLine joined = document_->lineByOffset(std::min(offset, document_->textLength()));
                last = joined.number;
                end = std::max(joined.endOffset(), offset);
            }
        } else if (offset < end) {
            // No generator delivered an element, so one character goes in as text; without that
            // step the scan would stop at this offset again.
            addText(offset, offset + 1);
            ++offset;
        } else {
            break;
        }
    }
    if (offset < end)
        addText(offset, end);
    for (auto* generator : generators_)
        generator->finishGeneration();
    line->finishElements(document_->text(), end - first.offset, last);
    for (auto* transformer : transformers_)
        transformer->transform(context);
    line->layout(layoutOptions());
    // Taken before the move. The map owns lines through unique_ptr, so the address holds when the
    // map grows.
    VisualLine* result = line.get();
    cache_[lineNumber] = std::move(line);
    storeHeights(*result);
    return result;
}

void TextView::storeHeights(const VisualLine& line) {
    if (line.firstLineNumber() > heights_.lineCount())
        return;
    heights_.setHeight(line.firstLineNumber(), line.height());
    for (int n = line.firstLineNumber() + 1; n <= line.lastLineNumber() && n <= heights_.lineCount(); ++n)
        heights_.setHeight(n, 0);
    maxWidth_ = std::max(maxWidth_, line.width());
}

VisualLine* TextView::visualLine(int lineNumber) {
    if (!document_ || lineNumber < 1 || lineNumber > document_->lineCount())
        return nullptr;
    const auto it = cache_.find(lineNumber);
    if (it != cache_.end())
        return it->second.get();
    for (const auto& [key, line] : cache_) {
        if (line->firstLineNumber() <= lineNumber && lineNumber <= line->lastLineNumber())
            return line.get();
    }
    // A line joined into the one before it (its height is 0) belongs to that line.
    int first = lineNumber;
    while (first > 1 && heights_.height(first) == 0 && !heights_.isCollapsed(first))
        --first;
    if (first != lineNumber) {
        VisualLine* owner = visualLine(first);
        // If the owner no longer reaches this line, the line gets a visual line of its own and a
        // height again.
        if (owner && owner->lastLineNumber() >= lineNumber)
            return owner;
    }
    return buildLine(lineNumber);
}

VisualLine* TextView::existingVisualLine(int lineNumber) const {
    const auto it = cache_.find(lineNumber);
    if (it != cache_.end())
        return it->second.get();
    for (const auto& [key, line] : cache_) {
        if (line->firstLineNumber() <= lineNumber && lineNumber <= line->lastLineNumber())
            return line.get();
    }
    return nullptr;
}

qreal TextView::visualTop(const VisualLine& line) const {
    return heights_.yOfLine(line.firstLineNumber());
}

qreal TextView::documentHeight() const {
    return heights_.totalHeight();
}

VisualLine* TextView::visualLineAtY(qreal documentY) {
    if (!document_)
        return nullptr;
    return visualLine(heights_.lineAtY(std::max<qreal>(documentY, 0)));
}

void TextView::setScrollOffset(QPointF offset) {
    if (offset == scroll_)
        return;
    scroll_ = offset;
    invalidate();
}

void TextView::setTextLeft(qreal left) {
    if (left == textLeft_)
        return;
    textLeft_ = left;
    // A different left edge changes the wrap width, so wrapped lines have to be measured anew.
    if (wordWrap_)
        resetLayout();
    else
        invalidate();
}

void TextView::resizeEvent(QResizeEvent*) {
    if (wordWrap_)
        resetLayout();
    else
        invalidate();
}

const std::vector<VisualLine*>& TextView::visibleVisualLines() {
    if (visibleValid_ || !document_)
        return visible_;
    const qreal top = scroll_.y();
    const qreal bottom = top + height();
    const int first = heights_.lineAtY(top);
    Q_EMIT visualLineConstructionStarting(first);
    std::vector<VisualLine*> lines;
    bool extentChanged = false;
    int number = first;
    qreal y = heights_.yOfLine(first);
    while (number <= document_->lineCount() && (y < bottom || lines.empty())) {
        if (heights_.isCollapsed(number)) {
            ++number;
            continue;
        }
        VisualLine* line = visualLine(number);
        const qreal before = line->height();
        const qreal widthBefore = maxWidth_;
        // The visible rectangle relative to the line: with the scroll at 100 and the line's top at
        // 80, it begins 20 below that top. Layout may change the height, so y advances by the
        // height read afterwards.
        line->ensureLaidOut(QRectF(scroll_.x(), top - y, textWidth(), bottom - top));
        storeHeights(*line);
        extentChanged = extentChanged || line->height() != before || maxWidth_ != widthBefore;
        lines.push_back(line);
        y += line->height();
        number = line->lastLineNumber() + 1;
    }
    // Keep the lines in view and a margin of others (the caret's line, recent ones).
    if (cache_.size() > lines.size() * 2 + 64) {
        // With 40 lines in view, trimming starts above 144 cached lines. Moving the unique_ptrs
        // keeps the pointers in view valid; pointers to other lines dangle from here on.
        std::unordered_map<int, std::unique_ptr<VisualLine>> kept;
        for (VisualLine* line : lines)
            kept.emplace(line->firstLineNumber(), std::move(cache_[line->firstLineNumber()]));
        cache_ = std::move(kept);
    }
    const bool changed = lines != visible_;
    visible_ = std::move(lines);
    // Set before the signals, so a handler that asks for the visible lines gets this list instead
    // of starting the walk again.
    visibleValid_ = true;
    if (changed)
        Q_EMIT visualLinesChanged();
    if (extentChanged)
        Q_EMIT scrollExtentChanged();
    return visible_;
}

qsizetype TextView::offsetAt(QPointF viewPoint) {
    if (!document_)
        return 0;
    const QPointF point = toDocument(viewPoint);
    VisualLine* line = visualLineAtY(point.y());
    if (!line)
        return 0;
    const qreal top = visualTop(*line);
    // Below the line's bottom, as under the last line, the result is the line's end.
    if (point.y() >= top + line->height())
        return line->startOffset() + line->documentLength();
    const int column = line->columnAt(QPointF(point.x(), std::max<qreal>(point.y() - top, 0)));
    return line->startOffset() + line->offsetOfColumn(column);
}

std::optional<TextView::ElementHit> TextView::elementAt(QPointF viewPoint) {
    if (!document_)
        return std::nullopt;
    const QPointF point = toDocument(viewPoint);
    VisualLine* line = visualLineAtY(point.y());
    if (!line)
        return std::nullopt;
    const qreal top = visualTop(*line);
    if (point.y() < top || point.y() >= top + line->height())
        return std::nullopt;
    VisualLineElement* element = line->elementAt(QPointF(point.x(), point.y() - top));
    if (!element)
        return std::nullopt;
    return ElementHit{line, element, line->startOffset() + element->relativeOffset()};
}

QRectF TextView::caretRect(qsizetype offset) {
    if (!document_)
        return QRectF(0, 0, 0, lineHeight_);
    const int number = document_->lineByOffset(offset).number;
    VisualLine* line = visualLine(number);
    if (!line) {
        const qreal y = heights_.yOfLine(number);
        return QRectF(0, y, 0, lineHeight_);
    }
    const QRectF rect = line->caretRect(line->columnOfOffset(offset - line->startOffset()));
    storeHeights(*line);
    return rect.translated(0, visualTop(*line));
}

// The selection isn't part of built lines, so a repaint is enough. The pair must be ordered:
// paintView draws no selection when the start is at or after the end.
void TextView::setSelection(qsizetype start, qsizetype end) {
    if (start == selectionStart_ && end == selectionEnd_)
        return;
    selectionStart_ = start;
    selectionEnd_ = end;
    update();
}

void TextView::setCaret(qsizetype offset, bool visible) {
    if (offset == caret_ && visible == caretVisible_)
        return;
    caret_ = offset;
    caretVisible_ = visible;
    update();
}

// Paints from back to front: base colour, background renderers, selection renderers, then for each
// line its text with the selection, and the caret.
void TextView::paintView(QPainter& painter, const QRect& area) {
    painter.fillRect(area, palette().brush(QPalette::Base));
    if (!document_)
        return;
    const auto& lines = visibleVisualLines();
    painter.save();
    // Keeps text scrolled to the left out of the margin strip.
    painter.setClipRect(QRectF(textLeft_, 0, width() - textLeft_, height()));
    // Renderers must not redraw or invalidate the view while drawing, since that empties the list
    // being painted.
    for (auto* renderer : renderers_) {
        if (renderer->layer() == IBackgroundRenderer::Layer::Background)
            renderer->draw(*this, painter);
    }
    for (auto* renderer : renderers_) {
        if (renderer->layer() == IBackgroundRenderer::Layer::Selection)
            renderer->draw(*this, painter);
    }
    const QBrush selectionBrush = palette().brush(hasFocus() || !parentWidget() || parentWidget()->hasFocus()
                                                      ? QPalette::Active
                                                      : QPalette::Inactive,
                                                  QPalette::Highlight);
    const QBrush selectionText = palette().brush(QPalette::HighlightedText);
    for (VisualLine* line : lines) {
        const qreal top = visualTop(*line);
        const QPointF origin = toView(QPointF(0, top));
        const QRectF clip = QRectF(area).translated(-origin);
        int selectionStart = 0;
        int selectionEnd = 0;
        const qsizetype lineStart = line->startOffset();
        const qsizetype lineEnd = lineStart + line->documentLength();
        if (selectionStart_ < selectionEnd_ && selectionStart_ <= lineEnd && selectionEnd_ >= lineStart) {
            // With a line from 20 to 30 and a selection from 25 to 40, the columns are those of
            // relative offsets 5 and 10.
            selectionStart = line->columnOfOffset(std::max(selectionStart_, lineStart) - lineStart);
            selectionEnd = line->columnOfOffset(std::min(selectionEnd_, lineEnd) - lineStart);
        }
        line->draw(painter, origin, clip, selectionStart, selectionEnd, selectionBrush, selectionText);
        // The strict test leaves the break out when the selection stops at the text's end: for a
        // line ending at 30, a selection end of 30 draws no block and 31 does.
        if (selectionStart_ <= lineEnd && selectionEnd_ > lineEnd && selectionStart_ < selectionEnd_) {
            // The selected line break, as a space-wide block after the text.
            const QRectF end = line->caretRect(line->visualLength()).translated(origin);
            painter.fillRect(QRectF(end.x(), end.y(), spaceWidth_, end.height()), selectionBrush);
        }
        if (caretVisible_ && caret_ >= lineStart && caret_ <= lineEnd) {
            const QRectF caret = line->caretRect(line->columnOfOffset(caret_ - lineStart)).translated(origin);
            // Floored so that the one-pixel caret starts at a whole x position.
            painter.fillRect(QRectF(std::floor(caret.x()), caret.y(), 1, caret.height()),
                             palette().brush(QPalette::Text));
        }
    }
    painter.restore();
}

} // namespace qb
