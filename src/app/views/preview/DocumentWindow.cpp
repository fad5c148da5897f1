/*
 * Provides the common frame of a document dialog: menu bar, information panel, zoom bar, search
 * bar and the views for text, large text, hex and images. The build and add methods create the
 * widgets, and many later methods use them without a null check, so building comes first. From
 * then on the model in shown_ holds the state: menu items, buttons and keys change the model, and
 * refreshFrame copies it back into the widgets. attachDocumentViews binds the views to the model's
 * current pane, and releaseFrame unbinds them before that pane is disposed of.
 */
#include "app/views/preview/DocumentWindow.h"

#include "app/AppFonts.h"
#include "app/imaging/RasterBitmaps.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/DocumentWindowViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/MessageWindow.h"
#include "app/views/TextInputWindow.h"
#include "app/views/documents/DocumentScrollHost.h"
#include "app/views/documents/HexDocumentView.h"
#include "app/views/documents/TextDocumentView.h"
#include "app/views/documents/TextSearchBar.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "app/views/markdown/MarkdownCodeColors.h"
#include "app/views/markdown/MarkdownView.h"
#include "app/views/syntax/SyntaxHighlighter.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// Keeps the caret in view when a resize would hide it, and leaves the scroll position
// alone when the caret stays visible (enlarging never scrolls).
class CaretKeeper final : public QObject {
public:
    // The editor becomes the QObject parent, so the filter is deleted with it and needs no other
    // owner.
    explicit CaretKeeper(TextEditor* editor) : QObject(editor), editor_(editor) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && editor_->isVisible()) {
            auto* resize = static_cast<QResizeEvent*>(event);
            TextView* view = editor_->textView();
            // The old size is invalid when the view had none before; there is then nothing to
            // compare with.
            if (view && resize->oldSize().isValid() && watched == view) {
                const QRectF caret = view->caretRect(editor_->textArea()->caretOffset());
                const QPointF scroll = view->scrollOffset();
                // Both rectangles start at the same scroll offset, so they are comparable with the
                // caret's position in the document. With scroll y 100, a caret at 470 to 486 lies
                // inside an old height of 400 (100 to 500) but outside a new height of 300 (100 to
                // 400), so it is scrolled to.
                const QRectF before(scroll, QSizeF(resize->oldSize()));
                const QRectF after(scroll, QSizeF(resize->size()));
                // The zero timer puts the scrolling off until the resize has been handled. The
                // editor is its context object, so nothing runs if the editor is destroyed first.
                if (before.contains(caret) && !after.contains(caret))
                    QTimer::singleShot(0, editor_,
                                       [editor = editor_] { editor->textArea()->scrollToCaret(); });
            }
        }
        // The resize is only observed here, so the view still receives it.
        return QObject::eventFilter(watched, event);
    }

private:
    TextEditor* editor_;
};

// Takes the task by value, which keeps it alive in this coroutine's frame until it ends, even
// though the caller has long returned.
Task<void> swallowErrors(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // A failed command ends quietly; the window's model or controller showed its message.
    }
}

} // namespace

DocumentWindow::DocumentWindow(QWidget* owner, const QString& name)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(name);
    // Qt does not pass a parent's font and palette on to a separate window by default, so they are
    // copied here, as they are at this moment.
    if (owner) {
        setFont(owner->font());
        setPalette(owner->palette());
    }
}

void DocumentWindow::configureEditor(TextEditor* editor) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    QFont font = AppFonts::fixedFont();
    font.setPointSize(12);
    editor->setTextFont(font);
    TextArea* area = editor->textArea();
    // Bars that are always present keep the visible area from changing size as the text grows or
    // shrinks.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setFrameShape(QFrame::NoFrame);
    area->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Each call installs another CaretKeeper, so an editor should be configured once.
    if (TextView* view = editor->textView())
        view->installEventFilter(new CaretKeeper(editor));
}

