/*
 * Restyles or replaces parts of a line as the editor lays it out, leaving the document text alone
 * except when a checkbox is clicked. The colorizer changes the style of elements. The generators
 * work in two steps: firstInterestedOffset names the next document offset they want, or -1 for
 * none, and constructElement supplies the element for it. That element states how many document
 * characters it stands for, which has to equal the length of the markup found. Searches use the
 * whole document's text, so each generator limits its hit to the line in hand.
 */
#pragma once

// Demonstration hooks for the editor control, written the way a formatted view would
// use it: they exercise generators, transformers and pointer hooks in the tests and
// in the screenshots.

#include "app/views/editor/DocumentColorizingTransformer.h"
#include "app/views/editor/InlineObjectElement.h"
#include "app/views/editor/SpacerElement.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextView.h"
#include "app/views/editor/VisualLine.h"
#include "app/views/editor/VisualLineElementGenerator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

namespace qb::test {

// "# " lines at 1.75 times the size and bold; keywords blue, "//" comments grey italic,
// "`code`" on a grey background, "~~x~~" struck through, "_x_" underlined.
class DemoColorizer : public DocumentColorizingTransformer {
protected:
    // Matches are relative to the line's text, so line.offset is added before each changeLinePart.
    // Rules may overlap: a keyword in a heading gets both the larger size and the colour.
    void colorizeLine(const TextLine& line) override {
        const QString text = context().document->text(line.offset, line.length);
        if (text.startsWith(QLatin1String("# "))) {
            changeLinePart(line.offset, line.endOffset(), [](VisualLineElement& e) {
                // The size is scaled from what the element already has, so 12 points become 21.
                // This needs a font sized in points, since pointSizeF returns -1 for one sized in
                // pixels.
                e.style().font.setPointSizeF(e.style().font.pointSizeF() * 1.75);
                e.style().font.setBold(true);
            });
        }
        static const QRegularExpression keywords(QStringLiteral("\\b(int|return|if|else|for|while)\\b"));
        for (auto it = keywords.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            changeLinePart(line.offset + m.capturedStart(), line.offset + m.capturedEnd(), [](VisualLineElement& e) {
                e.style().foreground = QColor(0x1A, 0x6D, 0xD6);
                e.style().font.setBold(true);
            });
        }
        static const QRegularExpression code(QStringLiteral("`[^`]*`"));
        for (auto it = code.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            changeLinePart(line.offset + m.capturedStart(), line.offset + m.capturedEnd(),
                           [](VisualLineElement& e) { e.style().background = QColor(0xEC, 0xEE, 0xF1); });
        }
        static const QRegularExpression strike(QStringLiteral("~~[^~]+~~"));
        for (auto it = strike.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            changeLinePart(line.offset + m.capturedStart(), line.offset + m.capturedEnd(),
                           [](VisualLineElement& e) { e.style().strikethrough = true; });
        }
        // No space may stand between the underscores, so "_a b_" stays plain, while
        // "snake_case_name" gets "_case_" underlined.
        static const QRegularExpression under(QStringLiteral("_[^_ ]+_"));
        for (auto it = under.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            changeLinePart(line.offset + m.capturedStart(), line.offset + m.capturedEnd(),
                           [](VisualLineElement& e) { e.style().underline = true; });
        }
        // Runs last so that its grey replaces the blue of a keyword inside the comment; the
        // keyword's bold stays, as it is not touched here.
        const qsizetype comment = text.indexOf(QLatin1String("//"));
        if (comment >= 0) {
            changeLinePart(line.offset + comment, line.endOffset(), [](VisualLineElement& e) {
                e.style().foreground = QColor(0x8A, 0x8F, 0x98);
                e.style().font.setItalic(true);
            });
        }
    }
};

// Hides every "**" (a zero-width spacer) except on the caret's line.
class MarkupHider : public VisualLineElementGenerator {
public:
    explicit MarkupHider(TextArea* area) : area_(area) {}
    qsizetype firstInterestedOffset(qsizetype start) override {
        const TextDocument& document = *context().document;
        if (document.lineByOffset(area_->caretOffset()).number == context().firstLineNumber)
            return -1;
        const TextLine line = document.lineByNumber(context().firstLineNumber);
        const qsizetype at = document.text().indexOf(QLatin1String("**"), start);
        return at >= 0 && at + 2 <= line.endOffset() ? at : -1;
    }
    std::unique_ptr<VisualLineElement> constructElement(qsizetype) override {
        return std::make_unique<SpacerElement>(2, 0);
    }

private:
    TextArea* area_;
};

// "![img]" becomes a 40 by 60 picture standing on the baseline.
class ImageGenerator : public VisualLineElementGenerator {
public:
    static constexpr qreal kHeight = 60;
    qsizetype firstInterestedOffset(qsizetype start) override {
        const TextLine line = context().document->lineByNumber(context().firstLineNumber);
        const qsizetype at = context().document->text().indexOf(QLatin1String("![img]"), start);
        return at >= 0 && at + 6 <= line.endOffset() ? at : -1;
    }
    std::unique_ptr<VisualLineElement> constructElement(qsizetype) override {
        return std::make_unique<InlineObjectElement>(6, InlineMetrics{40, kHeight, 0},
                                                     [](QPainter& painter, const QRectF& rect) {
                                                         painter.fillRect(rect, QColor(0x3D, 0x8B, 0xFD));
                                                         // Insets the 40 by 60 picture to a 28 by 24 patch in
                                                         // its upper half.
                                                         painter.fillRect(rect.adjusted(6, 6, -6, -30), QColor(0xFF, 0xF0, 0xA0));
                                                     });
    }
};

// "[ ]" and "[x]" become a drawn box; a click on it ticks or clears the box in the text.
class CheckboxGenerator : public VisualLineElementGenerator {
public:
    class Box : public InlineObjectElement {
    public:
        explicit Box(bool ticked)
            : InlineObjectElement(3, InlineMetrics{14, 12, 2},
                                  [ticked](QPainter& painter, const QRectF& rect) {
                                      // Right and bottom are pulled in one further than left and
                                      // top because drawRect with a thin pen paints one pixel
                                      // beyond the rectangle there.
                                      const QRectF box = rect.adjusted(1, 1, -2, -2);
                                      if (ticked)
                                          painter.fillRect(box, QColor(0x1A, 0x6D, 0xD6));
                                      else
                                          painter.drawRect(box);
                                  }) {}
    };

