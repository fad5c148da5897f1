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

QIcon chevronIcon(const QPainterPath& path) {
    constexpr int size = 16;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(path);
    return QIcon(pixmap);
}

QToolButton* arrowButton(QWidget* parent, const char* name, const QPainterPath& path) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("class", QStringLiteral("navArrow"));
    button->setFixedSize(40, 40);
    button->setIcon(chevronIcon(path));
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; padding: 0;"
                                         " background: rgba(32, 32, 32, 153); color: white; }"
                                         "QToolButton:hover { background: rgba(48, 48, 48, 204); }"));
    auto* opacity = new QGraphicsOpacityEffect(button);
    opacity->setOpacity(0);
    button->setGraphicsEffect(opacity);
    button->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return button;
}

// Keeps the caret in view when a resize would hide it, and leaves the scroll position
// alone when the caret stays visible (enlarging never scrolls).
class CaretKeeper final : public QObject {
public:
    explicit CaretKeeper(TextEditor* editor) : QObject(editor), editor_(editor) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && editor_->isVisible()) {
            auto* resize = static_cast<QResizeEvent*>(event);
            TextView* view = editor_->textView();
            if (view && resize->oldSize().isValid() && watched == view) {
                const QRectF caret = view->caretRect(editor_->textArea()->caretOffset());
                const QPointF scroll = view->scrollOffset();
                const QRectF before(scroll, QSizeF(resize->oldSize()));
                const QRectF after(scroll, QSizeF(resize->size()));
                if (before.contains(caret) && !after.contains(caret))
                    QTimer::singleShot(0, editor_,
                                       [editor = editor_] { editor->textArea()->scrollToCaret(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TextEditor* editor_;
};

Task<void> swallowErrors(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // A failed step or list ends its command quietly; the controller showed its message.
    }
}

} // namespace

PreviewWindow::PreviewWindow(std::shared_ptr<PreviewViewModel> viewModel, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    setObjectName(QStringLiteral("PreviewWindow"));
    if (owner) {
        setFont(owner->font());
        setPalette(owner->palette());
    }
    build();
    configureEditor(text_);
    highlighter_ = std::make_unique<SyntaxHighlighter>(text_);
    markdown_ = std::make_unique<MarkdownView>(text_);
    applyModel(std::move(viewModel));
    qApp->installEventFilter(this);
}

PreviewWindow::~PreviewWindow() {
    qApp->removeEventFilter(this);
    if (!closed_)
        done(QDialog::Rejected);
}

PreviewWindow* PreviewWindow::create(QWidget* owner, std::shared_ptr<PreviewViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new PreviewWindow(std::move(viewModel), owner);
    window->loadSyntax();
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->resize(920, 720);
    const QPoint centre = owner->geometry().center();
    window->move(centre.x() - window->width() / 2, centre.y() - window->height() / 2);
    return window;
}

Task<void> PreviewWindow::showAsync(QWidget* owner, std::shared_ptr<PreviewViewModel> viewModel) {
    QPointer<PreviewWindow> window = create(owner, std::move(viewModel));
    window->open();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    if (window)
        window->deleteLater();
}

void PreviewWindow::configureEditor(TextEditor* editor) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    QFont font = AppFonts::fixedFont();
    font.setPointSize(12);
    editor->setTextFont(font);
    TextArea* area = editor->textArea();
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setFrameShape(QFrame::NoFrame);
    area->setAttribute(Qt::WA_MacShowFocusRect, false);
    if (TextView* view = editor->textView())
        view->installEventFilter(new CaretKeeper(editor));
}

void PreviewWindow::build() {
    setMinimumSize(480, 320);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("DocumentMenuBar"));
    menuBar_->setNativeMenuBar(false);
    root->setMenuBar(menuBar_);
    buildMenu();

    auto* inner = new QVBoxLayout();
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(0);
    root->addLayout(inner, 1);

    fileInfoPanel_ = new QWidget(this);
    fileInfoPanel_->setObjectName(QStringLiteral("FileInfoPanel"));
    auto* infoLayout = new QHBoxLayout(fileInfoPanel_);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLabel_ = new QLabel(fileInfoPanel_);
    infoLabel_->setObjectName(QStringLiteral("InfoLabel"));
    infoLabel_->setWordWrap(true);
    infoLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    infoLayout->addWidget(infoLabel_);
    inner->addWidget(fileInfoPanel_);

    zoomBar_ = new QWidget(this);
    zoomBar_->setObjectName(QStringLiteral("ZoomBar"));
    auto* zoomLayout = new QHBoxLayout(zoomBar_);
    zoomLayout->setContentsMargins(0, 8, 0, 0);
    zoomLayout->setSpacing(4);
    const auto zoomButton = [this, zoomLayout](const char* name, const QString& text, int width) {
        auto* button = new QPushButton(text, zoomBar_);
        button->setObjectName(QString::fromLatin1(name));
        button->setMinimumWidth(width);
        button->setAutoDefault(false);
        zoomLayout->addWidget(button);
        return button;
    };
    zoomOut_ = zoomButton("ZoomOutButton", QStringLiteral("-"), 36);
    zoomReset_ = zoomButton("ZoomResetButton", QStringLiteral("100%"), 60);
    zoomIn_ = zoomButton("ZoomInButton", QStringLiteral("+"), 36);
    zoomFit_ = zoomButton("ZoomFitButton", QString(), 60);
    zoomLabel_ = new QLabel(zoomBar_);
    zoomLabel_->setObjectName(QStringLiteral("ZoomLabel"));
    zoomLabel_->setContentsMargins(8, 0, 0, 0);
    zoomLayout->addWidget(zoomLabel_);
    zoomLayout->addStretch();
    inner->addWidget(zoomBar_);
    connect(zoomOut_, &QPushButton::clicked, this, [this] { model_->zoomOut(); });
    connect(zoomReset_, &QPushButton::clicked, this, [this] { model_->resetZoom(); });
    connect(zoomIn_, &QPushButton::clicked, this, [this] { model_->zoomIn(); });
    connect(zoomFit_, &QPushButton::clicked, this, [this] { model_->fitZoom(); });

    auto* content = new QWidget(this);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 8, 0, 0);
    inner->addWidget(content, 1);

    text_ = new TextEditor(content);
    text_->setObjectName(QStringLiteral("TextView"));
    text_->setReadOnly(true);
    grid->addWidget(text_, 0, 0);

    imageScroll_ = new QScrollArea(content);
    imageScroll_->setObjectName(QStringLiteral("ImageScroll"));
    imageScroll_->setAlignment(Qt::AlignCenter);
    imageScroll_->setWidgetResizable(false);
    imageView_ = new QLabel;
    imageView_->setObjectName(QStringLiteral("ImageView"));
    imageView_->setMouseTracking(true);
    imageScroll_->setWidget(imageView_);
    imageScroll_->viewport()->setMouseTracking(true);
    imageScroll_->viewport()->installEventFilter(this);
    imageView_->installEventFilter(this);
    grid->addWidget(imageScroll_, 0, 0);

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

    videoView_ = new QWidget(content);
    videoView_->setObjectName(QStringLiteral("VideoView"));
    videoView_->setMouseTracking(true);
    videoView_->installEventFilter(this);
    auto* videoLayout = new QVBoxLayout(videoView_);
    videoPoster_ = new QLabel(videoView_);
    videoPoster_->setObjectName(QStringLiteral("VideoPosterView"));
    videoPoster_->setAlignment(Qt::AlignCenter);
    videoPoster_->setMouseTracking(true);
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
    connect(openVideo_, &QPushButton::clicked, this, [this] {
        if (model_ && model_->openExternallyAsync())
            keep(model_->openExternallyAsync()());
    });
    connect(openVideoWith_, &QPushButton::clicked, this, [this] { keep(showApplicationsMenuAsync()); });

    unsupported_ = new QLabel(content);
    unsupported_->setObjectName(QStringLiteral("UnsupportedLabel"));
    unsupported_->setAlignment(Qt::AlignCenter);
    unsupported_->setWordWrap(true);
    grid->addWidget(unsupported_, 0, 0);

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

    searchPanel_ = new QWidget(this);
    auto* searchLayout = new QVBoxLayout(searchPanel_);
    searchLayout->setContentsMargins(0, 8, 0, 0);
    searchBar_ = new TextSearchBar(searchPanel_);
    searchBar_->setObjectName(QStringLiteral("SearchBar"));
    searchLayout->addWidget(searchBar_);
    inner->addWidget(searchPanel_);
    editorTarget_ = new TextEditorSearchTarget(text_, this);
    connect(searchBar_, &TextSearchBar::closeRequested, this, [this] {
        model_->closeSearch();
        focusContent();
    });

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

