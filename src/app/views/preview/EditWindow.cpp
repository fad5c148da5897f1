#include "app/views/preview/EditWindow.h"

#include "app/imaging/RasterBitmaps.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/EditViewModel.h"
#include "app/viewmodels/HexEditorModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/MessageWindow.h"
#include "app/views/OptionalInputBoxes.h"
#include "app/views/TextInputWindow.h"
#include "app/views/documents/DocumentScrollHost.h"
#include "app/views/documents/HexDocumentView.h"
#include "app/views/documents/TextDocumentView.h"
#include "app/views/documents/TextSearchBar.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/markdown/MarkdownCodeColors.h"
#include "app/views/markdown/MarkdownView.h"
#include "app/views/preview/PreviewWindow.h"
#include "app/views/syntax/SyntaxHighlighter.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

Task<void> swallowErrors(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // A failed command ends quietly; saves and go-to report through the model.
    }
}

Task<void> saveQuietly(QPointer<EditWindow> window, Task<bool> saving) {
    try {
        co_await std::move(saving);
    } catch (const std::exception& error) {
        if (window && window->viewModel())
            window->viewModel()->showError(QString::fromUtf8(error.what()));
    }
}

QLabel* errorStyled(QLabel* label) {
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #B22222;"));
    return label;
}

} // namespace

EditWindow::EditWindow(std::shared_ptr<EditViewModel> viewModel, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    setObjectName(QStringLiteral("EditWindow"));
    model_ = std::move(viewModel);
    if (owner) {
        setFont(owner->font());
        setPalette(owner->palette());
    }
    build();
    PreviewWindow::configureEditor(text_);
    // The editor gets the model's text before its change handler exists.
    text_->setText(model_->text().isNull() ? QStringLiteral("") : model_->text());
    connect(text_, &TextEditor::textChanged, this, &EditWindow::syncFromEditor);
    highlighter_ = std::make_unique<SyntaxHighlighter>(text_);
    connect(highlighter_.get(), &SyntaxHighlighter::statusChanged, this, &EditWindow::updateSyntaxStatus);
    markdown_ = std::make_unique<MarkdownView>(text_);
    editorTarget_ = new TextEditorSearchTarget(text_, this);
    attachDocumentViews();
    markdown_->setImageDirectory(model_->localDirectory().value_or(QString()));
    updateTextPresentation();
    updateImage();
    connect(model_.get(), &EditViewModel::propertyChanged, this, &EditWindow::onPropertyChanged);
    connect(model_.get(), &EditViewModel::closeRequested, this, [this] {
        // A save-and-close closes at once; Cancel asks when something is unsaved.
        if (model_->closeAfterSave())
            closeNow();
        else
            keep(requestCloseAsync());
    });
    connect(model_.get(), &EditViewModel::pathFocusRequested, this, [this] {
        pathBox_->setFocus();
        pathBox_->selectAll();
    });
    connect(searchBar_, &TextSearchBar::closeRequested, this, [this] {
        model_->closeSearch();
        focusContent();
    });
    connect(&Loc::instance(), &Loc::languageChanged, this, &EditWindow::retranslate);
    imageView_->installEventFilter(this);
    qApp->installEventFilter(this);
    retranslate();
}

EditWindow::~EditWindow() {
    qApp->removeEventFilter(this);
    if (!closed_)
        done(QDialog::Rejected);
}

EditWindow* EditWindow::create(QWidget* owner, std::shared_ptr<EditViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new EditWindow(std::move(viewModel), owner);
    window->syntaxLoad_.emplace(window->loadSyntaxAsync());
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->resize(960, 760);
    const QPoint centre = owner->geometry().center();
    window->move(centre.x() - window->width() / 2, centre.y() - window->height() / 2);
    return window;
}

Task<void> EditWindow::showAsync(QWidget* owner, std::shared_ptr<EditViewModel> viewModel) {
    QPointer<EditWindow> window = create(owner, std::move(viewModel));
    window->open();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    if (window)
        window->deleteLater();
}