// The window comes as a QPointer by value, because it may be destroyed while this coroutine is
// suspended; the pointer then reads as null.
Task<void> DocumentWindow::showUntilClosedAsync(QWidget* owner, QPointer<DocumentWindow> window) {
    Q_UNUSED(owner);
    // open() returns at once, unlike exec(), so the wait happens in the co_await below and no
    // nested event loop runs.
    window->open();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    // deleteLater rather than delete, as this may resume from inside one of the window's own
    // signals.
    if (window)
        window->deleteLater();
}

// Unlike the constructor, this needs an owner, since its geometry is read. Modality has to be set
// before the window is shown to take effect.
void DocumentWindow::placeOver(QWidget* owner, int width, int height) {
    DialogWindows::prepare(owner, this);
    setWindowModality(Qt::WindowModal);
    resize(width, height);
    const QPoint centre = owner->geometry().center();
    // Uses the actual size after resize(), which a minimum size may have enlarged. An owner
    // centred at 800,500 and a window of 900 x 600 give the position 350,200.
    move(centre.x() - this->width() / 2, centre.y() - this->height() / 2);
}

// Returns the inner layout, to which the caller adds the content. The outer one has no margins, so
// that the menu bar reaches the window's edges while the content keeps 12 pixels of distance.
QVBoxLayout* DocumentWindow::buildFrame(int minimumWidth, int minimumHeight) {
    setMinimumSize(minimumWidth, minimumHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("DocumentMenuBar"));
    // Keeps the bar inside the dialog on macOS too, instead of at the top of the screen.
    menuBar_->setNativeMenuBar(false);
    root->setMenuBar(menuBar_);
    // addViewItems and addZoomItems fill this menu, so they can only run after buildFrame.
    viewMenu_ = menuBar_->addMenu(MenuText::strip(loc("menu.view")));
    viewMenu_->setObjectName(QStringLiteral("ViewMenu"));

    auto* inner = new QVBoxLayout();
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(0);
    root->addLayout(inner, 1);
    return inner;
}

namespace {

QAction* viewItem(QMenu* menu, const char* key, bool checkable) {
    QAction* action = menu->addAction(loc(key));
    // The object name is the translation key, so an item can be found by the same name in every
    // language.
    action->setObjectName(QString::fromLatin1(key));
    action->setCheckable(checkable);
    return action;
}

} // namespace

void DocumentWindow::addViewItems() {
    auto* group = new QActionGroup(this);
    // Optional: a binary file shows none of the three ticked.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    viewText_ = viewItem(viewMenu_, "dialog.document.view_text", true);
    viewHex_ = viewItem(viewMenu_, "dialog.document.view_hex", true);
    viewFormatted_ = viewItem(viewMenu_, "dialog.document.view_formatted", true);
    for (QAction* radio : {viewText_, viewHex_, viewFormatted_})
        group->addAction(radio);
    wordWrap_ = viewItem(viewMenu_, "dialog.document.word_wrap", true);
    fileInfo_ = viewItem(viewMenu_, "dialog.document.file_info", true);

    // The view is switched away from hex before the formatted preference is stored, so both text
    // items end in the text view and differ in that one flag.
    const auto showText = [this](bool formatted) {
        shown_->switchView(false);
        shown_->setFormattedPreferred(formatted);
        shown_->raiseViewChecks();
        refresh();
    };
    // triggered fires on a user's choice but not on setChecked, so the ticks that refreshFrame
    // sets do not come back here as commands.
    connect(viewText_, &QAction::triggered, this, [showText] { showText(false); });
    connect(viewFormatted_, &QAction::triggered, this, [showText] { showText(true); });
    connect(viewHex_, &QAction::triggered, this, [this] {
        shown_->switchView(true);
        refresh();
    });
    // The handlers look up shown_ when they run, so they act on the model that is current at that
    // moment.
    connect(wordWrap_, &QAction::triggered, this, [this] { shown_->toggleWordWrapCommand()->execute(); });
    connect(fileInfo_, &QAction::triggered, this, [this] { shown_->toggleFileInfoCommand()->execute(); });
}