void PreviewWindow::buildMenu() {
    viewMenu_ = menuBar_->addMenu(MenuText::strip(loc("menu.view")));
    viewMenu_->setObjectName(QStringLiteral("ViewMenu"));
    auto* group = new QActionGroup(this);
    // Optional: a binary file shows none of the three ticked.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const auto item = [this](const char* key, bool checkable) {
        QAction* action = viewMenu_->addAction(loc(key));
        action->setObjectName(QString::fromLatin1(key));
        action->setCheckable(checkable);
        return action;
    };
    viewText_ = item("dialog.document.view_text", true);
    viewHex_ = item("dialog.document.view_hex", true);
    viewFormatted_ = item("dialog.document.view_formatted", true);
    for (QAction* radio : {viewText_, viewHex_, viewFormatted_})
        group->addAction(radio);
    wordWrap_ = item("dialog.document.word_wrap", true);
    fileInfo_ = item("dialog.document.file_info", true);
    zoomBarItem_ = item("dialog.document.zoom_bar", true);
    QAction* zoomIn = item("dialog.preview.zoom_in", false);
    QAction* zoomOut = item("dialog.preview.zoom_out", false);
    QAction* zoomReset = item("dialog.preview.zoom_reset", false);
    QAction* zoomFit = item("dialog.preview.zoom_fit_tip", false);
    zoomItems_ = {zoomIn, zoomOut, zoomReset, zoomFit};

    connect(viewText_, &QAction::triggered, this, [this] {
        model_->switchView(false);
        model_->setFormattedPreferred(false);
        model_->raiseViewChecks();
        refresh();
    });
    connect(viewFormatted_, &QAction::triggered, this, [this] {
        model_->switchView(false);
        model_->setFormattedPreferred(true);
        model_->raiseViewChecks();
        refresh();
    });
    connect(viewHex_, &QAction::triggered, this, [this] {
        model_->switchView(true);
        refresh();
    });
    connect(wordWrap_, &QAction::triggered, this, [this] { model_->toggleWordWrap(); });
    connect(fileInfo_, &QAction::triggered, this, [this] { model_->toggleFileInfo(); });
    connect(zoomBarItem_, &QAction::triggered, this, [this] { model_->toggleZoomBar(); });
    connect(zoomIn, &QAction::triggered, this, [this] { model_->zoomIn(); });
    connect(zoomOut, &QAction::triggered, this, [this] { model_->zoomOut(); });
    connect(zoomReset, &QAction::triggered, this, [this] { model_->resetZoom(); });
    connect(zoomFit, &QAction::triggered, this, [this] { model_->fitZoom(); });
}