void EditWindow::build() {
    setMinimumSize(520, 360);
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

    // Top: file information with the syntax status, then the image tools.
    fileInfoPanel_ = new QWidget(this);
    fileInfoPanel_->setObjectName(QStringLiteral("FileInfoPanel"));
    auto* infoLayout = new QVBoxLayout(fileInfoPanel_);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->setSpacing(0);
    infoLabel_ = new QLabel(fileInfoPanel_);
    infoLabel_->setObjectName(QStringLiteral("InfoLabel"));
    infoLabel_->setWordWrap(true);
    infoLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    infoLayout->addWidget(infoLabel_);
    syntaxPanel_ = new QWidget(fileInfoPanel_);
    auto* syntaxLayout = new QVBoxLayout(syntaxPanel_);
    syntaxLayout->setContentsMargins(0, 4, 0, 0);
    syntaxLayout->setSpacing(2);
    syntaxLabel_ = new QLabel(syntaxPanel_);
    syntaxLabel_->setObjectName(QStringLiteral("SyntaxLabel"));
    syntaxHintLabel_ = new QLabel(syntaxPanel_);
    syntaxHintLabel_->setObjectName(QStringLiteral("SyntaxHintLabel"));
    syntaxHintLabel_->setWordWrap(true);
    QFont hintFont = syntaxHintLabel_->font();
    hintFont.setPointSizeF(11);
    syntaxHintLabel_->setFont(hintFont);
    auto* faded = new QGraphicsOpacityEffect(syntaxHintLabel_);
    faded->setOpacity(0.7);
    syntaxHintLabel_->setGraphicsEffect(faded);
    syntaxWarningLabel_ = errorStyled(new QLabel(syntaxPanel_));
    syntaxWarningLabel_->setObjectName(QStringLiteral("SyntaxWarningLabel"));
    for (QLabel* label : {syntaxLabel_, syntaxHintLabel_, syntaxWarningLabel_}) {
        label->hide();
        syntaxLayout->addWidget(label);
    }
    infoLayout->addWidget(syntaxPanel_);
    inner->addWidget(fileInfoPanel_);

    imageTools_ = buildImageTools();
    inner->addWidget(imageTools_);

    // The content: exactly one child is visible.
    contentPanel_ = new QWidget(this);
    contentPanel_->setObjectName(QStringLiteral("ContentPanel"));
    auto* grid = new QGridLayout(contentPanel_);
    grid->setContentsMargins(0, 8, 0, 0);
    inner->addWidget(contentPanel_, 1);

    text_ = new TextEditor(contentPanel_);
    text_->setObjectName(QStringLiteral("TextEditorView"));
    text_->setWordWrap(false);
    grid->addWidget(text_, 0, 0);

    imageScroll_ = new QScrollArea(contentPanel_);
    imageScroll_->setObjectName(QStringLiteral("ImageScroll"));
    imageScroll_->setAlignment(Qt::AlignCenter);
    imageScroll_->setWidgetResizable(false);
    imageView_ = new QLabel;
    imageView_->setObjectName(QStringLiteral("ImageView"));
    imageView_->setCursor(Qt::CrossCursor);
    imageView_->setScaledContents(false);
    imageScroll_->setWidget(imageView_);
    grid->addWidget(imageScroll_, 0, 0);

    largeTextPanel_ = new QWidget(contentPanel_);
    largeTextPanel_->setObjectName(QStringLiteral("LargeTextPanel"));
    auto* largeLayout = new QVBoxLayout(largeTextPanel_);
    largeLayout->setContentsMargins(0, 0, 0, 0);
    textDocument_ = new TextDocumentView;
    textDocument_->setTabNavigates(true);
    largeLayout->addWidget(new DocumentScrollHost(textDocument_, largeTextPanel_));
    grid->addWidget(largeTextPanel_, 0, 0);

    hexPanel_ = new QWidget(contentPanel_);
    hexPanel_->setObjectName(QStringLiteral("HexPanel"));
    auto* hexLayout = new QVBoxLayout(hexPanel_);
    hexLayout->setContentsMargins(0, 0, 0, 0);
    hex_ = new HexDocumentView;
    hexLayout->addWidget(new DocumentScrollHost(hex_, hexPanel_));
    grid->addWidget(hexPanel_, 0, 0);

    unsupported_ = new QLabel(contentPanel_);
    unsupported_->setObjectName(QStringLiteral("UnsupportedLabel"));
    unsupported_->setAlignment(Qt::AlignCenter);
    unsupported_->setWordWrap(true);
    grid->addWidget(unsupported_, 0, 0);

    // Bottom, from the top down: the find bar, the status row, the error line, the buttons.
    searchPanel_ = new QWidget(this);
    auto* searchLayout = new QVBoxLayout(searchPanel_);
    searchLayout->setContentsMargins(0, 8, 0, 0);
    searchBar_ = new TextSearchBar(searchPanel_);
    searchBar_->setObjectName(QStringLiteral("SearchBar"));
    searchLayout->addWidget(searchBar_);
    inner->addWidget(searchPanel_);

    auto* status = new QHBoxLayout();
    status->setContentsMargins(0, 8, 0, 0);
    zoomBar_ = new QWidget(this);
    zoomBar_->setObjectName(QStringLiteral("ZoomBar"));
    auto* zoomLayout = new QHBoxLayout(zoomBar_);
    zoomLayout->setContentsMargins(0, 0, 0, 0);
    zoomLayout->setSpacing(4);
    const auto zoomButton = [this, zoomLayout](const char* name, const QString& text, int width, bool fixed) {
        auto* button = new QPushButton(text, zoomBar_);
        button->setObjectName(QString::fromLatin1(name));
        if (fixed)
            button->setFixedWidth(width);
        else
            button->setMinimumWidth(width);
        button->setAutoDefault(false);
        zoomLayout->addWidget(button);
        return button;
    };
    zoomOut_ = zoomButton("ZoomOutButton", QStringLiteral("-"), 36, true);
    zoomReset_ = zoomButton("ZoomResetButton", QStringLiteral("100%"), 60, false);
    zoomIn_ = zoomButton("ZoomInButton", QStringLiteral("+"), 36, true);
    zoomLabel_ = new QLabel(zoomBar_);
    zoomLabel_->setObjectName(QStringLiteral("ZoomLabel"));
    zoomLabel_->setContentsMargins(8, 0, 0, 0);
    zoomLayout->addWidget(zoomLabel_);
    status->addWidget(zoomBar_);
    status->addStretch(1);
    targetInfoLabel_ = new QLabel(this);
    targetInfoLabel_->setObjectName(QStringLiteral("TargetInfoLabel"));
    targetInfoLabel_->setContentsMargins(0, 0, 12, 0);
    status->addWidget(targetInfoLabel_);
    modeButton_ = new QPushButton(this);
    modeButton_->setObjectName(QStringLiteral("ModeButton"));
    modeButton_->setFocusPolicy(Qt::NoFocus);
    modeButton_->setAutoDefault(false);
    modeButton_->setStyleSheet(QStringLiteral("QPushButton { padding: 1px 6px; }"));
    status->addWidget(modeButton_);
    inner->addLayout(status);
    connect(zoomOut_, &QPushButton::clicked, this, [this] { model_->zoomOut(); });
    connect(zoomReset_, &QPushButton::clicked, this, [this] { model_->resetZoom(); });
    connect(zoomIn_, &QPushButton::clicked, this, [this] { model_->zoomIn(); });
    connect(modeButton_, &QPushButton::clicked, this, [this] {
        if (DocumentPaneViewModel* pane = model_->document())
            pane->hexModel()->toggleOverwrite();
        focusContent();
    });

    errorLabel_ = errorStyled(new QLabel(this));
    errorLabel_->setObjectName(QStringLiteral("ErrorLabel"));
    errorLabel_->setContentsMargins(0, 8, 0, 0);
    inner->addWidget(errorLabel_);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(8);
    saveProgressPanel_ = new QWidget(this);
    saveProgressPanel_->setObjectName(QStringLiteral("SaveProgressPanel"));
    auto* progressLayout = new QHBoxLayout(saveProgressPanel_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    auto* bar = new QProgressBar(saveProgressPanel_);
    bar->setRange(0, 0);
    bar->setFixedWidth(120);
    bar->setTextVisible(false);
    progressLayout->addWidget(bar);
    saveProgressLabel_ = new QLabel(saveProgressPanel_);
    saveProgressLabel_->setObjectName(QStringLiteral("SaveProgressLabel"));
    progressLayout->addWidget(saveProgressLabel_);
    cancelSaveButton_ = new QPushButton(saveProgressPanel_);
    cancelSaveButton_->setObjectName(QStringLiteral("CancelSaveButton"));
    cancelSaveButton_->setAutoDefault(false);
    progressLayout->addWidget(cancelSaveButton_);
    buttons->addWidget(saveProgressPanel_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    saveButton_ = new QPushButton(this);
    saveButton_->setObjectName(QStringLiteral("SaveButton"));
    saveButton_->setMinimumWidth(90);
    saveButton_->setAutoDefault(false);
    cancelButton_ = new QPushButton(this);
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));
    cancelButton_->setMinimumWidth(90);
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(saveButton_);
    buttons->addWidget(cancelButton_);
    inner->addLayout(buttons);
    connect(cancelSaveButton_, &QPushButton::clicked, this, [this] { model_->cancelSave(); });
    connect(saveButton_, &QPushButton::clicked, this,
            [this] { keep(saveQuietly(this, model_->requestSaveAsync(true))); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { model_->cancel(); });
}

void EditWindow::buildMenu() {
    viewMenu_ = menuBar_->addMenu(QString());
    viewMenu_->setObjectName(QStringLiteral("ViewMenu"));
    auto* group = new QActionGroup(this);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const auto item = [this](const char* key, bool checkable) {
        QAction* action = viewMenu_->addAction(QString());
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
    imageToolsItem_ = item("dialog.document.image_tools", true);
    zoomBarItem_ = item("dialog.document.zoom_bar", true);
    QAction* zoomIn = item("dialog.preview.zoom_in", false);
    QAction* zoomOut = item("dialog.preview.zoom_out", false);
    QAction* zoomReset = item("dialog.preview.zoom_reset", false);
    zoomItems_ = {zoomIn, zoomOut, zoomReset};

    const auto showText = [this](bool formatted) {
        model_->switchView(false);
        if (model_->formattedPreference() != formatted) {
            model_->setFormattedPreference(formatted);
            onPropertyChanged(QStringLiteral("ShowFormatted"));
        }
        model_->raiseViewChecks();
        refresh();
    };
    connect(viewText_, &QAction::triggered, this, [showText] { showText(false); });
    connect(viewFormatted_, &QAction::triggered, this, [showText] { showText(true); });
    connect(viewHex_, &QAction::triggered, this, [this] {
        model_->switchView(true);
        refresh();
    });
    connect(wordWrap_, &QAction::triggered, this, [this] { model_->toggleWordWrapCommand()->execute(); });
    connect(fileInfo_, &QAction::triggered, this, [this] { model_->toggleFileInfoCommand()->execute(); });
    connect(imageToolsItem_, &QAction::triggered, this,
            [this] { model_->toggleImageToolsCommand()->execute(); });
    connect(zoomBarItem_, &QAction::triggered, this, [this] { model_->toggleZoomBarCommand()->execute(); });
    connect(zoomIn, &QAction::triggered, this, [this] { model_->zoomIn(); });
    connect(zoomOut, &QAction::triggered, this, [this] { model_->zoomOut(); });
    connect(zoomReset, &QAction::triggered, this, [this] { model_->resetZoom(); });
}

void EditWindow::retranslate() {
    if (closed_)
        return;
    viewMenu_->setTitle(MenuText::strip(loc("menu.view")));
    for (QAction* action : viewMenu_->actions())
        if (!action->objectName().isEmpty())
            action->setText(MenuText::strip(Loc::tr(action->objectName())));
    zoomOut_->setToolTip(loc("dialog.preview.zoom_out"));
    zoomReset_->setToolTip(loc("dialog.preview.zoom_reset"));
    zoomIn_->setToolTip(loc("dialog.preview.zoom_in"));
    saveButton_->setText(loc("dialog.edit.save"));
    cancelButton_->setText(loc("common.cancel"));
    widthLabel_->setText(MenuText::strip(loc("dialog.edit.image_width_label")));
    heightLabel_->setText(MenuText::strip(loc("dialog.edit.image_height_label")));
    keepAspect_->setText(MenuText::strip(loc("dialog.edit.image_keep_aspect")));
    const char* cropKeys[] = {"dialog.edit.crop_x_short", "dialog.edit.crop_y_short",
                              "dialog.edit.crop_width_short", "dialog.edit.crop_height_short"};
    for (int i = 0; i < cropLabels_.size(); ++i)
        cropLabels_[i]->setText(MenuText::strip(loc(cropKeys[i])));
    cropButton_->setText(MenuText::strip(loc("dialog.edit.crop_apply")));
    toleranceLabel_->setText(MenuText::strip(loc("dialog.edit.magic_tolerance_label")));
    removeBackground_->setText(MenuText::strip(loc("dialog.edit.magic_remove_background")));
    clearSelection_->setText(MenuText::strip(loc("dialog.edit.magic_clear_selection")));
    selectionCaption_->setText(MenuText::strip(loc("dialog.edit.magic_selection_label")));
    formatLabel_->setText(MenuText::strip(loc("dialog.edit.image_format_label")));
    pathLabel_->setText(MenuText::strip(loc("dialog.edit.image_path_label")));
    imageTabs_->setTabText(0, MenuText::strip(loc("dialog.edit.tab_size")));
    imageTabs_->setTabText(1, MenuText::strip(loc("dialog.edit.tab_crop")));
    imageTabs_->setTabText(2, MenuText::strip(loc("dialog.edit.tab_magic")));
    model_->retranslate();
    updateSyntaxStatus();
    refresh();
}

void EditWindow::attachDocumentViews() {
    if (paneConnection_)
        disconnect(paneConnection_);
    DocumentPaneViewModel* pane = model_->document();
    hex_->setModel(pane ? pane->hexModel() : nullptr);
    textDocument_->setModel(pane ? pane->textModel() : nullptr);
    searchBar_->setViewModel(model_->search());
    if (pane) {
        textDocument_->setLineCountSource([pane] { return pane->lineCount(); });
        paneConnection_ = connect(pane, &DocumentPaneViewModel::statusChanged, this, [this] { refresh(); });
        searchBar_->attachDocument(pane);
    } else {
        textDocument_->setLineCountSource({});
        // Pictures and the unsupported page have nothing to search.
        if (model_->isTextMode())
            searchBar_->attach(editorTarget_);
        else
            searchBar_->detachDocument();
    }
}

void EditWindow::updateTextPresentation() {
    const bool formatted = model_->showFormatted() && model_->isTextMode();
    markdown_->setEnabled(formatted);
    text_->setWordWrap(formatted || model_->wordWrap());
    textDocument_->setWordWrap(model_->wordWrap());
}

void EditWindow::updateImage() {
    const QImage& bitmap = model_->displayedBitmap();
    if (bitmap.isNull()) {
        imageView_->clear();
        imageView_->resize(0, 0);
        return;
    }
    QPixmap pixmap = RasterBitmaps::toPixmap(bitmap);
    // One label pixel is one bitmap pixel, so clicks arrive in bitmap pixels.
    pixmap.setDevicePixelRatio(1.0);
    imageView_->setPixmap(pixmap);
    imageView_->resize(bitmap.size());
}

void EditWindow::updateSyntaxStatus() {
    if (!highlighter_ || closed_)
        return;
    const bool shown = model_->isTextMode() && !highlighter_->definitionsFolder().isEmpty();
    const QString language =
        highlighter_->definition() ? highlighter_->definitionName() : loc("dialog.edit.syntax_plain");
    syntaxLabel_->setText(loc(highlighter_->limited() ? "dialog.edit.syntax_limited" : "dialog.edit.syntax",
                              {{QStringLiteral("language"), language}}));
    syntaxLabel_->setVisible(shown);
    syntaxHintLabel_->setText(
        loc("dialog.edit.syntax_folder", {{QStringLiteral("path"), highlighter_->definitionsFolder()}}));
    syntaxHintLabel_->setVisible(shown);
    const QString error = highlighter_->errorText();
    syntaxWarningLabel_->setText(
        error.isEmpty() ? QString() : loc("dialog.edit.syntax_error", {{QStringLiteral("error"), error}}));
    syntaxWarningLabel_->setVisible(!error.isEmpty());
}

Task<void> EditWindow::loadSyntaxAsync(QString applicationFolder, QString userFolder) {
    const QString shipped =
        applicationFolder.isEmpty() ? SyntaxHighlighter::defaultDirectory() : applicationFolder;
    const QString user =
        userFolder.isEmpty()
            ? QDir(SettingsStore::resolveConfigDirectory()).filePath(QStringLiteral("syntax"))
            : userFolder;
    markdown_->codeColors().setDirectories(shipped, user);
    if (!model_->isTextMode())
        co_return;
    auto loading = highlighter_->loadAsync(model_->entry().name, applicationFolder, userFolder);
    co_await std::move(loading);
}

void EditWindow::syncFromEditor() {
    if (syncing_ || closed_)
        return;
    syncing_ = true;
    try {
        model_->setText(text_->text());
    } catch (...) {
        syncing_ = false;
        throw;
    }
    syncing_ = false;
}

void EditWindow::syncToEditor(const QString& text) {
    if (syncing_ || text_->text() == text)
        return;
    syncing_ = true;
    try {
        text_->setText(text.isNull() ? QStringLiteral("") : text);
    } catch (...) {
        syncing_ = false;
        throw;
    }
    syncing_ = false;
}

void EditWindow::postFocusContent() {
    QTimer::singleShot(0, this, [this] { focusContent(); });
}

void EditWindow::onPropertyChanged(const QString& name) {
    if (closed_)
        return;
    if (name == QLatin1String("DisplayedBitmap")) {
        updateImage();
    } else if (name == QLatin1String("Text")) {
        syncToEditor(model_->text());
    } else if (name == QLatin1String("Document")) {
        attachDocumentViews();
        updateTextPresentation();
        postFocusContent();
    } else if (name == QLatin1String("ShowHexView")) {
        if (model_->document())
            searchBar_->attachDocument(model_->document());
        updateTextPresentation();
        postFocusContent();
    } else if (name == QLatin1String("WordWrap")) {
        updateTextPresentation();
    } else if (name == QLatin1String("ShowFormatted")) {
        updateTextPresentation();
        postFocusContent();
    }
    refresh();
}

void EditWindow::refresh() {
    if (!model_ || closed_)
        return;
    EditViewModel& model = *model_;
    setWindowTitle(model.title());
    infoLabel_->setText(model.infoText());
    fileInfoPanel_->setVisible(model.showFileInfo());
    syntaxPanel_->setVisible(model.isTextMode());
    imageTools_->setVisible(model.imageToolsVisible());
    text_->setVisible(model.isTextMode());
    imageScroll_->setVisible(model.isImageMode());
    largeTextPanel_->setVisible(model.isLargeTextMode());
    hexPanel_->setVisible(model.isHexMode());
    unsupported_->setText(model.unsupportedText());
    unsupported_->setVisible(model.isUnsupportedMode());
    contentPanel_->setEnabled(!model.isSaving());
    searchPanel_->setVisible(model.searchVisible());
    zoomBar_->setVisible(model.isZoomBarVisible());
    zoomLabel_->setText(model.zoomText());
    targetInfoLabel_->setText(model.targetInfoText());
    targetInfoLabel_->setVisible(model.targetInfoVisible());
    DocumentPaneViewModel* pane = model.document();
    modeButton_->setVisible(pane && pane->isModeVisible());
    modeButton_->setText(pane ? pane->modeText() : QString());
    errorLabel_->setText(model.errorText());
    errorLabel_->setVisible(model.errorVisible());
    saveProgressPanel_->setVisible(model.isSaving());
    saveProgressLabel_->setText(model.saveProgressText());
    cancelSaveButton_->setText(model.cancelSaveText());
    saveButton_->setEnabled(model.saveEnabled());

    viewText_->setVisible(model.canSwitchView());
    viewHex_->setVisible(model.canSwitchView());
    viewFormatted_->setVisible(model.canShowFormatted());
    viewText_->setChecked(model.isTextViewChecked());
    viewHex_->setChecked(model.showHexView());
    viewFormatted_->setChecked(model.isFormattedViewChecked());
    wordWrap_->setVisible(model.canWrapText());
    wordWrap_->setChecked(model.wordWrap());
    fileInfo_->setChecked(model.showFileInfo());
    imageToolsItem_->setVisible(model.isImageMode());
    imageToolsItem_->setChecked(model.showImageTools());
    zoomBarItem_->setVisible(model.isImageMode());
    zoomBarItem_->setChecked(model.showZoomBar());
    for (QAction* action : zoomItems_)
        action->setVisible(model.isImageMode());
    refreshImageTools();
}

void EditWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (opened_)
        return;
    opened_ = true;
    focusContent();
    postFocusContent();
}

void EditWindow::focusContent() {
    if (!model_ || closed_)
        return;
    DocumentPaneViewModel* pane = model_->document();
    if (model_->isTextMode())
        text_->textArea()->setFocus();
    else if (pane && pane->isTextShown())
        textDocument_->setFocus();
    else if (pane && pane->showHex())
        hex_->setFocus();
    else if (model_->isImageMode())
        widthBox_->setFocus();
    else
        cancelButton_->setFocus();
}

void EditWindow::keep(Task<void> task) {
    // Detached: the task runs to its end on its own, and ends when the window goes.
    swallowErrors(std::move(task));
}

Task<void> EditWindow::goToAsync() {
    std::shared_ptr<EditViewModel> model = model_;
    if (DocumentPaneViewModel* pane = model->document()) {
        QPointer<DocumentPaneViewModel> guardedPane(pane);
        auto asking =
            TextInputWindow::showAsync(this, pane->goToTitle(), pane->goToPrompt(), QStringLiteral(""));
        std::optional<QString> answer = co_await std::move(asking);
        // The document pane may have been replaced while the prompt was open.
        if (closed_ || !answer || !guardedPane || model->document() != guardedPane) {
            focusContent();
            co_return;
        }
        auto going = guardedPane->goToAsync(*answer);
        std::optional<QString> message = co_await std::move(going);
        if (message && !closed_)
            model->showError(*message);
    } else if (model->isTextMode()) {
        const int lines = qMax(1, text_->document() ? text_->document()->lineCount() : 1);
        auto asking = TextInputWindow::showAsync(
            this, loc("dialog.document.goto_line_title"),
            loc("dialog.document.goto_line_prompt", {{QStringLiteral("max"), QString::number(lines)}}),
            QStringLiteral(""));
        std::optional<QString> answer = co_await std::move(asking);
        if (closed_)
            co_return;
        if (answer) {
            const QString trimmed = answer->trimmed();
            bool digits = !trimmed.isEmpty();
            for (const QChar c : trimmed)
                digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            bool ok = false;
            const int value = digits ? trimmed.toInt(&ok, 10) : 0;
            if (ok && value >= 1 && text_->document()) {
                const int target = qMin(value, lines);
                text_->textArea()->setCaretOffset(text_->document()->lineByNumber(target).offset);
                text_->textArea()->scrollToCaret();
            } else {
                model->showError(loc("dialog.document.goto_invalid", {{QStringLiteral("value"), trimmed}}));
            }
        }
    }
    focusContent();
}

bool EditWindow::handleKey(QKeyEvent* event) {
    for (QMenu* menu : menuBar_->findChildren<QMenu*>())
        if (menu->isVisible())
            return false;
    EditViewModel& model = *model_;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (modifiers & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_0:
            model.resetZoom();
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
            if (!model.searchAvailable())
                return false;
            model.setIsSearchOpen(true);
            refresh();
            searchBar_->focusSearchInput();
            return true;
        case Qt::Key_L:
            if (!model.searchAvailable())
                return false;
            keep(goToAsync());
            return true;
        case Qt::Key_S:
            keep(saveQuietly(this, model.requestSaveAsync(false)));
            return true;
        default:
            return false;
        }
    }
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
        return false;
    if (key == Qt::Key_F2) {
        keep(saveQuietly(this, model.requestSaveAsync(true)));
        return true;
    }
    if (key == Qt::Key_Escape) {
        QWidget* focus = QApplication::focusWidget();
        if (model.isSaving()) {
            model.cancelSave();
        } else if (model.isSearchOpen() && model.searchAvailable() && focus &&
                   searchBar_->isAncestorOf(focus)) {
            model.closeSearch();
            refresh();
            focusContent();
        } else {
            model.cancel();
        }
        return true;
    }
    return false;
}

