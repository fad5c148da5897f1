/*
 * Shows one file read-only, as text, formatted markdown, a picture, a document view or a video
 * poster, and moves to neighbouring files within the same window. applyModel() puts a view model
 * behind the widgets; after that its property changes run through onPropertyChanged(), which
 * handles the costly parts by name and then lets refresh() copy the texts and visibility.
 * Browsing, go-to and the applications menu are coroutines, and because the window may close or
 * change its model while they wait, they look at closed_ again before going on. done() sets that
 * flag once, releases the views and disposes of the model, also when the window is destroyed
 * without having been closed.
 */
#include "app/views/preview/PreviewWindow.h"

#include "app/AppFonts.h"
#include "app/imaging/RasterBitmaps.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/PreviewViewModel.h"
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
#include "app/views/panels/TopBarIcons.h"
#include "app/views/syntax/SyntaxHighlighter.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// The button starts fully transparent and lets the mouse through to the content below;
// updateBrowseArrows() changes both together. It takes no focus, so a click on an arrow leaves the
// keyboard with the content.
QToolButton* arrowButton(QWidget* parent, const char* name, const QPainterPath& path) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("class", QStringLiteral("navArrow"));
    button->setFixedSize(40, 40);
    button->setIcon(TopBarIcons::paint(path, 16, Qt::white));
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; padding: 0;"
                                         " background: rgba(32, 32, 32, 153); color: white; }"
                                         "QToolButton:hover { background: rgba(48, 48, 48, 204); }"));
    // updateBrowseArrows() casts the button's graphics effect back to this type without a check,
    // so no other kind of effect may be set on these buttons.
    auto* opacity = new QGraphicsOpacityEffect(button);
    opacity->setOpacity(0);
    button->setGraphicsEffect(opacity);
    button->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return button;
}

} // namespace

// The order matters: build() creates the widgets that the following calls use, and applyModel()
// needs all of them. The application-wide filter comes last, so it passes no events to a window
// that is still without its model.
PreviewWindow::PreviewWindow(std::shared_ptr<PreviewViewModel> viewModel, QWidget* owner)
    : DocumentWindow(owner, QStringLiteral("PreviewWindow")) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    build();
    configureEditor(text_);
    attachTextServices();
    applyModel(std::move(viewModel));
    qApp->installEventFilter(this);
}

// A window destroyed without being closed, for instance along with its owner, still goes through
// done(), so its model is disposed of. Within the destructor the call reaches this class's own
// done().
PreviewWindow::~PreviewWindow() {
    qApp->removeEventFilter(this);
    if (!closed_)
        done(QDialog::Rejected);
}

// Both arguments are checked before anything is built. The window comes back placed over its owner
// but not shown, and the syntax load is not waited for.
PreviewWindow* PreviewWindow::create(QWidget* owner, std::shared_ptr<PreviewViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new PreviewWindow(std::move(viewModel), owner);
    window->loadSyntax();
    window->placeOver(owner, 920, 720);
    return window;
}

// The window is held by a guarded pointer, as it may be deleted while this task is still waiting
// for it to close.
Task<void> PreviewWindow::showAsync(QWidget* owner, std::shared_ptr<PreviewViewModel> viewModel) {
    QPointer<DocumentWindow> window = create(owner, std::move(viewModel));
    auto showing = showUntilClosedAsync(owner, window);
    co_await std::move(showing);
}