void PreviewWindow::applyModel(std::shared_ptr<PreviewViewModel> model) {
    if (modelConnection_)
        disconnect(modelConnection_);
    std::shared_ptr<PreviewViewModel> previous = std::exchange(model_, std::move(model));
    setWindowTitle(model_->title());
    const FilePreviewContent& content = model_->content();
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
    modelConnection_ =
        connect(model_.get(), &PreviewViewModel::propertyChanged, this, &PreviewWindow::onPropertyChanged);
    refresh();
    updateViewport();
    model_->showBrowseArrows();
    updateBrowseArrows();
    // Browsing holds one decoded picture: the replaced model lets its picture go now.
    if (previous)
        previous->dispose();
}

void PreviewWindow::attachDocumentViews() {
    if (paneConnection_)
        disconnect(paneConnection_);
    DocumentPaneViewModel* pane = model_->document();
    hex_->setModel(pane ? pane->hexModel() : nullptr);
    textDocument_->setModel(pane ? pane->textModel() : nullptr);
    if (pane) {
        // Guarded: a scroll update queued before the pane went may still ask for its count.
        textDocument_->setLineCountSource(
            [pane = QPointer<DocumentPaneViewModel>(pane)]() -> std::optional<qint64> {
                return pane ? pane->lineCount() : std::nullopt;
            });
        paneConnection_ = connect(pane, &DocumentPaneViewModel::statusChanged, this, [this] {
            if (model_ && model_->document())
                positionLabel_->setText(model_->document()->positionText());
        });
        positionLabel_->setText(pane->positionText());
        searchBar_->setViewModel(model_->search());
        searchBar_->attachDocument(pane);
    } else {
        textDocument_->setLineCountSource({});
        positionLabel_->clear();
        searchBar_->setViewModel(model_->search());
        // Pictures and videos have nothing to search.
        if (model_->isTextVisible())
            searchBar_->attach(editorTarget_);
    }
}