void DocumentWindow::addZoomItems() {
    zoomBarItem_ = viewItem(viewMenu_, "dialog.document.zoom_bar", true);
    QAction* zoomIn = viewItem(viewMenu_, "dialog.preview.zoom_in", false);
    QAction* zoomOut = viewItem(viewMenu_, "dialog.preview.zoom_out", false);
    QAction* zoomReset = viewItem(viewMenu_, "dialog.preview.zoom_reset", false);
    // Kept as a list so that refreshFrame can show or hide the three steps together.
    zoomItems_ = {zoomIn, zoomOut, zoomReset};
    connect(zoomBarItem_, &QAction::triggered, this, [this] { shown_->toggleZoomBarCommand()->execute(); });
    connect(zoomIn, &QAction::triggered, this, [this] { shown_->zoomIn(); });
    connect(zoomOut, &QAction::triggered, this, [this] { shown_->zoomOut(); });
    connect(zoomReset, &QAction::triggered, this, [this] { shown_->resetZoom(); });
}

// Returns the layout so that the caller can add more beside the label, or below it when stacked.
// The casts give both branches of the conditional one common type.
QBoxLayout* DocumentWindow::buildFileInfoPanel(bool stacked) {
    fileInfoPanel_ = new QWidget(this);
    fileInfoPanel_->setObjectName(QStringLiteral("FileInfoPanel"));
    QBoxLayout* layout = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(fileInfoPanel_))
                                 : static_cast<QBoxLayout*>(new QHBoxLayout(fileInfoPanel_));
    layout->setContentsMargins(0, 0, 0, 0);
    // Side by side, the style's own spacing stays in force.
    if (stacked)
        layout->setSpacing(0);
    infoLabel_ = new QLabel(fileInfoPanel_);
    infoLabel_->setObjectName(QStringLiteral("InfoLabel"));
    infoLabel_->setWordWrap(true);
    infoLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(infoLabel_);
    return layout;
}

// The bar is stored before the buttons are added, because addZoomButton makes it their parent. The
// caller can append to the returned layout.
QHBoxLayout* DocumentWindow::buildZoomBar(int topMargin, bool fixedStepWidths) {
    zoomBar_ = new QWidget(this);
    zoomBar_->setObjectName(QStringLiteral("ZoomBar"));
    auto* layout = new QHBoxLayout(zoomBar_);
    layout->setContentsMargins(0, topMargin, 0, 0);
    layout->setSpacing(4);
    zoomOut_ = addZoomButton(layout, "ZoomOutButton", QStringLiteral("-"), 36, fixedStepWidths);
    zoomReset_ = addZoomButton(layout, "ZoomResetButton", QStringLiteral("100%"), 60, false);
    zoomIn_ = addZoomButton(layout, "ZoomInButton", QStringLiteral("+"), 36, fixedStepWidths);
    connect(zoomOut_, &QPushButton::clicked, this, [this] { shown_->zoomOut(); });
    connect(zoomReset_, &QPushButton::clicked, this, [this] { shown_->resetZoom(); });
    connect(zoomIn_, &QPushButton::clicked, this, [this] { shown_->zoomIn(); });
    return layout;
}

QPushButton* DocumentWindow::addZoomButton(QHBoxLayout* layout, const char* name, const QString& text,
                                           int width, bool fixed) {
    auto* button = new QPushButton(text, zoomBar_);
    button->setObjectName(QString::fromLatin1(name));
    // A fixed button keeps its width whatever its text; the others may grow beyond it.
    if (fixed)
        button->setFixedWidth(width);
    else
        button->setMinimumWidth(width);
    // Buttons in a QDialog are auto-default otherwise, and Enter could then press a zoom step.
    button->setAutoDefault(false);
    layout->addWidget(button);
    return button;
}

// Needs the bar from buildZoomBar as its parent. refreshFrame writes to this label
// unconditionally, so a window with a zoom bar needs the label as well.
void DocumentWindow::addZoomLabel(QHBoxLayout* layout) {
    zoomLabel_ = new QLabel(zoomBar_);
    zoomLabel_->setObjectName(QStringLiteral("ZoomLabel"));
    zoomLabel_->setContentsMargins(8, 0, 0, 0);
    layout->addWidget(zoomLabel_);
}

