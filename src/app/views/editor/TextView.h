#pragma once

#include "app/views/editor/HeightTree.h"
#include "app/views/editor/TextChange.h"
#include "app/views/editor/TextDocument.h"

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qb {

class CollapsedLineSection;
class IBackgroundRenderer;
class IVisualLineTransformer;
class TextDocument;
class VisualLine;
class VisualLineElement;
class VisualLineElementGenerator;
struct VisualLineLayoutOptions;

// Renders a TextDocument as visual lines: asks the element generators and line
// transformers for each line in view, lays it out, keeps the line heights in a height
// tree (where collapsed sections count nothing) and draws the lines in view with the
// background renderers, the selection and the caret. Built lines are cached until an
// edit, a redraw request or a change of font, wrap or width drops them, so a keystroke
// rebuilds only the line it changed. It is the viewport of TextArea, which owns the
// caret, the selection and the input; positions here are in document coordinates
// (x from the text's left edge, y from the document's top) unless named view points.
class TextView : public QWidget {
    Q_OBJECT
public:
    explicit TextView(QWidget* parent = nullptr);
    ~TextView() override;

    TextDocument* document() const { return document_; }
    void setDocument(TextDocument* document);
    QFont textFont() const { return font_; }
    void setTextFont(const QFont& font);
    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool wrap);

    // Hooks; every change redraws the whole view.
    const std::vector<VisualLineElementGenerator*>& elementGenerators() const { return generators_; }
    void insertElementGenerator(int index, VisualLineElementGenerator* generator);
    void removeElementGenerator(VisualLineElementGenerator* generator);
    const std::vector<IVisualLineTransformer*>& lineTransformers() const { return transformers_; }
    void addLineTransformer(IVisualLineTransformer* transformer);
    void removeLineTransformer(IVisualLineTransformer* transformer);
    const std::vector<IBackgroundRenderer*>& backgroundRenderers() const { return renderers_; }
    void addBackgroundRenderer(IBackgroundRenderer* renderer);
    void removeBackgroundRenderer(IBackgroundRenderer* renderer);

    std::shared_ptr<CollapsedLineSection> collapseLines(int startLine, int endLine);

    void redraw();
    void redrawLine(int lineNumber);
    void redrawRange(qsizetype offset, qsizetype length);

    // Lines in view, built and laid out; valid until the next edit or redraw.
    const std::vector<VisualLine*>& visibleVisualLines();
    bool visualLinesValid() const { return visibleValid_; }
    // The visual line that shows a document line (built when needed), none for a
    // collapsed line.
    VisualLine* visualLine(int lineNumber);
    // The built visual line that shows a document line, none when it is not built.
    VisualLine* existingVisualLine(int lineNumber) const;
    VisualLine* visualLineAtY(qreal documentY);
    qreal visualTop(const VisualLine& line) const;

    qreal defaultLineHeight() const { return lineHeight_; }
    qreal documentHeight() const;
    qreal documentWidth() const { return maxWidth_; }
    QPointF scrollOffset() const { return scroll_; }
    void setScrollOffset(QPointF offset);
    qreal textLeft() const { return textLeft_; }
    void setTextLeft(qreal left);
    qreal textWidth() const;

    QPointF toDocument(QPointF viewPoint) const { return viewPoint + scroll_ - QPointF(textLeft_, 0); }
    QPointF toView(QPointF documentPoint) const { return documentPoint - scroll_ + QPointF(textLeft_, 0); }
    // The caret offset nearest to a view point.
    qsizetype offsetAt(QPointF viewPoint);
    struct ElementHit {
        VisualLine* line = nullptr;
        VisualLineElement* element = nullptr;
        qsizetype documentOffset = 0;
    };
    // The drawn element under a view point (a checkbox, an image), if any.
    std::optional<ElementHit> elementAt(QPointF viewPoint);
    // Caret rectangle of a document offset in document coordinates.
    QRectF caretRect(qsizetype offset);

    void setSelection(qsizetype start, qsizetype end);
    void setCaret(qsizetype offset, bool visible);
    void paintView(QPainter& painter, const QRect& area);

Q_SIGNALS:
    void visualLineConstructionStarting(int firstLineNumber);
    void visualLinesChanged();
    void scrollExtentChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CollapsedLineSection;
    void onDocumentChanged(const TextChange& change);
    void rebuildCollapses();
    void invalidate();
    void dropLine(int key);
    VisualLine* buildLine(int lineNumber);
    VisualLineLayoutOptions layoutOptions() const;
    void storeHeights(const VisualLine& line);
    void uncollapse(CollapsedLineSection* section);
    void resetLayout();

    QPointer<TextDocument> document_;
    QFont font_;
    bool wordWrap_ = false;
    qreal lineHeight_ = 0;
    qreal charWidth_ = 0;
    qreal spaceWidth_ = 0;
    qreal maxWidth_ = 0;
    qreal textLeft_ = 0;
    QPointF scroll_;
    std::vector<VisualLineElementGenerator*> generators_;
    std::vector<IVisualLineTransformer*> transformers_;
    std::vector<IBackgroundRenderer*> renderers_;
    std::vector<std::shared_ptr<CollapsedLineSection>> sections_;
    HeightTree heights_;
    std::unordered_map<int, std::unique_ptr<VisualLine>> cache_;
    std::vector<VisualLine*> visible_;
    bool visibleValid_ = false;
    qsizetype selectionStart_ = 0;
    qsizetype selectionEnd_ = 0;
    qsizetype caret_ = 0;
    bool caretVisible_ = false;
};

} // namespace qb