void PreviewWindow::updateTextPresentation() {
    const bool formatted = model_->showFormatted() && model_->isTextVisible();
    markdown_->setEnabled(formatted);
    text_->setWordWrap(formatted || model_->wordWrap());
    textDocument_->setWordWrap(model_->wordWrap());
}

void PreviewWindow::updateImage() {
    const QImage& bitmap = model_->displayedBitmap();
    if (bitmap.isNull()) {
        imageView_->clear();
        imageView_->resize(0, 0);
        return;
    }
    imageView_->setPixmap(RasterBitmaps::toPixmap(bitmap));
    imageView_->resize(bitmap.size());
}

void PreviewWindow::updateViewport() {
    if (model_ && model_->isImageVisible()) {
        const QSize size = imageScroll_->viewport()->size();
        model_->setViewport(size.width(), size.height());
    }
}

void PreviewWindow::updateBrowseArrows() {
    const bool shown = model_->canBrowseSiblings() && model_->areBrowseArrowsVisible();
    for (QToolButton* button : {previous_, next_}) {
        button->setVisible(model_->canBrowseSiblings());
        button->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        auto* effect = static_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        if (!effect || qFuzzyCompare(effect->opacity(), shown ? 1.0 : 0.0))
            continue;
        auto* fade = new QPropertyAnimation(effect, "opacity", button);
        fade->setDuration(350);
        fade->setEndValue(shown ? 1.0 : 0.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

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
        QTimer::singleShot(0, this, [this] { focusContent(); });
    } else if (name == QLatin1String("ShowHexView")) {
        if (model_->document())
            searchBar_->attachDocument(model_->document());
        updateTextPresentation();
        QTimer::singleShot(0, this, [this] { focusContent(); });
    }
    refresh();
}

void PreviewWindow::refresh() {
    if (!model_ || closed_)
        return;
    PreviewViewModel& model = *model_;
    setWindowTitle(model.title());
    infoLabel_->setText(model.infoText());
    fileInfoPanel_->setVisible(model.showFileInfo());
    zoomBar_->setVisible(model.isZoomBarVisible());
    zoomLabel_->setText(model.zoomText());
    zoomFit_->setText(model.zoomFitText());
    zoomOut_->setToolTip(model.zoomOutTip());
    zoomReset_->setToolTip(model.zoomResetTip());
    zoomIn_->setToolTip(model.zoomInTip());
    zoomFit_->setToolTip(model.zoomFitTip());
    text_->setVisible(model.isTextVisible());
    imageScroll_->setVisible(model.isImageVisible());
    largeTextPanel_->setVisible(model.isLargeTextVisible());
    hexPanel_->setVisible(model.isHexVisible());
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
    loadingLabel_->setText(model.loadingText());
    closeButton_->setText(model.closeText());
    positionLabel_->setVisible(model.documentStatusVisible());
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
    zoomBarItem_->setVisible(model.isImageVisible());
    zoomBarItem_->setChecked(model.showZoomBar());
    for (QAction* action : zoomItems_)
        action->setVisible(model.isImageVisible());
}

void PreviewWindow::loadSyntax() {
    const QString shipped = SyntaxHighlighter::defaultDirectory();
    const QString user = QDir(SettingsStore::resolveConfigDirectory()).filePath(QStringLiteral("syntax"));
    markdown_->codeColors().setDirectories(shipped, user);
    if (model_->isTextVisible())
        syntaxLoad_.emplace(highlighter_->loadAsync(model_->entry().name, shipped, user));
}

void PreviewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (opened_)
        return;
    opened_ = true;
    updateViewport();
    QTimer::singleShot(0, this, [this] { updateViewport(); });
    focusContent();
}

