#include "app/views/documents/TextDocumentView.h"

#include "core/documents/ByteDocument.h"

#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

Task<void> settle(QFuture<void> future) {
    try {
        co_await future;
    } catch (...) {
    }
}

// What colour looks like laid over the opaque background.
QColor over(const QColor& colour, const QColor& background) {
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
                            float(colour.greenF() * a + background.greenF() * (1 - a)),
                            float(colour.blueF() * a + background.blueF() * (1 - a)));
}

int decimalDigits(qint64 value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

TextDocumentView::TextDocumentView(QWidget* parent) : PagedModelView(parent) {}

TextDocumentView::~TextDocumentView() {
    queue_.clear();
}

void TextDocumentView::modelReplaced() {
    // Work queued for the old model is dropped unrun by the queue itself.
    scrollPending_ = false;
}

void TextDocumentView::setWordWrap(bool wrap) {
    if (wrap == wordWrap_)
        return;
    wordWrap_ = wrap;
    horizontalOffset_ = 0;
    updateWrapColumns();
    update();
    Q_EMIT scrollStateChanged();
}

void TextDocumentView::setLineCountSource(LineCountSource source) {
    lineCountSource_ = std::move(source);
    update();
}

// Metrics ------------------------------------------------------------------------------

int TextDocumentView::visibleRowCount() const {
    return std::max(1, int(height() / style().rowHeight()));
}

void TextDocumentView::fitModel() {
    model_->setVisibleRowCount(visibleRowCount());
    updateWrapColumns();
}

double TextDocumentView::gutterWidth() const {
    const double w = style().charWidth();
    const std::optional<qint64> lines = lineCountSource_ ? lineCountSource_() : std::nullopt;
    const int digits = decimalDigits(std::max<qint64>(0, lines.value_or(0)));
    return digits < 5 ? w * 6 : w * (digits + 2);
}

double TextDocumentView::textAreaWidth() const {
    return std::max(style().charWidth(), width() - gutterWidth());
}

void TextDocumentView::updateWrapColumns() {
    if (!model_)
        return;
    const int columns = wordWrap_ ? std::max(2, int(textAreaWidth() / style().charWidth()) - 1) : 0;
    model_->setWrapColumns(columns);
}

double TextDocumentView::horizontalMaximum() const {
    const double w = style().charWidth();
    const qint32 cells = model_ && !wordWrap_ ? model_->maxCellCount() : 0;
    return std::max(0.0, w * (cells + 2) - textAreaWidth());
}

// Scrolling ----------------------------------------------------------------------------

ScrollState TextDocumentView::vertical() const {
    if (!model_)
        return ScrollState{0, 0, 1, 1, 1};
    const QList<VisibleTextRow>& rows = model_->visibleRows();
    double viewport = 1;
    if (!rows.isEmpty())
        viewport = std::max<double>(1, double(rows.back().row.nextStart - rows.front().row.start));
    const double small = std::max(1.0, viewport / std::max<qsizetype>(1, rows.size()));
    const double large = std::max(small, viewport - small);
    // Until the pages at the end are in, the end of the document stands for the maximum.
    const qint64 maximum = model_->knownScrollMaximum().value_or(model_->length());
    return ScrollState{double(maximum), double(model_->topRow().start), viewport, small, large};
}

ScrollState TextDocumentView::horizontal() const {
    const double w = style().charWidth();
    const double area = textAreaWidth();
    return ScrollState{horizontalMaximum(), horizontalOffset_, area, 3 * w, std::max(1.0, area - w)};
}

void TextDocumentView::scrollVertically(double oldValue, double newValue, double smallChange,
                                        double largeChange) {
    if (!model_)
        return;
    const double delta = newValue - oldValue;
    const qint64 sign = delta < 0 ? -1 : 1;
    if (std::abs(std::abs(delta) - smallChange) <= 0.5) {
        enqueue([this, sign] { model_->scrollRows(sign); });
        return;
    }
    if (std::abs(std::abs(delta) - largeChange) <= 0.5) {
        enqueue([this, sign] { model_->scrollRows(sign * std::max(1, model_->visibleRowCount() - 1)); });
        return;
    }
    pendingScrollTarget_ = newValue;
    scrollPending_ = true;
    if (!scrollLoopRunning_) {
        scrollLoopRunning_ = true;
        // Started from the event loop rather than from here: moves of a fast drag that
        // arrive together end in one scroll to the last of them, even when the first
        // position's pages are already loaded by the time they are asked for.
        QTimer::singleShot(0, this, [this] {
            auto loop = scrollToPendingAsync();
            (void)loop;
        });
    }
}

Task<void> TextDocumentView::scrollToPendingAsync() {
    // A scroll run at once may end the view through a listener of its model, between awaits.
    QPointer<TextDocumentView> self(this);
    QPointer<TextDocumentModel> model = model_;
    scrollLoopRunning_ = true;
    // A scroll run at once below may end the view through a listener of its model.
    while (self && scrollPending_ && model && model_ == model) {
        const double target = pendingScrollTarget_;
        auto loading = settle(model->prefetchAroundAsync(qint64(target)));
        co_await std::move(loading);
        // The model may have been replaced while its pages loaded.
        if (!model || model_ != model)
            break;
        // A fast drag moved on meanwhile: load the newer position instead.
        if (scrollPending_ && std::abs(pendingScrollTarget_ - target) > 0.5)
            continue;
        scrollPending_ = false;
        enqueue([self, model, target] {
            // Queued: the view or its model may have gone before it runs.
            if (!self || !model)
                return;
            ++self->scrollToOffsetCount_;
            model->scrollToOffset(qint64(target));
        });
    }
    if (self)
        scrollLoopRunning_ = false;
}

void TextDocumentView::scrollHorizontally(double value) {
    setHorizontalOffset(value);
}

// The queue ----------------------------------------------------------------------------

void TextDocumentView::enqueue(std::function<void()> operation) {
    if (!model_)
        return;
    QFuture<void> prefetch = model_->prefetchAsync();
    if (prefetch.isFinished() && queue_.empty() && !draining_) {
        operation();
        return;
    }
    queue_.push_back(Queued{std::move(operation), std::move(prefetch), model_});
    if (!draining_) {
        auto drain = drainAsync();
        (void)drain;
    }
}

Task<void> TextDocumentView::drainAsync() {
    // An operation run from the queue may end the view through a listener of its model.
    QPointer<TextDocumentView> self(this);
    draining_ = true;
    // An operation run below may end the view through a listener of its model.
    while (self && !queue_.empty()) {
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        if (!next.prefetch.isFinished()) {
            auto loading = settle(next.prefetch);
            co_await std::move(loading);
        }
        // The model was replaced: the operation is dropped unrun.
        if (!next.model || model_ != next.model)
            continue;
        next.operation();
    }
    if (self)
        draining_ = false;
}

// Drawing ------------------------------------------------------------------------------

void TextDocumentView::drawFrame(QPainter& painter) {
    updateWrapColumns();
    // A listener of the model's change may have let the model go.
    if (!model_)
        return;
    const DocumentViewStyle& s = style();
    const QList<VisibleTextRow>& rows = model_->getVisibleRows();
    const double w = s.charWidth();
    const double h = s.rowHeight();
    const double gutter = gutterWidth();
    const double area = textAreaWidth();
    const qint64 firstCell = qint64(std::floor(horizontalOffset_ / w));
    const qint64 lastCell = firstCell + qint64(std::ceil(area / w)) + 1;
    const double origin = gutter - horizontalOffset_;
    painter.setFont(s.typeface());
    for (int i = 0; i < rows.size(); ++i) {
        const VisibleTextRow& row = rows[i];
        const double y = i * h;
        QString number;
        if (row.lineNumber) {
            number = QString::number(*row.lineNumber);
            painter.setPen(s.gutter());
            drawCells(painter, QPointF(gutter - w - number.size() * w, y + 1.5 + s.ascent()), number);
        }
        painter.save();
        painter.setClipRect(QRectF(gutter, y, area, h));
        drawSelection(painter, row, origin, y);
        drawnRows_.append(number + QLatin1Char('|') +
                          drawRowText(painter, row, origin, y, firstCell, lastCell));
        painter.restore();
    }
    // The gutter's rule as one opaque column over the background it stands on, the pixels a
    // one-pixel line of the translucent colour would give: Qt blends such a line row by row
    // and hands a fill of that many rows to its shared thread pool, so every frame would
    // wait for pool threads, which on busy cores (or idle ones of a virtual machine) come
    // late.
    painter.fillRect(QRectF(std::floor(gutter - w / 2), 0, 1, height()),
                     over(s.placeholder(), s.background()));
    if (rows.isEmpty() && model_->length() > 0) {
        painter.setPen(s.placeholder());
        painter.drawText(QPointF(gutter, 1.5 + s.ascent()), QStringLiteral("\u2026"));
    }
    if (hasFocus() && caretShown()) {
        if (const std::optional<CaretCellPosition> caret = model_->caretCell()) {
            const double x = origin + caret->cell * w;
            if (x >= gutter - 1) {
                painter.setPen(s.caretPen());
                painter.drawLine(QPointF(x, caret->row * h + 1), QPointF(x, (caret->row + 1) * h - 1));
            }
        }
    }
    // The bar's page follows the rows just built; tell the host when it moved.
    const ScrollState state = vertical();
    if (!(state == lastVertical_)) {
        lastVertical_ = state;
        QMetaObject::invokeMethod(this, &TextDocumentView::scrollStateChanged, Qt::QueuedConnection);
    }
}

void TextDocumentView::drawSelection(QPainter& painter, const VisibleTextRow& row, double origin, double y) {
    const qint64 from = model_->selectionStart();
    const qint64 to = model_->selectionEnd();
    if (from == to || to <= row.row.start || from >= row.row.nextStart)
        return;
    const auto cellAtByte = [&row](qint64 offset) {
        const std::vector<qint32>& offsets = *row.byteOffsets;
        const qint64 relative = offset - row.row.start;
        size_t index = size_t(std::lower_bound(offsets.begin(), offsets.end(), relative) - offsets.begin());
        index = std::min(index, offsets.size() - 1);
        return (*row.cells)[index];
    };
    const qint32 first = cellAtByte(std::max(from, row.row.start));
    qint32 last = cellAtByte(std::min(to, row.row.contentEnd));
    if (to > row.row.contentEnd && row.row.contentEnd < row.row.nextStart)
        ++last;
    const DocumentViewStyle& s = style();
    const double w = s.charWidth();
    painter.fillRect(QRectF(origin + first * w, y, (last - first) * w, s.rowHeight()),
                     hasFocus() ? s.selection() : s.inactiveSelection());
}

QString TextDocumentView::drawRowText(QPainter& painter, const VisibleTextRow& row, double origin, double y,
                                      qint64 firstCell, qint64 lastCell) {
    const DocumentViewStyle& s = style();
    const double w = s.charWidth();
    const double baseline = y + 1.5 + s.ascent();
    const QString& text = row.text;
    const std::vector<qint32>& cells = *row.cells;
    painter.setPen(s.textBrush());
    QString run;
    QString shown;
    qint32 runStart = -1;
    const auto flush = [&] {
        if (!run.isEmpty())
            drawCells(painter, QPointF(origin + runStart * w, baseline), run);
        shown += run;
        run.clear();
        runStart = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())
            continue;
        const qint32 start = cells[size_t(i)];
        qsizetype next = i + 1;
        if (c.isHighSurrogate() && next < text.size() && text[next].isLowSurrogate())
            ++next;
        const qint32 end = cells[size_t(next)];
        if (end <= firstCell)
            continue;
        if (start > lastCell)
            break;
        if (runStart < 0)
            runStart = start;
        const char16_t unit = c.unicode();
        if (unit == u'\t') {
            run += QString(end - start, QLatin1Char(' '));
        } else if (end - start == 2) {
            flush();
            painter.drawText(QPointF(origin + start * w, baseline), text.mid(i, next - i));
            shown += text.mid(i, next - i);
        } else if (unit < 0x20) {
            run += QChar(char16_t(0x2400 + unit));
        } else if (unit == 0x7F) {
            run += QChar(char16_t(0x2421));
        } else {
            run += QStringView(text).sliced(i, next - i);
        }
        i = next - 1;
    }
    flush();
    return shown;
}

