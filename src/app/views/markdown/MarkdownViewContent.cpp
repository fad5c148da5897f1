// Code colours and inline images of the formatted markdown view.

#include "app/views/editor/InlineObjectElement.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "app/views/markdown/MarkdownCodeColors.h"
#include "app/views/markdown/MarkdownColorizer.h"
#include "app/views/markdown/MarkdownImages.h"
#include "app/views/markdown/MarkdownPalette.h"
#include "app/views/markdown/MarkdownView.h"

#include <QColor>
#include <QPainter>
#include <QRegularExpression>

namespace qb {

std::optional<MarkdownView::CodeBlockText> MarkdownView::codeBlock(int lineIndex) {
    MarkdownDocument* markdown = model();
    if (!markdown || !editor_)
        return std::nullopt;
    const auto [first, last] = markdown->getBlockRange(lineIndex);
    const int start = markdown->getLine(first).kind() == MarkdownLineKind::FenceOpen ? first + 1 : first;
    int end = last;
    if (start < last && markdown->getLine(last).kind() == MarkdownLineKind::FenceClose)
        end = last - 1;
    if (lineIndex < start || lineIndex > end || end - start > kCodeBlockLineLimit)
        return std::nullopt;
    TextDocument& document = *editor_->document();
    const TextVersion version = document.version();
    // Entries are kept by first code line, and an entry counts just while its version equals the
    // document's, so after an edit the text is gathered again.
    const auto cached = codeTexts_.constFind(start);
    if (cached != codeTexts_.constEnd() && cached->version == version)
        return cached->text;
    CodeBlockText text;
    text.start = start;
    // Each line is followed by one newline, so lines "ab" and "c" start at 0 and 3. The document
    // numbers its lines from one, hence i + 1.
    for (int i = start; i <= end; ++i) {
        text.lineStarts.append(int(text.code.size()));
        text.code += document.lineText(i + 1);
        text.code += u'\n';
    }
    // Emptying the whole cache at 64 entries bounds it and also drops entries left over from
    // earlier versions.
    if (codeTexts_.size() >= 64)
        codeTexts_.clear();
    codeTexts_.insert(start, CachedCode{version, text});
    return text;
}

QBrush MarkdownView::brushFor(const QString& colour) {
    const auto it = brushes_.constFind(colour);
    if (it != brushes_.constEnd())
        return *it;
    const QBrush brush{QColor::fromString(colour)};
    brushes_.insert(colour, brush);
    return brush;
}

// Takes the tokens of the whole block, so that a token running over several lines is coloured on
// each of them, and applies the parts that fall on this line. lineNumber counts from one, while
// codeBlock and block->start count from zero.
void MarkdownView::colorizeCode(int lineNumber, const MarkdownLine& line, MarkdownColorizer& colorizer,
                                const MarkdownPalette& colours) {
    if (line.fenceInfo().isNull())
        return;
    const std::optional<CodeBlockText> block = codeBlock(lineNumber - 1);
    if (!block)
        return;
    const std::optional<QList<SyntaxToken>> tokens =
        codeColors_->tokens(block->start, line.fenceInfo(), block->code);
    if (!tokens || tokens->isEmpty())
        return;
    const int index = lineNumber - 1 - block->start;
    if (index < 0 || index >= block->lineStarts.size())
        return;
    const qsizetype o = block->lineStarts[index];
    const TextLine textLine = editor_->document()->lineByNumber(lineNumber);
    const qsizetype length = textLine.length;
    // Skips the tokens that end at or before the start of this line. The search is binary and the
    // loop below stops at the first token past the line, so both need the tokens in document
    // order.
    auto it = std::partition_point(tokens->cbegin(), tokens->cend(),
                                   [o](const SyntaxToken& token) { return token.end() <= o; });
    for (; it != tokens->cend() && it->start < o + length; ++it) {
        const QBrush brush = brushFor(colours.isDark ? it->style.dark : it->style.light);
        // Clips the token to the line and moves it from block to document offsets. With o at 20, a
        // length of 10 and a document offset of 120, a token from 15 to 24 colours 120 to 124.
        const qsizetype from = textLine.offset + std::max<qsizetype>(it->start, o) - o;
        const qsizetype to = textLine.offset + std::min<qsizetype>(o + length, it->end()) - o;
        // The lambda refers to the brush of this loop pass, so it must have run by the time the
        // pass ends.
        if (from < to)
            colorizer.change(from, to,
                             [&brush](VisualLineElement& element) { element.style().foreground = brush; });
    }
}

// Returns a factory for the inline picture, or an empty function when the span has no target or no
// usable image. Requiring a positive width and height also keeps the division for h valid.
std::function<std::unique_ptr<VisualLineElement>()> MarkdownView::imageElement(int lineNumber,
                                                                               const MarkdownSpan& span) {
    if (span.target.isNull() || !editor_)
        return {};
    const std::optional<QString> path = images_->resolve(span.target);
    if (!path)
        return {};
    const std::optional<MarkdownImage> image = images_->get(*path);
    if (!image || image->width <= 0 || image->height <= 0)
        return {};
    const TextView& view = *editor_->textView();
    const qreal viewWidth = view.width() - view.textLeft();
    // Keeps 16 free, and assumes 800 while the view has no width yet. In a view of 600 an image of
    // 1200 by 900 gets a width of 584 and a height of 438. The floor of 32 applies when the view
    // is very narrow.
    const qreal available = (viewWidth > 0 ? viewWidth : 800) - 16;
    qreal w = std::min<qreal>(image->width, std::max<qreal>(available, 32));
    const TextLine line = editor_->document()->lineByNumber(lineNumber);
    // A width written in the markup can make the image smaller but not larger.
    if (const std::optional<int> hint =
            widthHint(editor_->document()->text(line.offset + span.start, span.length)))
        w = std::min<qreal>(w, *hint);
    const qreal h = w * image->height / image->width;
    const QPixmap bitmap = image->bitmap;
    const int length = span.length;
    return [bitmap, w, h, length] {
        return std::make_unique<InlineObjectElement>(
            length, InlineMetrics{w, h, 0}, [bitmap](QPainter& painter, const QRectF& rect) {
                painter.save();
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawPixmap(rect, bitmap, QRectF(bitmap.rect()));
                painter.restore();
            });
    };
}

// Reads the width from markup such as "|300](" or "|300x200]]", both of which give 300; the height
// is matched but not used. Five digits at most keep toInt within range, and a width of zero counts
// as no hint.
std::optional<int> MarkdownView::widthHint(QStringView text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(\|\s*([0-9]{1,5})(?:\s*x\s*[0-9]{1,5})?\s*\](?:\]|\())"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int value = match.captured(1).toInt();
    if (value <= 0)
        return std::nullopt;
    return value;
}

} // namespace qb