void PreviewWindow::focusContent() {
    if (!model_ || closed_)
        return;
    if (model_->isTextVisible())
        text_->textArea()->setFocus();
    else if (model_->isLargeTextVisible())
        textDocument_->setFocus();
    else if (model_->isHexVisible())
        hex_->setFocus();
    else
        closeButton_->setFocus();
}

void PreviewWindow::keep(Task<void> task) {
    // Detached: the task runs to its end on its own, and ends when the window goes.
    swallowErrors(std::move(task));
}

void PreviewWindow::showLoading(bool shown) {
    loadingOverlay_->setVisible(shown);
    if (shown)
        loadingOverlay_->raise();
}

template <typename T> Task<T> PreviewWindow::withLoadingIndicatorAsync(Task<T> task) {
    QPointer<QTimer> delay = new QTimer(this);
    delay->setSingleShot(true);
    connect(delay, &QTimer::timeout, this, [this] { showLoading(true); });
    delay->start(loadingDelayMs);
    // The frame unwinds after the window has gone when the window is deleted on its own.
    struct Hide {
        QPointer<PreviewWindow> window;
        QPointer<QTimer> delay;
        ~Hide() {
            if (delay)
                delay->deleteLater();
            if (window)
                window->showLoading(false);
        }
    } hide{this, delay};
    T result = co_await std::move(task);
    co_return result;
}

Task<void> PreviewWindow::showSiblingAsync(int step) {
    if (browsing_ || !model_ || !model_->showSiblingAsync())
        co_return;
    browsing_ = true;
    // The frame unwinds after the window has gone when the window is deleted on its own.
    struct Clear {
        QPointer<PreviewWindow> window;
        ~Clear() {
            if (window)
                window->browsing_ = false;
        }
    } clear{this};
    auto fetching = withLoadingIndicatorAsync(model_->showSiblingAsync()(step));
    std::shared_ptr<PreviewViewModel> next = co_await std::move(fetching);
    if (closed_) {
        if (next)
            next->dispose();
        co_return;
    }
    if (!next) {
        model_->showBrowseArrows();
        co_return;
    }
    next->setShowFileInfo(model_->showFileInfo());
    next->setShowZoomBar(model_->showZoomBar());
    next->continueZoomFrom(model_.get());
    applyModel(std::move(next));
}

Task<void> PreviewWindow::goToAsync() {
    std::shared_ptr<PreviewViewModel> model = model_;
    if (DocumentPaneViewModel* pane = model->document()) {
        const QString title = pane->goToTitle();
        auto asking = TextInputWindow::showAsync(this, title, pane->goToPrompt(), QStringLiteral(""));
        std::optional<QString> answer = co_await std::move(asking);
        if (closed_ || !answer || model_ != model || !model->document())
            co_return;
        auto going = model->document()->goToAsync(*answer);
        std::optional<QString> message = co_await std::move(going);
        if (message && !closed_) {
            auto box = MessageWindow::showAsync(this, title, *message, {}, 0, -1, MessageIcon::Warning);
            co_await std::move(box);
        }
    } else if (model->isTextVisible()) {
        const int lines = qMax(1, text_->document() ? text_->document()->lineCount() : 1);
        auto asking = TextInputWindow::showAsync(
            this, loc("dialog.document.goto_line_title"),
            loc("dialog.document.goto_line_prompt", {{QStringLiteral("max"), QString::number(lines)}}),
            QStringLiteral(""));
        std::optional<QString> answer = co_await std::move(asking);
        if (closed_ || !answer)
            co_return;
        bool ok = false;
        const QString trimmed = answer->trimmed();
        bool digits = !trimmed.isEmpty();
        for (const QChar c : trimmed)
            digits = digits && c.isDigit();
        const qint64 line = digits ? QLocale().toLongLong(trimmed, &ok) : 0;
        if (ok && line >= 1) {
            const int target = static_cast<int>(qMin<qint64>(line, lines));
            text_->textArea()->setCaretOffset(text_->document()->lineByNumber(target).offset);
            text_->textArea()->scrollToCaret();
        }
    }
    focusContent();
}