void TextDocumentView::drawCells(QPainter& painter, const QPointF& position, QStringView text) {
    const AsciiGlyphs& ascii = asciiGlyphs();
    const bool printable = std::all_of(text.begin(), text.end(),
                                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    if (!ascii.usable || !printable) {
        painter.drawText(position, text.toString());
        return;
    }
    const double w = style().charWidth();
    glyphIndexes_.resize(text.size());
    glyphPositions_.resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        glyphIndexes_[i] = ascii.indexes[size_t(text[i].unicode() - 0x20)];
        glyphPositions_[i] = QPointF(double(i) * w, 0);
    }
    QGlyphRun glyphs;
    glyphs.setRawFont(ascii.raw);
    glyphs.setGlyphIndexes(glyphIndexes_);
    glyphs.setPositions(glyphPositions_);
    painter.drawGlyphRun(position, glyphs);
}

const TextDocumentView::AsciiGlyphs& TextDocumentView::asciiGlyphs() {
    const QFont& font = style().typeface();
    const double w = style().charWidth();
    if (asciiGlyphs_ && asciiGlyphs_->font == font && asciiGlyphs_->cellWidth == w)
        return *asciiGlyphs_;
    asciiGlyphs_ = AsciiGlyphs{font, w, QRawFont::fromFont(font), {}, false};
    AsciiGlyphs& ascii = *asciiGlyphs_;
    if (!ascii.raw.isValid())
        return ascii;
    QString printable;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        printable += QChar(c);
    const QList<quint32> indexes = ascii.raw.glyphIndexesForString(printable);
    if (indexes.size() != qsizetype(ascii.indexes.size()) || indexes.contains(0))
        return ascii;
    std::copy(indexes.begin(), indexes.end(), ascii.indexes.begin());
    // What drawText makes of every printable character and of the pairs that fonts
    // join, kern or replace most often.
    const QString probe = printable + QStringLiteral(" -> => != == === <= >= :: /* */ // && || ++ -- ... "
                                                     "<!-- www fi fl ffi AV To Ta Wa LT 0x Fx");
    QTextLayout layout(probe, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e9);
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs.front().glyphIndexes() != ascii.raw.glyphIndexesForString(probe))
        return ascii;
    const QList<QPointF> positions = runs.front().positions();
    for (qsizetype i = 0; i < positions.size(); ++i) {
        if (std::abs(positions[i].x() - positions[0].x() - double(i) * w) > 1.0 / 64)
            return ascii;
    }
    ascii.usable = true;
    return ascii;
}