    // The hook keeps using this and area_, so the generator has to live as long as the area can
    // deliver pointer events to it.
    explicit CheckboxGenerator(TextArea* area) : area_(area) {
        area->addPointerHook([this](TextArea::PointerEventKind kind, QMouseEvent& event) {
            if (kind != TextArea::PointerEventKind::Press || event.button() != Qt::LeftButton)
                return false;
            const auto hit = area_->textView()->elementAt(event.position());
            // The cast lets only checkbox elements through, so a press on another kind of inline
            // object is left to the default handling.
            if (!hit || !dynamic_cast<Box*>(hit->element))
                return false;
            TextDocument* document = area_->document();
            const bool ticked = document->charAt(hit->documentOffset + 1) != u' ';
            // One character is swapped for one, "[ ]" to "[x]" or back, so later offsets do not
            // move. Returning true then keeps the press from its default handling.
            document->replace(hit->documentOffset + 1, 1, ticked ? QStringLiteral(" ") : QStringLiteral("x"));
            return true;
        });
    }
    qsizetype firstInterestedOffset(qsizetype start) override {
        const TextLine line = context().document->lineByNumber(context().firstLineNumber);
        static const QRegularExpression box(QStringLiteral("\\[[ x]\\]"));
        // Cutting the text at the line end keeps a match from reaching into a later line, while
        // offsets still count from the document's start.
        const auto match = box.match(context().document->text().left(line.endOffset()), start);
        return match.hasMatch() ? match.capturedStart() : -1;
    }
    std::unique_ptr<VisualLineElement> constructElement(qsizetype offset) override {
        return std::make_unique<Box>(context().document->charAt(offset + 1) == u'x');
    }

private:
    TextArea* area_;
};

} // namespace qb::test