bool EditWindow::eventFilter(QObject* watched, QEvent* event) {
    if (closed_ || !model_)
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys of this window, before the focused control sees them; a dialog this
        // window opened (go to, questions) has its own keys.
        if (widget && widget->window() == this && handleKey(static_cast<QKeyEvent*>(event)))
            return true;
        return QDialog::eventFilter(watched, event);
    }
    if (watched == imageView_ && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QPointF position = mouse->position();
            model_->onImageClicked(position.x(), position.y());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

Task<void> EditWindow::requestCloseAsync() {
    if (closed_ || closing_ || asking_)
        co_return;
    if (model_->isSaving()) {
        // The session is being written: stop that first, the window stays.
        model_->cancelSave();
        co_return;
    }
    if (!model_->isModified()) {
        closeNow();
        co_return;
    }
    std::shared_ptr<EditViewModel> model = model_;
    asking_ = true;
    auto asking = MessageWindow::showAsync(
        this, loc("dialog.edit.unsaved_title"),
        loc("dialog.edit.unsaved_question", {{QStringLiteral("name"), model->entry().name}}),
        {loc("dialog.edit.save"), loc("dialog.edit.dont_save"), loc("common.cancel")}, 2, 2,
        MessageIcon::Question);
    const int answer = co_await std::move(asking);
    asking_ = false;
    if (closed_)
        co_return;
    if (answer == 0) {
        // Closes through closeRequested once the save succeeded.
        auto saving = saveQuietly(this, model->requestSaveAsync(true));
        co_await std::move(saving);
    } else if (answer == 1) {
        closeNow();
    } else {
        focusContent();
    }
}

void EditWindow::closeNow() {
    if (closed_ || closing_)
        return;
    closing_ = true;
    done(QDialog::Rejected);
}

void EditWindow::reject() {
    keep(requestCloseAsync());
}

void EditWindow::closeEvent(QCloseEvent* event) {
    if (closed_ || closing_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    keep(requestCloseAsync());
}

void EditWindow::done(int result) {
    if (!closed_) {
        closing_ = true;
        closed_ = true;
        qApp->removeEventFilter(this);
        if (highlighter_)
            highlighter_->dispose();
        if (markdown_)
            markdown_->dispose();
        disconnect(model_.get(), nullptr, this, nullptr);
        if (paneConnection_)
            disconnect(paneConnection_);
        imageView_->removeEventFilter(this);
        searchBar_->detachDocument();
        imageView_->clear();
        hex_->setModel(nullptr);
        textDocument_->setModel(nullptr);
        model_->dispose();
    }
    QDialog::done(result);
}

} // namespace qb
