#pragma once

#include "app/views/editor/TextRunStyle.h"

#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

class QPainter;

namespace qb {

// Size of an element drawn by itself rather than as text: its width and how far it
// reaches above and below the baseline.
struct InlineMetrics {
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
    bool operator==(const InlineMetrics&) const = default;
};

// A piece of a visual line that stands for `documentLength` (possibly 0) document
// characters. Text elements show the document text itself; every other element shows
// something else in its place (a glyph, a spacer, an image, a control) and counts as
// one caret column. Elements are made afresh each time a visual line is built.
class VisualLineElement {
public:
    explicit VisualLineElement(qsizetype documentLength) : documentLength_(documentLength) {}
    virtual ~VisualLineElement() = default;

    qsizetype documentLength() const { return documentLength_; }
    // Offset of the element's first character relative to the visual line's start.
    qsizetype relativeOffset() const { return relativeOffset_; }
    int visualColumn() const { return visualColumn_; }
    virtual int visualLength() const { return 1; }
    TextRunStyle& style() { return style_; }
    const TextRunStyle& style() const { return style_; }

    // Characters the element places in the line's text layout; for a drawn element
    // one placeholder (or none when it is zero-sized).
    virtual int layoutLength() const;
    // Appends layout characters [from, to) of the element; `lineText` is the document
    // text of the visual line.
    virtual void appendLayoutText(QString& out, QStringView lineText, int from, int to) const;
    virtual bool isText() const { return false; }
    virtual bool isWhitespace() const { return false; }

    // Drawn elements answer their size and draw themselves into the given rectangle.
    virtual std::optional<InlineMetrics> inlineMetrics() const { return std::nullopt; }
    virtual void paint(QPainter& painter, const QRectF& rect) const {}

    // Text elements split so that transformers can style part of them.
    virtual bool canSplit() const { return false; }
    virtual std::unique_ptr<VisualLineElement> splitAt(qsizetype relativeDocumentOffset) { return nullptr; }

private:
    friend class VisualLine;
    qsizetype documentLength_;
    qsizetype relativeOffset_ = 0;
    int visualColumn_ = 0;
    int layoutStart_ = 0;
    TextRunStyle style_;

protected:
    void setDocumentLength(qsizetype length) { documentLength_ = length; }
};

} // namespace qb