void DocumentWindow::buildImageView(QWidget* content, QGridLayout* grid) {
    imageScroll_ = new QScrollArea(content);
    imageScroll_->setObjectName(QStringLiteral("ImageScroll"));
    imageScroll_->setAlignment(Qt::AlignCenter);
    // The label keeps the size updateImage gives it: a larger picture gets scroll bars and a
    // smaller one is centred, neither is stretched.
    imageScroll_->setWidgetResizable(false);
    imageView_ = new QLabel;
    imageView_->setObjectName(QStringLiteral("ImageView"));
    // setWidget takes ownership of the label, which is why it was created without a parent.
    imageScroll_->setWidget(imageView_);
    // The image, large text, hex and unsupported views share cell 0,0. Visibility decides which
    // one is seen, so two visible at once would lie on top of each other.
    grid->addWidget(imageScroll_, 0, 0);
}

void DocumentWindow::buildDocumentPanels(QWidget* content, QGridLayout* grid) {
    largeTextPanel_ = new QWidget(content);
    largeTextPanel_->setObjectName(QStringLiteral("LargeTextPanel"));
    auto* largeLayout = new QVBoxLayout(largeTextPanel_);
    largeLayout->setContentsMargins(0, 0, 0, 0);
    textDocument_ = new TextDocumentView;
    textDocument_->setTabNavigates(true);
    largeLayout->addWidget(new DocumentScrollHost(textDocument_, largeTextPanel_));
    grid->addWidget(largeTextPanel_, 0, 0);

    hexPanel_ = new QWidget(content);
    hexPanel_->setObjectName(QStringLiteral("HexPanel"));
    auto* hexLayout = new QVBoxLayout(hexPanel_);
    hexLayout->setContentsMargins(0, 0, 0, 0);
    hex_ = new HexDocumentView;
    hexLayout->addWidget(new DocumentScrollHost(hex_, hexPanel_));
    grid->addWidget(hexPanel_, 0, 0);
}

void DocumentWindow::buildUnsupportedLabel(QWidget* content, QGridLayout* grid) {
    unsupported_ = new QLabel(content);
    unsupported_->setObjectName(QStringLiteral("UnsupportedLabel"));
    unsupported_->setAlignment(Qt::AlignCenter);
    unsupported_->setWordWrap(true);
    grid->addWidget(unsupported_, 0, 0);
}

void DocumentWindow::buildSearchPanel(QVBoxLayout* inner) {
    searchPanel_ = new QWidget(this);
    auto* searchLayout = new QVBoxLayout(searchPanel_);
    searchLayout->setContentsMargins(0, 8, 0, 0);
    searchBar_ = new TextSearchBar(searchPanel_);
    searchBar_->setObjectName(QStringLiteral("SearchBar"));
    searchLayout->addWidget(searchBar_);
    inner->addWidget(searchPanel_);
    // The focus is moved on to the content, since it may still be in the bar that is being closed.
    connect(searchBar_, &TextSearchBar::closeRequested, this, [this] {
        shown_->closeSearch();
        focusContent();
    });
}

// Both services work on text_, so the editor has to exist by now. loadSyntaxAsync and
// updateTextPresentation use them without a check and must come later.
void DocumentWindow::attachTextServices() {
    highlighter_ = std::make_unique<SyntaxHighlighter>(text_);
    markdown_ = std::make_unique<MarkdownView>(text_);
    connect(markdown_.get(), &MarkdownView::linkNotOpened, this, [this](const QString& target) {
        // A link may fail to open after the window has closed; no message is raised over it then.
        if (closed_)
            return;
        // The lambda is a coroutine and so captures nothing: captures live in the lambda object,
        // which is gone after this statement, while parameters are copied into the coroutine's
        // frame and survive the wait.
        keep([](QWidget* owner, QString title, QString text) -> Task<void> {
            auto box = MessageWindow::showAsync(owner, title, text, {}, 0, -1, MessageIcon::Warning);
            co_await std::move(box);
        }(this, loc("error.open_link"), loc("error.open_link_text", {{QStringLiteral("url"), target}})));
    });
}