// Adds the parts from top to bottom: file information, zoom bar, content, search, notice, and the
// status row with the Close button.
void PreviewWindow::build() {
    QVBoxLayout* inner = buildFrame(480, 320);
    buildMenu();

    buildFileInfoPanel(false);
    inner->addWidget(fileInfoPanel_);

    QHBoxLayout* zoomLayout = buildZoomBar(8, false);
    zoomFit_ = addZoomButton(zoomLayout, "ZoomFitButton", QString(), 60, false);
    addZoomLabel(zoomLayout);
    zoomLayout->addStretch();
    inner->addWidget(zoomBar_);
    connect(zoomFit_, &QPushButton::clicked, this, [this] { model_->fitZoom(); });

    auto* content = new QWidget(this);
    // The content views, the arrows and the loading overlay share cell 0, 0, and visibility
    // decides what is seen. Siblings created later lie above earlier ones, which is why the arrows
    // and the overlay are made after the views.
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 8, 0, 0);
    inner->addWidget(content, 1);

    text_ = new TextEditor(content);
    text_->setObjectName(QStringLiteral("TextView"));
    text_->setReadOnly(true);
    grid->addWidget(text_, 0, 0);

    buildImageView(content, grid);
    // Without tracking, Qt reports mouse moves only while a button is held, and moving over the
    // picture would not bring the arrows back. The viewport and the video widgets need it for the
    // same reason.
    imageView_->setMouseTracking(true);
    imageScroll_->viewport()->setMouseTracking(true);
    imageScroll_->viewport()->installEventFilter(this);
    imageView_->installEventFilter(this);
    buildDocumentPanels(content, grid);

    videoView_ = new QWidget(content);
    videoView_->setObjectName(QStringLiteral("VideoView"));
    videoView_->setMouseTracking(true);
    videoView_->installEventFilter(this);
    auto* videoLayout = new QVBoxLayout(videoView_);
    videoPoster_ = new QLabel(videoView_);
    videoPoster_->setObjectName(QStringLiteral("VideoPosterView"));
    videoPoster_->setAlignment(Qt::AlignCenter);
    videoPoster_->setMouseTracking(true);
    // Ignoring the size hint lets a large poster be laid out in the space there is, instead of
    // forcing the window to grow to the picture's size.
    videoPoster_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    videoLayout->addWidget(videoPoster_, 1);
    videoNoFrame_ = new QLabel(videoView_);
    videoNoFrame_->setObjectName(QStringLiteral("VideoNoFrameLabel"));
    videoNoFrame_->setAlignment(Qt::AlignCenter);
    videoNoFrame_->setWordWrap(true);
    videoLayout->addWidget(videoNoFrame_);
    auto* videoButtons = new QHBoxLayout();
    videoButtons->setContentsMargins(0, 12, 0, 0);
    videoButtons->setSpacing(8);
    videoButtons->addStretch();
    openVideo_ = new QPushButton(videoView_);
    openVideo_->setObjectName(QStringLiteral("OpenVideoButton"));
    openVideo_->setAutoDefault(false);
    openVideoWith_ = new QPushButton(videoView_);
    openVideoWith_->setObjectName(QStringLiteral("OpenVideoWithButton"));
    openVideoWith_->setAutoDefault(false);
    videoButtons->addWidget(openVideo_);
    videoButtons->addWidget(openVideoWith_);
    videoButtons->addStretch();
    videoLayout->addLayout(videoButtons);
    grid->addWidget(videoView_, 0, 0);
    // openExternallyAsync() returns a callable that may be empty; the second pair of parentheses
    // starts it. The model is read at the click, so after browsing the button opens the file now
    // shown.
    connect(openVideo_, &QPushButton::clicked, this, [this] {
        if (model_ && model_->openExternallyAsync())
            keep(model_->openExternallyAsync()());
    });
    connect(openVideoWith_, &QPushButton::clicked, this, [this] { keep(showApplicationsMenuAsync()); });

    buildUnsupportedLabel(content, grid);

    previous_ = arrowButton(content, "PreviousImageButton", TopBarIcons::chevronLeft());
    next_ = arrowButton(content, "NextImageButton", TopBarIcons::chevronRight());
    grid->addWidget(previous_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(next_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    previous_->setContentsMargins(12, 0, 0, 0);
    connect(previous_, &QToolButton::clicked, this, [this] { keep(showSiblingAsync(-1)); });
    connect(next_, &QToolButton::clicked, this, [this] { keep(showSiblingAsync(1)); });

    loadingOverlay_ = new QFrame(content);
    loadingOverlay_->setObjectName(QStringLiteral("LoadingOverlay"));
    loadingOverlay_->setStyleSheet(
        QStringLiteral("#LoadingOverlay { background: rgba(32, 32, 32, 204); border-radius: 6px; }"));
    auto* overlayLayout = new QHBoxLayout(loadingOverlay_);
    overlayLayout->setContentsMargins(18, 12, 18, 12);
    loadingLabel_ = new QLabel(loadingOverlay_);
    loadingLabel_->setObjectName(QStringLiteral("LoadingLabel"));
    loadingLabel_->setStyleSheet(QStringLiteral("color: white;"));
    overlayLayout->addWidget(loadingLabel_);
    loadingOverlay_->hide();
    grid->addWidget(loadingOverlay_, 0, 0, Qt::AlignCenter);

    buildSearchPanel(inner);
    editorTarget_ = new TextEditorSearchTarget(text_, this);

    // What happened to the file itself while it was shown (another program changed it).
    noticeLabel_ = new QLabel(this);
    noticeLabel_->setObjectName(QStringLiteral("NoticeLabel"));
    noticeLabel_->setWordWrap(true);
    noticeLabel_->setContentsMargins(0, 8, 0, 0);
    noticeLabel_->hide();
    inner->addWidget(noticeLabel_);

    auto* status = new QHBoxLayout();
    status->setContentsMargins(0, 8, 0, 0);
    positionLabel_ = new QLabel(this);
    positionLabel_->setObjectName(QStringLiteral("PositionLabel"));
    status->addWidget(positionLabel_, 1, Qt::AlignVCenter);
    closeButton_ = new QPushButton(this);
    closeButton_->setObjectName(QStringLiteral("CloseButton"));
    closeButton_->setMinimumWidth(90);
    closeButton_->setAutoDefault(false);
    // Its own width also when the position text is hidden.
    closeButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    status->addWidget(closeButton_, 0, Qt::AlignRight);
    inner->addLayout(status);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
}

// viewMenu_ must be set by the time the fit item is added. The item does the same as the Fit
// button and Ctrl+9.
void PreviewWindow::buildMenu() {
    addViewItems();
    addZoomItems();
    QAction* zoomFit = viewMenu_->addAction(loc("dialog.preview.zoom_fit_tip"));
    zoomFit->setObjectName(QStringLiteral("dialog.preview.zoom_fit_tip"));
    zoomItems_.append(zoomFit);
    connect(zoomFit, &QAction::triggered, this, [this] { model_->fitZoom(); });
}

// Serves both the first model and each one reached by browsing, so everything the previous file
// left in the widgets must be overwritten or cleared here. The model must not be null.
void PreviewWindow::applyModel(std::shared_ptr<PreviewViewModel> model) {
    // Disconnected first, so a late change in the old model cannot update a window that already
    // shows the new one.
    if (modelConnection_)
        disconnect(modelConnection_);
    // Keeps the old model alive until the views have moved to the new one; it is disposed of only
    // at the end.
    std::shared_ptr<PreviewViewModel> previous = std::exchange(model_, std::move(model));
    setShownModel(model_.get());
    setWindowTitle(model_->title());
    const FilePreviewContent& content = model_->content();
    // Any other kind of content, and a null text, puts an empty string in the editor, which
    // removes the text of the file shown before.
    text_->setText(content.kind == PreviewKind::Text && !content.text.isNull() ? content.text
                                                                               : QStringLiteral(""));
    attachDocumentViews();
    markdown_->setImageDirectory(model_->localDirectory().value_or(QString()));
    updateTextPresentation();
    updateImage();
    const auto& poster = model_->poster();
    if (poster && !poster->bitmap().isNull())
        videoPoster_->setPixmap(RasterBitmaps::toPixmap(poster->bitmap()));
    else
        videoPoster_->clear();
    // Connected after the views are filled, so changes raised while filling do not run
    // onPropertyChanged() halfway; the refresh() that follows picks them up.
    modelConnection_ =
        connect(model_.get(), &PreviewViewModel::propertyChanged, this, &PreviewWindow::onPropertyChanged);
    refresh();
    // A new model has not yet been told how much room the picture has, as no resize comes with a
    // change of model.
    updateViewport();
    // The direct call brings the buttons into line even if showBrowseArrows() changed nothing and
    // so raised no signal.
    model_->showBrowseArrows();
    updateBrowseArrows();
    // Browsing holds one decoded picture: the replaced model lets its picture go now.
    if (previous)
        previous->dispose();
}

void PreviewWindow::onPaneStatusChanged() {
    if (model_ && model_->document())
        positionLabel_->setText(model_->document()->positionText());
}

// Clears the position when the new file has no document, or the last file's position would remain.
// Later movements arrive through onPaneStatusChanged().
void PreviewWindow::documentViewsAttached() {
    if (DocumentPaneViewModel* pane = model_->document())
        positionLabel_->setText(pane->positionText());
    else
        positionLabel_->clear();
}

// Tells the model the visible area, without scroll bars, in the widget's own units: a viewport of
// 800 by 600 is passed as 800 and 600. Called on resize, on first show and after a change of
// model, and skipped when no picture is visible.
void PreviewWindow::updateViewport() {
    if (model_ && model_->isImageVisible()) {
        const QSize size = imageScroll_->viewport()->size();
        model_->setViewport(size.width(), size.height());
    }
}

// Two conditions work together. Whether the file has siblings decides if the buttons are there at
// all; whether the arrows are awake decides their opacity and whether they take clicks. A faded
// arrow is still a visible widget to Qt, so it must let the mouse through or it would catch clicks
// unseen.
void PreviewWindow::updateBrowseArrows() {
    const bool shown = model_->canBrowseSiblings() && model_->areBrowseArrowsVisible();
    for (QToolButton* button : {previous_, next_}) {
        button->setVisible(model_->canBrowseSiblings());
        button->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        auto* effect = static_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        // Nothing to animate when the opacity is already at its goal, such as 0 while the arrows
        // are asleep.
        if (!effect || qFuzzyCompare(effect->opacity(), shown ? 1.0 : 0.0))
            continue;
        // No start value is given, so the fade sets out from the current opacity: one turned round
        // at 0.4 continues from 0.4 without a jump. The animation deletes itself when it stops.
        auto* fade = new QPropertyAnimation(effect, "opacity", button);
        fade->setDuration(350);
        fade->setEndValue(shown ? 1.0 : 0.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// The named properties need more than new texts, such as a new pixmap or reattached views. Every
// change, named or not, ends in refresh().
void PreviewWindow::onPropertyChanged(const QString& name) {
    if (closed_)
        return;
    if (name == QLatin1String("DisplayedBitmap")) {
        updateImage();
    } else if (name == QLatin1String("AreBrowseArrowsVisible")) {
        updateBrowseArrows();
    } else if (name == QLatin1String("ShowFormatted") || name == QLatin1String("WordWrap")) {
        updateTextPresentation();
    } else if (name == QLatin1String("Document")) {
        attachDocumentViews();
        updateTextPresentation();
        // Put off to the next turn of the event loop, because refresh() below has yet to show the
        // right view and a hidden widget cannot take the focus. Bound to this window, the call is
        // dropped if the window goes first.
        QTimer::singleShot(0, this, [this] { focusContent(); });
    } else if (name == QLatin1String("ShowHexView")) {
        // The document stays the same here, so the views are not attached again; just the search
        // bar is tied to it anew for the other presentation.
        if (model_->document())
            searchBar_->attachDocument(model_->document());
        updateTextPresentation();
        QTimer::singleShot(0, this, [this] { focusContent(); });
    }
    refresh();
}

// Copies texts, tips and visibility from the model and keeps no state of its own, so calling it
// too often does no harm. After closing it does nothing, as done() has disposed of the model.
void PreviewWindow::refresh() {
    if (!model_ || closed_)
        return;
    PreviewViewModel& model = *model_;
    refreshFrame();
    zoomFit_->setText(model.zoomFitText());
    zoomOut_->setToolTip(model.zoomOutTip());
    zoomReset_->setToolTip(model.zoomResetTip());
    zoomIn_->setToolTip(model.zoomInTip());
    zoomFit_->setToolTip(model.zoomFitTip());
    videoView_->setVisible(model.isVideoVisible());
    openVideo_->setText(model.openVideoText());
    openVideo_->setVisible(model.canOpenExternally());
    openVideoWith_->setText(model.openWithText());
    openVideoWith_->setVisible(model.canOpenWithApplication());
    videoNoFrame_->setText(model.videoNoFrameText());
    videoNoFrame_->setVisible(model.isVideoPosterMissing());
    unsupported_->setText(model.unsupportedMessage());
    unsupported_->setVisible(model.isUnsupportedVisible());
    previous_->setToolTip(model.previousImageTip());
    next_->setToolTip(model.nextImageTip());
    previous_->setAccessibleName(model.previousImageTip());
    next_->setAccessibleName(model.nextImageTip());
    loadingLabel_->setText(model.loadingText());
    closeButton_->setText(model.closeText());
    positionLabel_->setVisible(model.documentStatusVisible());
    noticeLabel_->setText(model.noticeText());
    noticeLabel_->setVisible(!model.noticeText().isEmpty());
}

// Reads the default syntax folder and the "syntax" folder within the configuration directory.
// syntaxLoad_ holds the load, since create() goes on without waiting for it.
void PreviewWindow::loadSyntax() {
    // The folders as the preview always named them.
    syntaxLoad_.emplace(
        loadSyntaxAsync(SyntaxHighlighter::defaultDirectory(),
                        QDir(SettingsStore::resolveConfigDirectory()).filePath(QStringLiteral("syntax"))));
}

// Measured twice: layouts may still settle after the window first appears, and the second call
// sees the size they end with.
void PreviewWindow::firstShown() {
    updateViewport();
    QTimer::singleShot(0, this, [this] { updateViewport(); });
    focusContent();
}

// The document gets the focus if it can take it; otherwise the Close button does, so the keyboard
// always has a place to start from in an open window.
void PreviewWindow::focusContent() {
    if (!model_ || closed_ || focusDocument())
        return;
    closeButton_->setFocus();
}

void PreviewWindow::showLoading(bool shown) {
    loadingOverlay_->setVisible(shown);
    if (shown)
        loadingOverlay_->raise();
}

// Shows the overlay only if the task takes longer than loadingDelayMs, so quick loads do not
// flicker. The result is held in a variable, so T cannot be void.
template <typename T> Task<T> PreviewWindow::withLoadingIndicatorAsync(Task<T> task) {
    QPointer<QTimer> delay = new QTimer(this);
    delay->setSingleShot(true);
    connect(delay, &QTimer::timeout, this, [this] { showLoading(true); });
    delay->start(loadingDelayMs);
    // Runs on every way out, an exception included, so the overlay cannot stay up after a failed
    // load. The timer is a child of the window and may already be gone, hence the guarded pointer.
    Unwinding hide{this, [delay](PreviewWindow& window) {
                       if (delay)
                           delay->deleteLater();
                       window.showLoading(false);
                   }};
    T result = co_await std::move(task);
    co_return result;
}

// The step is -1 for the previous file and 1 for the next. While one load runs, further requests
// are dropped rather than queued, so holding an arrow key down does not pile up loads.
Task<void> PreviewWindow::showSiblingAsync(int step) {
    if (browsing_ || !model_ || !model_->showSiblingAsync())
        co_return;
    browsing_ = true;
    // Resets the flag on each return below and on an exception; if it stayed set, browsing would
    // be dead for the rest of the window's life.
    Unwinding clear{this, [](PreviewWindow& window) { window.browsing_ = false; }};
    auto fetching = withLoadingIndicatorAsync(model_->showSiblingAsync()(step));
    std::shared_ptr<PreviewViewModel> next = co_await std::move(fetching);
    // The window closed during the load, so no one will show this model or dispose of it later;
    // that has to happen here.
    if (closed_) {
        if (next)
            next->dispose();
        co_return;
    }
    // No sibling came back: the present file stays, and the arrows are shown again.
    if (!next) {
        model_->showBrowseArrows();
        co_return;
    }
    // The user's panel choices and zoom go over before applyModel(), which refreshes from the new
    // model and disposes of the old one they are read from.
    next->setShowFileInfo(model_->showFileInfo());
    next->setShowZoomBar(model_->showZoomBar());
    next->continueZoomFrom(model_.get());
    applyModel(std::move(next));
}

// A document pane interprets the answer itself and returns a message if it has something to
// report; plain text in the editor is handled here by line number. With neither, only the focus is
// set.
Task<void> PreviewWindow::goToAsync() {
    // A copy of the pointer keeps this model alive during the waits and shows afterwards whether
    // the window has moved to another file.
    std::shared_ptr<PreviewViewModel> model = model_;
    if (DocumentPaneViewModel* pane = model->document()) {
        const QString title = pane->goToTitle();
        auto asking = TextInputWindow::showAsync(this, title, pane->goToPrompt(), QStringLiteral(""));
        std::optional<QString> answer = co_await std::move(asking);
        // An answer meant for one file must not move another, so a changed model ends the command
        // just as Cancel or closing does.
        if (closed_ || !answer || model_ != model || !model->document())
            co_return;
        auto going = model->document()->goToAsync(*answer);
        std::optional<QString> message = co_await std::move(going);
        if (message && !closed_) {
            auto box = MessageWindow::showAsync(this, title, *message, {}, 0, -1, MessageIcon::Warning);
            co_await std::move(box);
        }
    } else if (model->isTextVisible()) {
        const int lines = editorLineCount();
        auto asking = askEditorLineAsync(lines);
        std::optional<QString> answer = co_await std::move(asking);
        if (closed_ || !answer)
            co_return;
        bool ok = false;
        const QString trimmed = answer->trimmed();
        bool digits = !trimmed.isEmpty();
        for (const QChar c : trimmed)
            digits = digits && c.isDigit();
        const qint64 line = digits ? QLocale().toLongLong(trimmed, &ok) : 0;
        if (ok && line >= 1)
            moveToEditorLine(static_cast<int>(qMin<qint64>(line, lines)));
    }
    focusContent();
}

Task<void> PreviewWindow::showApplicationsMenuAsync() {
    if (!model_ || !model_->applications())
        co_return;
    // Copied before the wait, because browsing meanwhile can replace the model and dispose of the
    // old one.
    const PreviewApplications applications = *model_->applications();
    auto listing = withLoadingIndicatorAsync(applications.listAsync());
    QList<AssociatedApplication> found = co_await std::move(listing);
    if (closed_)
        co_return;
    // popup() returns at once, so the menu must outlive this function; the member holds it until
    // the next one replaces it.
    applicationsMenu_ = std::make_unique<QMenu>(this);
    applicationsMenu_->setObjectName(QStringLiteral("ApplicationsMenu"));
    // An empty list gets a disabled line that says so, instead of a menu with nothing in it.
    if (found.isEmpty()) {
        QAction* none = applicationsMenu_->addAction(model_->noApplicationsText());
        none->setEnabled(false);
    }
    for (const AssociatedApplication& application : found) {
        QAction* action = applicationsMenu_->addAction(application.name);
        // The action fires after this coroutine has ended, so the handler holds its own copies of
        // the function and the application.
        const auto open = applications.open;
        connect(action, &QAction::triggered, this, [open, application] { open(application); });
    }
    applicationsMenu_->popup(openVideoWith_->mapToGlobal(QPoint(0, openVideoWith_->height())));
}

// Returns true when the key has been used up and false to let it go on to the focused widget.
// While a menu is open, keys belong to the menu.
bool PreviewWindow::handleKey(QKeyEvent* event) {
    if (isMenuOpen())
        return false;
    PreviewViewModel& model = *model_;
    // Arrow keys can carry the keypad flag, which would make the comparisons with NoModifier below
    // fail.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // Ctrl combinations are settled entirely in this block, so Ctrl+Left never browses and
    // Ctrl+Tab never reaches the Tab handling.
    if (modifiers & Qt::ControlModifier) {
        if (handleFrameCommandKey(key))
            return true;
        if (key != Qt::Key_9)
            return false;
        model.fitZoom();
        return true;
    }
    // Without siblings the arrow keys are passed on, so they can still scroll or move within the
    // content.
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && modifiers == Qt::NoModifier &&
        model.canBrowseSiblings()) {
        keep(showSiblingAsync(key == Qt::Key_Left ? -1 : 1));
        return true;
    }
    // Escape first closes an open search; only when there is none to close does it close the
    // window.
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        if (!closeSearchFromKey())
            reject();
        return true;
    }
    // Leads the focus out of the text: Tab goes to the search input if the search is open,
    // otherwise to Close, and Shift+Tab goes to Close in either case. With the focus elsewhere,
    // Qt's usual tab order applies.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        QWidget* focus = QApplication::focusWidget();
        const bool inText = focus && (text_->isAncestorOf(focus) || focus == text_ || focus == textDocument_);
        if (!inText)
            return false;
        const bool shift = key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
        if (shift || !model.isSearchVisible())
            closeButton_->setFocus(Qt::TabFocusReason);
        else
            searchBar_->focusSearchInput();
        return true;
    }
    return false;
}

// Only watches: it returns false throughout, so the picture and the video area still get their
// events.
bool PreviewWindow::filterContentEvent(QObject* watched, QEvent* event) {
    if (watched == imageScroll_->viewport() && event->type() == QEvent::Resize)
        updateViewport();
    if ((watched == imageScroll_->viewport() || watched == imageView_ || watched == videoView_) &&
        (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter))
        model_->showBrowseArrows();
    return false;
}

// The clean-up runs once, however often the window is told to finish. closed_ is set first, so
// whatever the clean-up sets off finds the window closed and returns. The model is disconnected
// and the frame released before it is disposed of, so no view or handler works on it afterwards.
// model_ itself stays set, so closed_, not the pointer, tells whether the model can still be used.
void PreviewWindow::done(int result) {
    if (!closed_) {
        closed_ = true;
        if (modelConnection_)
            disconnect(modelConnection_);
        releaseFrame();
        videoPoster_->clear();
        if (model_)
            model_->dispose();
    }
    QDialog::done(result);
}

} // namespace qb
