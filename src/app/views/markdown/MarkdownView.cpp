/*
 * Keeps the formatted view of an editor in step with its document, caret, theme and width. present
 * takes a line's kind and spans from the lazily updated model and decides between raw and
 * formatted; elementsFor turns that answer into replacement elements and colorize into styles.
 * elementsFor also records the state it built from in drawnLines_, and refresh compares those
 * records with the current state to pick the lines to rebuild. A change of look that this state
 * doesn't carry has to reset lastKey_ as well, or the old elements are served again. Line numbers
 * count from 1, model indices and the revealed range from 0.
 */
#include "app/views/markdown/MarkdownView.h"

#include "app/AppFonts.h"
#include "app/views/editor/CollapsedLineSection.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "app/views/editor/VisualLine.h"
#include "app/views/markdown/MarkdownBackgroundRenderer.h"
#include "app/views/markdown/MarkdownCodeColors.h"
#include "app/views/markdown/MarkdownColorizer.h"
#include "app/views/markdown/MarkdownElementGenerator.h"
#include "app/views/markdown/MarkdownElements.h"
#include "app/views/markdown/MarkdownFonts.h"
#include "app/views/markdown/MarkdownGutter.h"
#include "app/views/markdown/MarkdownImages.h"
#include "app/views/markdown/MarkdownPalette.h"
#include "core/Exception.h"
#include "core/platform/PlatformActions.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <algorithm>
#include <set>