// The folders are taken by value because the coroutine may outlive the caller's strings. An empty
// folder stands for its default.
Task<void> DocumentWindow::loadSyntaxAsync(QString applicationFolder, QString userFolder) {
    const QString shipped =
        applicationFolder.isEmpty() ? SyntaxHighlighter::defaultDirectory() : applicationFolder;
    const QString user =
        userFolder.isEmpty()
            ? QDir(SettingsStore::resolveConfigDirectory()).filePath(QStringLiteral("syntax"))
            : userFolder;
    // Done before the early return, so code blocks in formatted text know their folders even if
    // the text editor is hidden at this point.
    markdown_->codeColors().setDirectories(shipped, user);
    if (!shown_->isTextVisible())
        co_return;
    // The highlighter receives the folders as they were passed in, empty ones included, not the
    // resolved pair used above.
    auto loading = highlighter_->loadAsync(shown_->entry().name, applicationFolder, userFolder);
    co_await std::move(loading);
}

void DocumentWindow::attachDocumentViews() {
    // Drops the link to the previous pane first; otherwise a repeated call would leave status
    // changes of an old pane, or doubled ones, arriving here.
    if (paneConnection_)
        disconnect(paneConnection_);
    // Null when the model has no pane; the views then get null models and the search falls back to
    // the editor.
    DocumentPaneViewModel* pane = shown_->document();
    hex_->setModel(pane ? pane->hexModel() : nullptr);
    textDocument_->setModel(pane ? pane->textModel() : nullptr);
    searchBar_->setViewModel(shown_->search());
    if (pane) {
        // Guarded: a scroll update queued before the pane went may still ask for its count.
        textDocument_->setLineCountSource(
            [pane = QPointer<DocumentPaneViewModel>(pane)]() -> std::optional<qint64> {
                return pane ? pane->lineCount() : std::nullopt;
            });
        paneConnection_ =
            connect(pane, &DocumentPaneViewModel::statusChanged, this, [this] { onPaneStatusChanged(); });
        searchBar_->attachDocument(pane);
    } else {
        // Without a pane there is no count to ask for, and the previous source must not linger.
        textDocument_->setLineCountSource({});
        // Pictures, videos and the "cannot be" page have nothing to search.
        if (shown_->isTextVisible())
            searchBar_->attach(editorTarget_);
        else
            searchBar_->detachDocument();
    }
    // Called last, when the views and the search bar already refer to the new document.
    documentViewsAttached();
}

void DocumentWindow::updateTextPresentation() {
    // The formatted preference counts only while the editor is what is shown.
    const bool formatted = shown_->showFormatted() && shown_->isTextVisible();
    markdown_->setEnabled(formatted);
    // Formatted text wraps whatever the setting says; the large text view has no formatted form
    // and follows the setting alone. With wrapping off and formatting on, only the editor wraps.
    text_->setWordWrap(formatted || shown_->wordWrap());
    textDocument_->setWordWrap(shown_->wordWrap());
}

void DocumentWindow::updateImage() {
    const QImage& bitmap = shown_->displayedBitmap();
    if (bitmap.isNull()) {
        imageView_->clear();
        // Size zero also removes the scroll range left over from the previous picture.
        imageView_->resize(0, 0);
        return;
    }
    // At one device pixel per bitmap pixel, so clicks arrive in bitmap pixels.
    imageView_->setPixmap(RasterBitmaps::toPixmap(bitmap));
    // The scroll area does not resize its widget, so the label must be sized by hand: a 640 x 480
    // bitmap gives a 640 x 480 label.
    imageView_->resize(bitmap.size());
}