// Input --------------------------------------------------------------------------------

void TextDocumentView::pagesArrived() {
    update();
    Q_EMIT scrollStateChanged();
}

void TextDocumentView::onModelChanged() {
    if (keepCaret_) {
        keepCaret_ = false;
        keepCaretInView();
    }
    DrawnDocumentView::onModelChanged();
}

void TextDocumentView::keepCaretInView() {
    if (!model_ || wordWrap_)
        return;
    model_->getVisibleRows();
    const std::optional<CaretCellPosition> caret = model_->caretCell();
    if (!caret)
        return;
    const double w = style().charWidth();
    const double area = textAreaWidth();
    const double x = caret->cell * w;
    if (x < horizontalOffset_)
        horizontalOffset_ = std::max(0.0, x - 4 * w);
    else if (x > horizontalOffset_ + area - w)
        horizontalOffset_ = x - area + 4 * w;
}

} // namespace qb

namespace qb {

AccessibleTextContent TextDocumentView::accessibleContent() const {
    AccessibleTextContent content;
    if (!model_)
        return content;
    const QList<VisibleTextRow>& rows = model_->visibleRows();
    std::vector<int> bases;
    bases.reserve(size_t(rows.size()));
    for (const VisibleTextRow& row : rows) {
        if (!bases.empty())
            content.text += QLatin1Char('\n');
        bases.push_back(int(content.text.size()));
        content.text += row.text;
    }
    // The place of a byte offset in that text: in the row that holds it, at the line break
    // after a row's text, and before the first row or after the last one at the ends.
    const auto indexOf = [&](qint64 offset) -> int {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const VisibleTextRow& row = rows[i];
            if (offset < row.row.start)
                return bases[size_t(i)];
            if (offset <= row.row.contentEnd) {
                const std::vector<qint32>& offsets = *row.byteOffsets;
                const auto at =
                    std::lower_bound(offsets.begin(), offsets.end(), qint32(offset - row.row.start));
                return bases[size_t(i)] + int(std::min<qsizetype>(at - offsets.begin(), row.text.size()));
            }
            if (offset < row.row.nextStart)
                return bases[size_t(i)] + int(row.text.size());
        }
        return int(content.text.size());
    };
    if (rows.isEmpty())
        return content;
    const qint64 caret = model_->caret();
    const bool caretShown =
        caret >= rows.front().row.start &&
        (caret < rows.back().row.nextStart ||
         (rows.back().row.end == TextRowEnd::EndOfDocument && caret <= rows.back().row.contentEnd));
    content.caret = caretShown ? indexOf(caret) : -1;
    content.selectionStart = indexOf(model_->selectionStart());
    content.selectionEnd = indexOf(model_->selectionEnd());
    return content;
}

} // namespace qb