Task<void> PreviewWindow::showApplicationsMenuAsync() {
    if (!model_ || !model_->applications())
        co_return;
    const PreviewApplications applications = *model_->applications();
    auto listing = withLoadingIndicatorAsync(applications.listAsync());
    QList<AssociatedApplication> found = co_await std::move(listing);
    if (closed_)
        co_return;
    applicationsMenu_ = std::make_unique<QMenu>(this);
    applicationsMenu_->setObjectName(QStringLiteral("ApplicationsMenu"));
    if (found.isEmpty()) {
        QAction* none = applicationsMenu_->addAction(model_->noApplicationsText());
        none->setEnabled(false);
    }
    for (const AssociatedApplication& application : found) {
        QAction* action = applicationsMenu_->addAction(application.name);
        const auto open = applications.open;
        connect(action, &QAction::triggered, this, [open, application] { open(application); });
    }
    applicationsMenu_->popup(openVideoWith_->mapToGlobal(QPoint(0, openVideoWith_->height())));
}

bool PreviewWindow::handleKey(QKeyEvent* event) {
    for (QMenu* menu : menuBar_->findChildren<QMenu*>())
        if (menu->isVisible())
            return false;
    PreviewViewModel& model = *model_;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (modifiers & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_0:
            model.resetZoom();
            return true;
        case Qt::Key_9:
            model.fitZoom();
            return true;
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
            refresh();
            searchBar_->focusSearchInput();
            return true;
        case Qt::Key_L:
            if (!model.isSearchAvailable())
                return false;
            keep(goToAsync());
            return true;
        default:
            return false;
        }
    }
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && modifiers == Qt::NoModifier &&
        model.canBrowseSiblings()) {
        keep(showSiblingAsync(key == Qt::Key_Left ? -1 : 1));
        return true;
    }
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        if (model.isSearchOpen() && model.isSearchAvailable() && focus && searchBar_->isAncestorOf(focus)) {
            model.closeSearch();
            refresh();
            focusContent();
        } else {
            reject();
        }
        return true;
    }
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

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (closed_ || !model_)
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys of this window, before the focused control sees them; a dialog
        // this window opened (go to, messages) has its own keys.
        if (widget && widget->window() == this && handleKey(static_cast<QKeyEvent*>(event)))
            return true;
        return QDialog::eventFilter(watched, event);
    }
    if (watched == imageScroll_->viewport() && event->type() == QEvent::Resize)
        updateViewport();
    if ((watched == imageScroll_->viewport() || watched == imageView_ || watched == videoView_) &&
        (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter))
        model_->showBrowseArrows();
    return QDialog::eventFilter(watched, event);
}

void PreviewWindow::done(int result) {
    if (!closed_) {
        closed_ = true;
        qApp->removeEventFilter(this);
        if (highlighter_)
            highlighter_->dispose();
        if (markdown_)
            markdown_->dispose();
        if (modelConnection_)
            disconnect(modelConnection_);
        if (paneConnection_)
            disconnect(paneConnection_);
        searchBar_->detachDocument();
        hex_->setModel(nullptr);
        textDocument_->setModel(nullptr);
        // The model's dispose below ends the pane whose line count this asked for.
        textDocument_->setLineCountSource({});
        imageView_->clear();
        videoPoster_->clear();
        if (model_)
            model_->dispose();
    }
    QDialog::done(result);
}

} // namespace qb