// One-way copy from the model to the widgets. It changes nothing in the model, so it can be
// repeated after any change, but it needs all the parts named here to have been built.
void DocumentWindow::refreshFrame() {
    const DocumentWindowViewModel& model = *shown_;
    setWindowTitle(model.title());
    infoLabel_->setText(model.infoText());
    fileInfoPanel_->setVisible(model.showFileInfo());
    zoomBar_->setVisible(model.isZoomBarVisible());
    zoomLabel_->setText(model.zoomText());
    text_->setVisible(model.isTextVisible());
    imageScroll_->setVisible(model.isImageVisible());
    largeTextPanel_->setVisible(model.isLargeTextVisible());
    hexPanel_->setVisible(model.isHexVisible());
    searchPanel_->setVisible(model.isSearchVisible());

    viewText_->setVisible(model.canSwitchView());
    viewHex_->setVisible(model.canSwitchView());
    viewFormatted_->setVisible(model.canShowFormatted());
    viewText_->setChecked(model.isTextViewChecked());
    viewHex_->setChecked(model.isHexVisible());
    viewFormatted_->setChecked(model.isFormattedViewChecked());
    wordWrap_->setVisible(model.canWrapText());
    wordWrap_->setChecked(model.wordWrap());
    fileInfo_->setChecked(model.showFileInfo());
    // The menu item depends on a picture being shown, its tick on the stored choice; whether the
    // bar itself appears is the model's separate isZoomBarVisible.
    zoomBarItem_->setVisible(model.isImageVisible());
    zoomBarItem_->setChecked(model.showZoomBar());
    for (QAction* action : zoomItems_)
        action->setVisible(model.isImageVisible());

    // What a screen reader calls them: the file's text areas by the file's name, the zoom
    // steps ("-", "100%", "+") by what they do.
    for (QWidget* area : {static_cast<QWidget*>(text_->textArea()), static_cast<QWidget*>(textDocument_),
                          static_cast<QWidget*>(hex_)})
        area->setAccessibleName(model.entry().name);
    zoomOut_->setAccessibleName(loc("dialog.preview.zoom_out"));
    zoomReset_->setAccessibleName(loc("dialog.preview.zoom_reset"));
    zoomIn_->setAccessibleName(loc("dialog.preview.zoom_in"));
}

// False means that none of the three text or hex views is visible, as with a picture, and the
// caller has to find another place for the focus.
bool DocumentWindow::focusDocument() {
    if (shown_->isTextVisible())
        text_->textArea()->setFocus();
    else if (shown_->isLargeTextVisible())
        textDocument_->setFocus();
    else if (shown_->isHexVisible())
        hex_->setFocus();
    else
        return false;
    return true;
}

void DocumentWindow::keep(Task<void> task) {
    // Detached: the task runs to its end on its own, and ends when the window goes.
    swallowErrors(std::move(task));
}

bool DocumentWindow::isMenuOpen() const {
    // findChildren searches recursively, so open submenus count as well.
    for (QMenu* menu : menuBar_->findChildren<QMenu*>())
        if (menu->isVisible())
            return true;
    return false;
}

// Looks at the key code alone; checking the modifiers is up to the caller. True means the key is
// used up, false lets it travel on, which is also what happens to F and L when there is nothing to
// search.
bool DocumentWindow::handleFrameCommandKey(int key) {
    DocumentWindowViewModel& model = *shown_;
    switch (key) {
    case Qt::Key_0:
        model.resetZoom();
        return true;
    // On many layouts plus is the shifted equals key, so both codes zoom in.
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        model.zoomIn();
        return true;
    case Qt::Key_Minus:
    case 0x2212: // the minus sign of some layouts
        model.zoomOut();
        return true;
    case Qt::Key_F:
        if (!model.isSearchAvailable())
            return false;
        model.setIsSearchOpen(true);
        // The panel has to be visible before its input can take the focus, hence the refresh
        // between opening and focusing.
        refresh();
        searchBar_->focusSearchInput();
        return true;
    case Qt::Key_L:
        if (!model.isSearchAvailable())
            return false;
        // Started detached, so the key handler returns at once while the question stays open.
        keep(goToAsync());
        return true;
    default:
        return false;
    }
}

