#pragma once

#include "app/views/editor/TextVersion.h"
#include "app/views/markdown/MarkdownPresentation.h"
#include "app/views/markdown/MarkdownTableLayout.h"
#include "core/markdown/MarkdownDocument.h"

#include <QCursor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QMouseEvent;
class QPainter;

namespace qb {

class CollapsedLineSection;
class MarkdownBackgroundRenderer;
class MarkdownCodeColors;
class MarkdownColorizer;
class MarkdownElementGenerator;
class MarkdownGutter;
class MarkdownImages;
class MarkdownPalette;
class TextDocument;
class TextEditor;
class TextView;
struct TextChange;

// Turns a text editor control into a formatted markdown presentation without changing
// the text: markup is hidden or drawn as glyphs, headings grow, spans are styled, and
// lists, quotes, task boxes, tables, code blocks, front matter, rules and local images
// are laid out and drawn. The lines around the caret and the selection (widened to
// whole blocks) stay raw with muted markup, so the text remains editable.
//
// It hooks two element generators, a colorizer, a background renderer and a gutter
// into the editor while formatted mode is on. Line kinds and spans come from one
// MarkdownDocument per text document, brought up to date lazily at the first question
// after an edit. Each line's element list is built once per line, version and revealed
// range, and a caret move redraws only the lines whose drawn state changed. Code
// colours and pictures arrive from pool threads through MarkdownCodeColors and
// MarkdownImages. Everything here runs on the UI thread.
class MarkdownView : public QObject {
    Q_OBJECT
public:
    enum CellStyle { None = 0, Bold = 1, Italic = 2, Code = 4, Hidden = 8 };
    using LinkOpener = std::function<bool(const QString&)>;
    static constexpr qreal kBaseSize = 14;
    static constexpr qreal kCodeSize = 12.6;
    static constexpr int kDrawnLineLimit = 256;
    static constexpr int kTableLineLimit = 1000;
    static constexpr int kWidthCacheLimit = 8191;
    static constexpr int kCodeBlockLineLimit = 5000;

    // A null editor is an argument error naming "editor". Links go to the opener; by
    // default the platform's open action.
    explicit MarkdownView(TextEditor* editor, LinkOpener linkOpener = {});
    ~MarkdownView() override;

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    const QString& imageDirectory() const { return imageDirectory_; }
    void setImageDirectory(const QString& folder);
    MarkdownCodeColors& codeColors() { return *codeColors_; }
    MarkdownImages& images() { return *images_; }
    void dispose();
    bool isDisposed() const { return disposed_; }

    // Used by the hooks, the table layout and the pointer handling.
    const MarkdownPalette& palette() const;
    MarkdownDocument* model();
    MarkdownPresentation present(int lineNumber);
    const QList<MarkdownPendingElement>& elementsFor(int lineNumber);
    void colorize(int lineNumber, MarkdownColorizer& colorizer);
    void drawBackground(TextView& textView, QPainter& painter);
    void drawGutter(TextView& textView, QPainter& painter, qreal gutterWidth);
    void refresh(bool force);

    // First and last revealed line index, (-1, -1) for none.
    std::pair<int, int> revealedRange() const { return {firstRevealed_, lastRevealed_}; }
    std::pair<int, int> computeReveal();
    const std::map<int, MarkdownDrawnLine>& drawnLines() const { return drawnLines_; }
    static QString monospaceFamily();
    static qreal headingSize(int level);

    // Code blocks.
    struct CodeBlockText {
        QString code;
        QList<int> lineStarts;
        int start = 0;
    };
    std::optional<CodeBlockText> codeBlock(int lineIndex);
    // Inline images.
    std::function<std::unique_ptr<VisualLineElement>()> imageElement(int lineNumber,
                                                                     const MarkdownSpan& span);
    static std::optional<int> widthHint(QStringView text);

    // Tables.
    std::shared_ptr<const MarkdownTableLayout> tableLayout(int lineIndex);
    std::shared_ptr<const MarkdownTableLayout> buildTableLayout(const MarkdownTable& table,
                                                                qreal maximumWidth);
    qreal cellWidth(QStringView text, const MarkdownLine& line, int from, int to, bool header);
    qreal measure(const QString& text, int style);
    void syncCollapsed(std::optional<int> firstLine);
    bool isCollapsibleHeader(int lineNumber);
    void uncollapseAll();
    const std::map<int, std::shared_ptr<CollapsedLineSection>>& collapsedRows() const { return collapsed_; }