namespace qb {

// A null fence prints as "null" and an empty one as nothing, the same distinction operator==
// makes. The table shows only as present or absent, so two states that differ just in layout
// identity print alike.
QString MarkdownDrawnLine::toString() const {
    return QStringLiteral(
               "MarkdownDrawnLine { Kind = %1, Level = %2, Fence = %3, Revealed = %4, Table = %5 }")
        .arg(qb::toString(kind))
        .arg(level)
        .arg(fence.isNull() ? QStringLiteral("null") : fence)
        .arg(revealed ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(table ? QStringLiteral("layout") : QStringLiteral("null"));
}

QString MarkdownPendingElement::toString() const {
    return QStringLiteral("MarkdownPendingElement { Offset = %1, Length = %2, Create = %3 }")
        .arg(offset)
        .arg(length)
        .arg(create ? QStringLiteral("factory") : QStringLiteral("null"));
}

// The hooks are created here but join the editor only in setEnabled. The signal connections, the
// event filter and the pointer hook are live from here until dispose.
MarkdownView::MarkdownView(TextEditor* editor, LinkOpener linkOpener)
    : editor_(editor), linkOpener_(std::move(linkOpener)) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    // An empty opener is replaced here, so later code can call linkOpener_ without testing it.
    if (!linkOpener_)
        linkOpener_ = [](const QString& target) { return PlatformActions().openWithShell(target); };
    insertion_ = std::make_unique<MarkdownElementGenerator>(*this, true);
    replacement_ = std::make_unique<MarkdownElementGenerator>(*this, false);
    colorizer_ = std::make_unique<MarkdownColorizer>(*this);
    background_ = std::make_unique<MarkdownBackgroundRenderer>(*this);
    gutter_ = std::make_unique<MarkdownGutter>(*this);
    images_ = std::make_unique<MarkdownImages>();
    codeColors_ = std::make_unique<MarkdownCodeColors>();

    TextArea* area = editor->textArea();
    TextView* view = editor->textView();
    // The handles are kept so that dispose can cut these connections one by one. The connection to
    // the document's own changed signal isn't among them: attachDocument makes and breaks it with
    // each document.
    connections_ << connect(editor, &TextEditor::documentChanged, this,
                            &MarkdownView::onEditorDocumentChanged)
                 << connect(editor, &TextEditor::themeChanged, this, &MarkdownView::onThemeChanged)
                 << connect(area, &TextArea::caretPositionChanged, this, &MarkdownView::onCaretChanged)
                 << connect(area, &TextArea::selectionChanged, this, &MarkdownView::onCaretChanged)
                 << connect(view, &TextView::visualLinesChanged, this, &MarkdownView::onVisualLinesChanged)
                 << connect(view, &TextView::visualLineConstructionStarting, this,
                            &MarkdownView::onConstructionStarting)
                 << connect(images_.get(), &MarkdownImages::changed, this,
                            [this] {
                                // A picture that arrives changes neither the text version nor the
                                // drawn state, so refresh wouldn't notice it. The lines with an
                                // image span are therefore rebuilt directly.
                                redrawWhere([](const MarkdownLine& line) {
                                    return std::any_of(line.spans().begin(), line.spans().end(),
                                                       [](const MarkdownSpan& span) {
                                                           return span.kind == MarkdownSpanKind::Image;
                                                       });
                                });
                            })
                 << connect(codeColors_.get(), &MarkdownCodeColors::changed, this, [this] {
                        redrawWhere(
                            [](const MarkdownLine& line) { return line.kind() == MarkdownLineKind::Code; });
                    });
    view->installEventFilter(this);
    // The starting width is stored so that a resize event that keeps it isn't taken for a width
    // change.
    viewWidth_ = view->width();
    pointerHook_ = area->addPointerHook(
        [this](TextArea::PointerEventKind kind, QMouseEvent& event) { return onPointer(int(kind), event); });
    // The documentChanged connection reports only later switches, so the document already in the
    // editor is attached by hand.
    attachDocument(editor->document());
}

// The editor holds raw pointers to the hooks owned here, so they must be taken out of it before
// the members are destroyed.
MarkdownView::~MarkdownView() {
    dispose();
}

// The family is resolved on the first call and kept for the process.
QString MarkdownView::monospaceFamily() {
    // The family actually drawn fixed-pitch: the name "monospace" alone may resolve to a
    // proportional face.
    static const QString family = AppFonts::fixedFont().family();
    return family;
}

// Level 1 gives 1.75 * 14 = 24.5 and level 6 gives 14. Levels above 6 use the factor of level 6,
// and levels below 1 get the base size.
qreal MarkdownView::headingSize(int level) {
    static constexpr qreal factors[] = {1.75, 1.5, 1.3, 1.15, 1.05, 1.0};
    if (level < 1)
        return kBaseSize;
    return std::max<qreal>(1, factors[std::min(level, 6) - 1] * kBaseSize);
}

// Falls back to the light palette once the editor is gone. The reference may be kept, as
// addFormattedElements does in its factories, because both palettes live for the process.
const MarkdownPalette& MarkdownView::palette() const {
    return editor_ && editor_->isDarkTheme() ? MarkdownPalette::dark() : MarkdownPalette::light();
}

// Switching on saves the editor's font and wrap setting before replacing them, and switching off
// puts them back. Does nothing if the state is already the wanted one, after dispose, or when the
// editor is gone.
void MarkdownView::setEnabled(bool enabled) {
    if (disposed_ || enabled == enabled_ || !editor_)
        return;
    TextView* view = editor_->textView();
    TextArea* area = editor_->textArea();
    if (enabled) {
        const QFont current = editor_->textFont();
        savedFamily_ = current.family();
        // A QFont is sized in points or in pixels and reports -1 for the other unit. Both are
        // saved, and the positive one tells which unit to restore.
        savedPointSize_ = current.pointSizeF();
        savedPixelSize_ = current.pixelSize();
        savedWrap_ = editor_->wordWrap();
        // Must be set before computeReveal below, which answers (-1, -1) while the view is
        // disabled.
        enabled_ = true;
        editor_->setTextFont(MarkdownFonts::make(QApplication::font().family(), kBaseSize));
        editor_->setWordWrap(true);
        // Positions 0 and 1 put both generators ahead of those already in the view, the insertion
        // one first.
        view->insertElementGenerator(0, insertion_.get());
        view->insertElementGenerator(1, replacement_.get());
        view->addLineTransformer(colorizer_.get());
        view->addBackgroundRenderer(background_.get());
        area->insertLeftMargin(0, gutter_.get());
        const auto range = computeReveal();
        firstRevealed_ = range.first;
        lastRevealed_ = range.second;
    } else {
        view->removeElementGenerator(insertion_.get());
        view->removeElementGenerator(replacement_.get());
        view->removeLineTransformer(colorizer_.get());
        view->removeBackgroundRenderer(background_.get());
        area->removeLeftMargin(gutter_.get());
        enabled_ = false;
        // Starts from the editor's current font and resets only family and size, so its other
        // attributes stay as they are.
        QFont restored = editor_->textFont();
        if (savedFamily_)
            restored.setFamily(*savedFamily_);
        if (savedPointSize_ > 0)
            restored.setPointSizeF(savedPointSize_);
        else if (savedPixelSize_ > 0)
            restored.setPixelSize(savedPixelSize_);
        editor_->setTextFont(restored);
        editor_->setWordWrap(savedWrap_);
        firstRevealed_ = lastRevealed_ = -1;
        uncollapseAll();
        resetCursor();
    }
    // onThemeChanged does nothing while formatting is off, so elements cached before a switch-off
    // could still point to the other palette. Dropping the key and the records makes the redraw
    // build each line anew.
    drawnLines_.clear();
    lastKey_.reset();
    view->redraw();
}

// Only lines with an image span depend on the folder, so the others keep their elements. The image
// store gets the new folder before the redraw is requested.
void MarkdownView::setImageDirectory(const QString& folder) {
    if (folder == imageDirectory_)
        return;
    imageDirectory_ = folder;
    images_->setImageDirectory(folder);
    redrawWhere([](const MarkdownLine& line) {
        return std::any_of(line.spans().begin(), line.spans().end(),
                           [](const MarkdownSpan& span) { return span.kind == MarkdownSpanKind::Image; });
    });
}

// Brings the model up to the document's current version before handing it out, so callers should
// ask here each time and not keep the pointer across edits or a document switch. Null when there
// is no editor or document.
MarkdownDocument* MarkdownView::model() {
    TextDocument* document = editor_ ? editor_->document() : nullptr;
    if (!document)
        return nullptr;
    if (!model_ || modelDocument_ != document) {
        // The callbacks hold a guarded pointer, so a model that outlives its text document reads
        // zero lines and null strings instead of a destroyed object. The model asks by index from
        // 0 and the document answers by number from 1, hence index + 1.
        const QPointer<TextDocument> source(document);
        model_ = std::make_unique<MarkdownDocument>(
            [source] { return source ? source->lineCount() : 0; },
            [source](int index) { return source ? source->lineText(index + 1) : QString(); });
        modelDocument_ = document;
        modelVersion_ = document->version();
        tableCache_.clear();
        return model_.get();
    }
    const TextVersion now = document->version();
    if (modelVersion_.isValid() && modelVersion_.belongsToSameDocumentAs(now)) {
        if (!(modelVersion_ == now)) {
            const QList<TextChange> changes = modelVersion_.changesTo(now);
            if (!changes.isEmpty()) {
                // Text before the smallest changed offset is the same in both versions, so parsing
                // can resume at the line holding it. With changes at offsets 40 and 12, it resumes
                // at the line of offset 12.
                qsizetype first = changes.front().offset;
                for (const TextChange& change : changes)
                    first = std::min(first, change.offset);
                // A deletion at the end can leave the offset beyond the shorter text, so it is
                // capped at the text length before the lookup.
                const int line = document->lineByOffset(std::min(first, document->textLength())).number;
                model_->invalidate(line - 1);
            }
        }
    } else {
        // Without a comparable earlier version there is no list of changes to go by, so the model
        // is invalidated from its first line and the table layouts are dropped.
        model_->invalidate(0);
        tableCache_.clear();
    }
    modelVersion_ = now;
    return model_.get();
}

// Recorded line numbers can lie past the end after lines are removed, so callers check here before
// asking the document for a line. With no document, each line counts as deleted.
bool MarkdownView::isDeleted(int lineNumber) const {
    TextDocument* document = editor_ ? editor_->document() : nullptr;
    return !document || lineNumber < 1 || lineNumber > document->lineCount();
}

// Gives a default, blank presentation for a line that doesn't exist. The result depends on the
// stored revealed range, so that range must be updated before lines are compared or built.
MarkdownPresentation MarkdownView::present(int lineNumber) {
    MarkdownPresentation result;
    MarkdownDocument* markdown = model();
    if (!markdown || isDeleted(lineNumber))
        return result;
    const int index = lineNumber - 1;
    result.line = markdown->getLine(index);
    // The empty range (-1, -1) contains no index, because indices start at 0.
    result.revealed = firstRevealed_ <= index && index <= lastRevealed_;
    // A table line that gets no layout is shown raw even outside the revealed range. Without a
    // layout its cell boundaries would have no spacer widths.
    if (result.line.isTable() && !result.revealed) {
        result.table = tableLayout(index);
        if (!result.table)
            result.revealed = true;
    }
    return result;
}

// Computes the range without storing it; refresh and setEnabled do that. A read-only editor
// reveals nothing, so its text stays formatted wherever the caret is.
std::pair<int, int> MarkdownView::computeReveal() {
    if (!enabled_ || !editor_ || editor_->isReadOnly() || !editor_->document())
        return {-1, -1};
    TextDocument& document = *editor_->document();
    TextArea& area = *editor_->textArea();
    MarkdownDocument* markdown = model();
    const int count = document.lineCount();
    // c and d are the first and last line index to cover. They start at the caret and are widened
    // to include the selection.
    int c = std::clamp(document.lineByOffset(area.caretOffset()).number, 1, count) - 1;
    int d = c;
    if (area.hasSelection()) {
        const int s = document.lineByOffset(area.selectionStart()).number - 1;
        const int e = document.lineByOffset(area.selectionEnd()).number - 1;
        c = std::min(s, c);
        d = std::max(e, d);
    }
    // Both ends grow to their whole block. With the caret at index 7 in a block of 5 to 9 the
    // result is (5, 9); if a selection also reaches up to index 2, a block of its own, it is (2,
    // 9).
    const int first = std::min(c, markdown->getBlockRange(c).first);
    const int last = std::max(d, markdown->getBlockRange(d).second);
    return {first, last};
}

// The key must go first: line, version and revealed range may all be unchanged, and elementsFor
// would then return the old list for the line being rebuilt.
void MarkdownView::redrawLine(int lineNumber) {
    lastKey_.reset();
    if (editor_)
        editor_->textView()->redrawLine(lineNumber);
}

// Without force, an unchanged range ends the call early, which keeps caret moves inside one block
// cheap. Force is for changes the range doesn't show, such as edits or a new width.
void MarkdownView::refresh(bool force) {
    if (!enabled_ || !editor_)
        return;
    // While frozen, the stored range is kept even if the caret has moved, and a forced refresh
    // still compares the lines against it.
    const std::pair<int, int> range =
        frozen_ ? std::make_pair(firstRevealed_, lastRevealed_) : computeReveal();
    if (!force && range == std::make_pair(firstRevealed_, lastRevealed_))
        return;
    firstRevealed_ = range.first;
    lastRevealed_ = range.second;
    syncCollapsed(std::nullopt);
    TextView* view = editor_->textView();
    // The loop erases entries from drawnLines_, so it walks a copy.
    const auto snapshot = drawnLines_;
    for (const auto& [line, state] : snapshot) {
        // A line the editor no longer holds needs no redraw. Its record is dropped, and
        // elementsFor writes a new one when it builds the line.
        if (isDeleted(line) || !view->existingVisualLine(line)) {
            drawnLines_.erase(line);
            continue;
        }
        if (present(line).state() == state)
            continue;
        drawnLines_.erase(line);
        redrawLine(line);
    }
    view->update();
}

// Keeps the list of the last line asked for, so repeated questions during one line's construction
// don't build it again. The reference points to that single list: a call for another line
// overwrites it.
const QList<MarkdownPendingElement>& MarkdownView::elementsFor(int lineNumber) {
    static const QList<MarkdownPendingElement> none;
    if (!enabled_ || !editor_ || isDeleted(lineNumber))
        return none;
    TextDocument& document = *editor_->document();
    const ElementKey key{lineNumber, document.version(), firstRevealed_, lastRevealed_};
    if (lastKey_ && *lastKey_ == key)
        return lastElements_;
    QList<MarkdownPendingElement> elements;
    const MarkdownPresentation p = present(lineNumber);
    // This record is what refresh later compares with, so it must describe the very presentation
    // the elements below are built from.
    drawnLines_[lineNumber] = p.state();
    const TextLine line = document.lineByNumber(lineNumber);
    // Code and front matter text is moved in by 10 with a spacer that stands for no characters. It
    // is added whether or not the line is revealed, so the text doesn't jump sideways when the
    // caret enters the block.
    if (p.line.isCode() || p.line.isFrontMatter())
        elements.append({int(line.offset), 0, [] { return std::make_unique<MarkdownSpacerElement>(0, 10); }});
    if (!p.revealed)
        addFormattedElements(lineNumber, p, elements);
    // When the next line is collapsed, this line also has to stand for its characters. The
    // zero-width spacer starts at this line's delimiter and runs to the end of the hidden text: a
    // delimiter of 1 and a hidden row of 9 characters give length 10.
    const auto next = collapsed_.find(lineNumber + 1);
    if (next != collapsed_.end() && next->second->isCollapsed() && lineNumber < document.lineCount()) {
        const TextLine hidden = document.lineByNumber(lineNumber + 1);
        const int length = int(line.delimiterLength + hidden.length);
        elements.append({int(line.endOffset()), length,
                         [length] { return std::make_unique<MarkdownSpacerElement>(length, 0); }});
    }
    lastElements_ = std::move(elements);
    lastKey_ = key;
    return lastElements_;
}

// Appends one element for each span that is replaced on screen; spans without a factory stay as
// text and are styled by colorize. The factories run later, when the editor builds the line, so
// they capture lengths and texts by value.
void MarkdownView::addFormattedElements(int lineNumber, const MarkdownPresentation& p,
                                        QList<MarkdownPendingElement>& elements) {
    TextDocument& document = *editor_->document();
    const qsizetype lineOffset = document.lineByNumber(lineNumber).offset;
    const MarkdownPalette* colours = &palette();
    // Start of the latest image that has no picture element. A markup span starting at the same
    // place then becomes the image icon instead of vanishing, which relies on the image span
    // coming before its markup in the list.
    int imageMark = -1;
    auto spacer = [](int length, qreal width) {
        return [length, width] { return std::make_unique<MarkdownSpacerElement>(length, width); };
    };
    auto glyph = [](int length, QString text, bool whitespace) {
        return [length, text = std::move(text), whitespace] {
            return std::make_unique<MarkdownGlyphElement>(length, text, whitespace);
        };
    };
    for (const MarkdownSpan& span : p.line.spans()) {
        const int offset = int(lineOffset + span.start);
        const int length = span.length;
        std::function<std::unique_ptr<VisualLineElement>()> create;
        switch (span.kind) {
        case MarkdownSpanKind::Markup:
            if (span.start == imageMark)
                create = [length, colours] {
                    return std::make_unique<MarkdownImageIconElement>(length, *colours);
                };
            else
                create = spacer(length, 0);
            break;
        case MarkdownSpanKind::Entity:
            create = glyph(length, span.target.isNull() ? QString() : span.target, false);
            break;
        case MarkdownSpanKind::Image:
            // Images in table cells aren't laid out as pictures; they take the icon path below.
            if (!p.line.isTable())
                create = imageElement(lineNumber, span);
            if (!create)
                imageMark = span.start;
            break;
        case MarkdownSpanKind::Bullet:
            create = glyph(length, QStringLiteral("\u2022"), true);
            break;
        case MarkdownSpanKind::OrderedMarker:
            // The marker keeps its typed text but becomes a single glyph element, like the bullet.
            create = glyph(length, document.text(offset, length), true);
            break;
        case MarkdownSpanKind::TaskOpen:
        case MarkdownSpanKind::TaskDone: {
            const bool ticked = span.kind == MarkdownSpanKind::TaskDone;
            create = [length, colours, ticked] {
                return std::make_unique<MarkdownCheckboxElement>(length, *colours, ticked);
            };
            break;
        }
        case MarkdownSpanKind::QuoteMarker:
            // The first marker takes 4 and each further one 18, so markers in columns 0, 1 and 2
            // take 4 + 18 + 18 = 40 together.
            create = spacer(length, span.column == 0 ? 4 : 18);
            break;
        case MarkdownSpanKind::Indent:
            // Each column of indent is 7 wide whatever characters were typed: column 4 gives 28.
            create = spacer(length, span.column * 7);
            break;
        case MarkdownSpanKind::CellBoundary:
            // Spacers are stored by line index, hence lineNumber - 1. A line or boundary the
            // layout doesn't know gets width 0.
            if (p.table)
                create = spacer(length, p.table->spacer(lineNumber - 1, span.column));
            break;
        default:
            break;
        }
        if (create)
            elements.append({offset, length, std::move(create)});
    }
}

namespace {

void setFamily(VisualLineElement& element, const QString& family) {
    element.style().font.setFamily(family);
}

// Sizes below 1 are raised to 1, since a font's pixel size has to be positive.
void setSize(VisualLineElement& element, qreal size) {
    MarkdownFonts::setPixelSize(element.style().font, std::max<qreal>(size, 1));
}

void setBold(VisualLineElement& element) {
    element.style().font.setWeight(QFont::Bold);
}

} // namespace

// Styles the whole line by its kind first and then span by span. The order matters: span styles
// build on the line's font and override its colours.
void MarkdownView::colorize(int lineNumber, MarkdownColorizer& colorizer) {
    if (!enabled_ || !editor_ || isDeleted(lineNumber))
        return;
    const MarkdownPresentation p = present(lineNumber);
    const MarkdownPalette& colours = palette();
    const TextLine textLine = editor_->document()->lineByNumber(lineNumber);
    const qsizetype s = textLine.offset;
    const qsizetype e = textLine.endOffset();
    const QString mono = monospaceFamily();
    const QBrush muted = colours.muted;
    // Skips empty ranges, such as those of an empty line. The actions capture locals by reference,
    // so they must run within this call.
    auto change = [&](qsizetype from, qsizetype to, const std::function<void(VisualLineElement&)>& action) {
        if (from < to)
            colorizer.change(from, to, action);
    };
    auto monoCode = [&mono](VisualLineElement& element) {
        setFamily(element, mono);
        setSize(element, kCodeSize);
    };
    auto mute = [&muted](VisualLineElement& element) { element.style().foreground = muted; };
    const bool revealed = p.revealed;
    switch (p.line.kind()) {
    case MarkdownLineKind::Heading:
        // The larger size applies to raw headings too, so the line keeps its text size when the
        // caret enters it. Level 6 has the base size and is set apart by the muted colour.
        if (p.line.level() >= 1) {
            const int level = p.line.level();
            change(s, e, [level, &muted](VisualLineElement& element) {
                setSize(element, headingSize(level));
                setBold(element);
                if (level == 6)
                    element.style().foreground = muted;
            });
        }
        break;
    case MarkdownLineKind::SetextUnderline:
    case MarkdownLineKind::ThematicBreak:
        if (revealed)
            change(s, e, mute);
        break;
    case MarkdownLineKind::TableHeader:
        // A raw table is set in the fixed-pitch font so that pipes typed in line also appear in
        // line. A formatted one keeps the text font, with a bold header.
        if (!revealed)
            change(s, e, setBold);
        else
            change(s, e, monoCode);
        break;
    case MarkdownLineKind::TableDelimiter:
        if (revealed)
            change(s, e, [&](VisualLineElement& element) {
                monoCode(element);
                mute(element);
            });
        break;
    case MarkdownLineKind::TableRow:
        if (revealed)
            change(s, e, monoCode);
        break;
    case MarkdownLineKind::FenceOpen:
    case MarkdownLineKind::FenceClose:
    case MarkdownLineKind::FrontMatterOpen:
    case MarkdownLineKind::FrontMatter:
    case MarkdownLineKind::FrontMatterClose:
        change(s, e, [&](VisualLineElement& element) {
            monoCode(element);
            mute(element);
        });
        break;
    case MarkdownLineKind::Code:
        // The code font goes on first, so whatever colorizeCode sets comes on top of it.
        change(s, e, monoCode);
        colorizeCode(lineNumber, p.line, colorizer, colours);
        break;
    default:
        break;
    }
    for (const MarkdownSpan& span : p.line.spans()) {
        const qsizetype from = s + span.start;
        // The end is cut at the line's end so that no style reaches the delimiter or the next
        // line.
        const qsizetype to = std::min<qsizetype>(s + span.start + span.length, e);
        switch (span.kind) {
        case MarkdownSpanKind::Markup:
        case MarkdownSpanKind::TaskOpen:
        case MarkdownSpanKind::QuoteMarker:
        case MarkdownSpanKind::CellBoundary:
            // In a formatted line these characters are replaced by elements, so muting them
            // matters only when they are shown raw.
            if (revealed)
                change(from, to, mute);
            break;
        case MarkdownSpanKind::Bullet:
        case MarkdownSpanKind::OrderedMarker:
        case MarkdownSpanKind::Html:
            change(from, to, mute);
            break;
        case MarkdownSpanKind::TaskDone:
            if (revealed)
                change(from, to, mute);
            else
                change(s + span.start + span.length, e, [&muted](VisualLineElement& element) {
                    element.style().foreground = muted;
                    element.style().strikethrough = true;
                });
            break;
        case MarkdownSpanKind::Bold:
            change(from, to, setBold);
            break;
        case MarkdownSpanKind::Italic:
            change(from, to, [](VisualLineElement& element) { element.style().font.setItalic(true); });
            break;
        case MarkdownSpanKind::Strikethrough:
            change(from, to, [](VisualLineElement& element) { element.style().strikethrough = true; });
            break;
        case MarkdownSpanKind::Highlight:
            change(from, to, [&colours](VisualLineElement& element) {
                element.style().background = colours.highlightBackground;
            });
            break;
        case MarkdownSpanKind::Code:
            change(from, to, [&mono, &colours](VisualLineElement& element) {
                setFamily(element, mono);
                // The size is relative to the font already set on the element: 14 * 0.9 = 12.6 in
                // plain text, the same as kCodeSize, and 24.5 * 0.9 = 22.05 in a level 1 heading.
                setSize(element, MarkdownFonts::pixelSize(element.style().font) * 0.9);
                element.style().background = colours.codeBackground;
            });
            break;
        case MarkdownSpanKind::Link:
            change(from, to, [&colours](VisualLineElement& element) {
                element.style().foreground = colours.link;
                element.style().underline = true;
            });
            break;
        case MarkdownSpanKind::WikiLink:
            change(from, to,
                   [&colours](VisualLineElement& element) { element.style().foreground = colours.link; });
            break;
        case MarkdownSpanKind::Tag:
            change(from, to, [&colours](VisualLineElement& element) {
                element.style().foreground = colours.tag;
                element.style().background = colours.tagBackground;
            });
            break;
        case MarkdownSpanKind::Image:
            if (!revealed)
                change(from, to, [&muted](VisualLineElement& element) {
                    element.style().foreground = muted;
                    element.style().font.setItalic(true);
                });
            break;
        default:
            break;
        }
    }
}

// Rebuilds the drawn lines that pass the test even though their recorded state is unchanged. Lines
// not built at the moment are skipped, as they are coloured and filled when the editor next
// constructs them.
void MarkdownView::redrawWhere(const std::function<bool(const MarkdownLine&)>& test) {
    if (!enabled_ || disposed_ || !editor_)
        return;
    TextView* view = editor_->textView();
    MarkdownDocument* markdown = model();
    if (!markdown)
        return;
    const auto snapshot = drawnLines_;
    for (const auto& [line, state] : snapshot) {
        if (isDeleted(line) || !view->existingVisualLine(line))
            continue;
        if (test(markdown->getLine(line - 1))) {
            drawnLines_.erase(line);
            redrawLine(line);
        }
    }
}

// Moves the view to another document, or to none when given null, as dispose does. The caches
// dropped here are keyed by line or version of the former document and would give wrong answers
// for the new one.
void MarkdownView::attachDocument(TextDocument* document) {
    if (attached_)
        disconnect(attached_, nullptr, this, nullptr);
    uncollapseAll();
    model_.reset();
    modelDocument_ = nullptr;
    modelVersion_ = TextVersion();
    tableCache_.clear();
    drawnLines_.clear();
    codeTexts_.clear();
    lastKey_.reset();
    attached_ = document;
    if (document)
        connect(document, &TextDocument::changed, this, &MarkdownView::onDocumentChanged);
}

void MarkdownView::onEditorDocumentChanged() {
    attachDocument(editor_ ? editor_->document() : nullptr);
    refresh(true);
}

// Forced, because an edit can change the kind of other lines while the revealed range stays put:
// typing an opening fence turns the lines below it into code.
void MarkdownView::onDocumentChanged(const TextChange&) {
    refresh(true);
}

void MarkdownView::onCaretChanged() {
    refresh(false);
}

// The drawn state holds no colours, so refresh would find nothing to do after a theme switch. All
// records are dropped and the whole view is redrawn instead.
void MarkdownView::onThemeChanged() {
    if (!enabled_ || !editor_)
        return;
    drawnLines_.clear();
    lastKey_.reset();
    editor_->textView()->redraw();
}

// Keeps drawnLines_ from growing while the user scrolls. Past 256 entries, those of lines out of
// view are removed; this waits until the visual lines are valid, since the visible list is read
// here.
void MarkdownView::onVisualLinesChanged() {
    if (!editor_ || int(drawnLines_.size()) <= kDrawnLineLimit || !editor_->textView()->visualLinesValid())
        return;
    std::set<int> inView;
    for (VisualLine* line : editor_->textView()->visibleVisualLines())
        inView.insert(line->firstLineNumber());
    std::erase_if(drawnLines_, [&inView](const auto& entry) { return !inView.contains(entry.first); });
}

// Collapsed rows are brought up to date before the editor builds lines, because elementsFor reads
// collapsed_ to decide whether a line also covers the next one.
void MarkdownView::onConstructionStarting(int firstLineNumber) {
    if (enabled_)
        syncCollapsed(firstLineNumber);
}

bool MarkdownView::eventFilter(QObject* watched, QEvent* event) {
    if (editor_ && watched == editor_->textView() && event->type() == QEvent::Resize) {
        const qreal width = static_cast<QResizeEvent*>(event)->size().width();
        // A change of height alone is ignored. The event is only observed: the base class returns
        // false, so the view still handles it.
        if (width != viewWidth_) {
            viewWidth_ = width;
            onViewWidthChanged(width);
        }
    }
    return QObject::eventFilter(watched, event);
}

// Table layouts are the part built for a given width, so with none cached there is nothing to
// compare again.
void MarkdownView::onViewWidthChanged(qreal) {
    if (enabled_ && !tableCache_.isEmpty())
        refresh(true);
}

// Can be called more than once; the destructor calls it too. It copes with an editor that is
// already gone.
void MarkdownView::dispose() {
    if (disposed_)
        return;
    // Must run before disposed_ is set, because setEnabled returns at once on a disposed view and
    // the hooks would stay in the editor.
    setEnabled(false);
    disposed_ = true;
    for (const auto& connection : std::as_const(connections_))
        disconnect(connection);
    connections_.clear();
    if (editor_) {
        editor_->textView()->removeEventFilter(this);
        editor_->textArea()->removePointerHook(pointerHook_);
    }
    images_->dispose();
    codeColors_->dispose();
    // Cuts the remaining connection to the document and drops the model and the line caches.
    attachDocument(nullptr);
}

} // namespace qb