bool DocumentWindow::closeSearchFromKey() {
    DocumentWindowViewModel& model = *shown_;
    QWidget* focus = QApplication::focusWidget();
    // The key closes the search only when the focus is on a control inside the bar; elsewhere it
    // is left to other handlers. isAncestorOf is false for the bar itself.
    if (!model.isSearchOpen() || !model.isSearchAvailable() || !focus || !searchBar_->isAncestorOf(focus))
        return false;
    model.closeSearch();
    refresh();
    focusContent();
    return true;
}

// The base answer: no content event is consumed. It is asked about events other than key presses.
bool DocumentWindow::filterContentEvent(QObject*, QEvent*) {
    return false;
}

int DocumentWindow::editorLineCount() const {
    const TextDocument* document = text_->document();
    if (!document)
        return 1;
    // The empty remainder after a last line break is no line of the file, as the
    // information line counts; line 1 is always there to go to.
    int lines = document->lineCount();
    // Text "a", break, "b", break has 3 lines in the document, the last one empty, and counts as
    // 2. An empty document keeps its single line.
    if (lines > 1 && document->lineByNumber(lines).length == 0)
        --lines;
    return qMax(1, lines);
}

// The number of lines only fills in the prompt. The answer is returned as typed, neither parsed
// nor compared with that limit.
Task<std::optional<QString>> DocumentWindow::askEditorLineAsync(int lines) {
    auto asking = TextInputWindow::showAsync(
        this, loc("dialog.document.goto_line_title"),
        loc("dialog.document.goto_line_prompt", {{QStringLiteral("max"), QString::number(lines)}}),
        QStringLiteral(""));
    std::optional<QString> answer = co_await std::move(asking);
    co_return answer;
}

// Line numbers start at 1 and are not checked here, so the caller keeps them within 1 and
// editorLineCount(). The caret moves first because the scrolling follows it.
void DocumentWindow::moveToEditorLine(int line) {
    if (!text_->document())
        return;
    text_->textArea()->setCaretOffset(text_->document()->lineByNumber(line).offset);
    text_->textArea()->scrollToCaret();
}

bool DocumentWindow::eventFilter(QObject* watched, QEvent* event) {
    // Events can arrive before a model is set and after the window has closed; handleKey and
    // filterContentEvent are spared both states.
    if (closed_ || !shown_)
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        // A key press may also be seen on an object that is no widget, such as the native window;
        // the cast then gives null and the key passes.
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys of this window, before the focused control sees them; a dialog this
        // window opened (go to, questions, messages) has its own keys.
        if (widget && widget->window() == this && handleKey(static_cast<QKeyEvent*>(event)))
            return true;
        // Key presses end here, so filterContentEvent is not asked about them.
        return QDialog::eventFilter(watched, event);
    }
    if (filterContentEvent(watched, event))
        return true;
    return QDialog::eventFilter(watched, event);
}

void DocumentWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // This event comes both when the window gains and when it loses activation, so
    // isActiveWindow() picks the gain. Coming back from another program is thus the moment at
    // which a file changed on disk is noticed.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && opened_ && !closed_ && shown_)
        shown_->checkDocumentOnDisk();
}

void DocumentWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events can come again, for instance after hiding or minimising. The flag is set before
    // firstShown() runs, so a further show event during that call does not start it twice.
    if (opened_)
        return;
    opened_ = true;
    firstShown();
}

void DocumentWindow::releaseFrame() {
    // Goes first, so that no event is filtered through this window while its parts are being
    // released.
    qApp->removeEventFilter(this);
    // The two text services exist only after attachTextServices and are checked; the search bar
    // and the views below are not, so they must have been built.
    if (highlighter_)
        highlighter_->dispose();
    if (markdown_)
        markdown_->dispose();
    if (paneConnection_)
        disconnect(paneConnection_);
    searchBar_->detachDocument();
    // The views let go of their models here, while the pane that supplied them still exists; a
    // later repaint then finds no model instead of a deleted one.
    hex_->setModel(nullptr);
    textDocument_->setModel(nullptr);
    // The model's dispose after this ends the pane whose line count this asked for.
    textDocument_->setLineCountSource({});
    imageView_->clear();
}

} // namespace qb