    // Pointer.
    struct Hit {
        bool found = false;
        int line = 0;
        MarkdownSpan span;
    };
    bool linksClickable(Qt::KeyboardModifiers modifiers) const;
    Hit spanAt(QPointF point, const std::function<bool(MarkdownSpanKind)>& test);
    Hit taskAt(QPointF point);
    std::optional<QString> linkAt(QPointF point);
    void toggleTask(int lineNumber, const MarkdownSpan& span);
    void resetCursor();
    bool revealFrozen() const { return frozen_; }

Q_SIGNALS:
    // A clicked link that the opener could not hand to any program (none is installed
    // for it); emitted after the click's handling, so the host may show a message.
    void linkNotOpened(const QString& target);

private:
    struct ElementKey {
        int line = 0;
        TextVersion version;
        int first = -1;
        int last = -1;
        bool operator==(const ElementKey&) const = default;
    };
    struct TableEntry {
        MarkdownTable table;
        std::shared_ptr<const MarkdownTableLayout> layout;
        qreal width = 0;
    };
    struct CachedCode {
        TextVersion version;
        CodeBlockText text;
    };

    void attachDocument(TextDocument* document);
    void onEditorDocumentChanged();
    void onDocumentChanged(const TextChange& change);
    void onCaretChanged();
    void onThemeChanged();
    void onVisualLinesChanged();
    void onConstructionStarting(int firstLineNumber);
    void onViewWidthChanged(qreal width);
    bool onPointer(int kind, QMouseEvent& event);
    void redrawWhere(const std::function<bool(const MarkdownLine&)>& test);
    void redrawLine(int lineNumber);
    void addFormattedElements(int lineNumber, const MarkdownPresentation& presentation,
                              QList<MarkdownPendingElement>& elements);
    void colorizeCode(int lineNumber, const MarkdownLine& line, MarkdownColorizer& colorizer,
                      const MarkdownPalette& palette);
    QBrush brushFor(const QString& colour);
    void drawTableRow(QPainter& painter, const MarkdownPalette& palette, const MarkdownTableLayout& layout,
                      MarkdownLineKind kind, qreal left, qreal top, qreal bottom);
    bool isDeleted(int lineNumber) const;

    QPointer<TextEditor> editor_;
    LinkOpener linkOpener_;
    std::unique_ptr<MarkdownElementGenerator> insertion_;
    std::unique_ptr<MarkdownElementGenerator> replacement_;
    std::unique_ptr<MarkdownColorizer> colorizer_;
    std::unique_ptr<MarkdownBackgroundRenderer> background_;
    std::unique_ptr<MarkdownGutter> gutter_;
    std::unique_ptr<MarkdownImages> images_;
    std::unique_ptr<MarkdownCodeColors> codeColors_;
    QList<MarkdownPendingElement> lastElements_;
    std::optional<ElementKey> lastKey_;
    std::map<int, MarkdownDrawnLine> drawnLines_;
    std::map<int, std::shared_ptr<CollapsedLineSection>> collapsed_;
    std::unique_ptr<MarkdownDocument> model_;
    QPointer<TextDocument> modelDocument_;
    TextVersion modelVersion_;
    QPointer<TextDocument> attached_;
    QHash<int, CachedCode> codeTexts_;
    QHash<QString, QBrush> brushes_;
    QHash<int, TableEntry> tableCache_;
    QHash<QString, qreal> widths_;
    std::optional<QString> savedFamily_;
    qreal savedPointSize_ = 0;
    int savedPixelSize_ = 0;
    bool savedWrap_ = false;
    QString imageDirectory_;
    int firstRevealed_ = -1;
    int lastRevealed_ = -1;
    bool enabled_ = false;
    bool frozen_ = false;
    bool cursorSet_ = false;
    bool disposed_ = false;
    QCursor savedCursor_;
    int pointerHook_ = 0;
    qreal viewWidth_ = -1;
    QList<QMetaObject::Connection> connections_;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace qb
