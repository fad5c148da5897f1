/*
 * Runs the editing window for one file: text, hex content or a picture, with image tools, a status
 * row, an error line and Save and Cancel. The model holds the state; its propertyChanged signal
 * leads to onPropertyChanged, which updates the affected view and then calls refresh to copy the
 * rest into the widgets. Text also flows back from the editor control, with one flag stopping the
 * two directions from echoing. Closing by Cancel, Escape or the window frame passes through
 * requestCloseAsync, which may ask about unsaved edits, while done performs the teardown exactly
 * once.
 */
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

// Awaits a save and turns a std::exception into the model's error line, so a failed save doesn't
// escape into the task that keeps it. The bool result is dropped. The window is held by QPointer
// because it can be destroyed while the save runs; the error is then discarded.
Task<void> saveQuietly(QPointer<EditWindow> window, Task<bool> saving) {
    try {
        co_await std::move(saving);
    } catch (const std::exception& error) {
        if (window && window->viewModel())
            window->viewModel()->showError(QString::fromUtf8(error.what()));
    }
}

// Gives back the label it was handed, so the call can wrap a new QLabel in place.
QLabel* errorStyled(QLabel* label) {
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #B22222;"));
    return label;
}

} // namespace

// The order matters: build creates the widgets the later steps use, attachTextServices creates the
// highlighter whose signal is connected next, and the editor's search target exists before the
// views are attached, since the find bar falls back to the editor's text when there is no pane.
// Retranslate comes last because it fills in the captions and refreshes the whole window.
EditWindow::EditWindow(std::shared_ptr<EditViewModel> viewModel, QWidget* owner)
    : DocumentWindow(owner, QStringLiteral("EditWindow")) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    model_ = std::move(viewModel);
    setShownModel(model_.get());
    build();
    configureEditor(text_);
    // The editor gets the model's text before its change handler exists.
    text_->setText(model_->text().isNull() ? QStringLiteral("") : model_->text());
    // Connected after the initial text is in place, so loading the file isn't reported to the
    // model as an edit.
    connect(text_, &TextEditor::textChanged, this, &EditWindow::syncFromEditor);
    attachTextServices();
    connect(highlighter_.get(), &SyntaxHighlighter::statusChanged, this, &EditWindow::updateSyntaxStatus);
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
    connect(&Loc::instance(), &Loc::languageChanged, this, &EditWindow::retranslate);
    imageView_->installEventFilter(this);
    // A filter on the application sees the events of its objects, not just those of this window,
    // and it outlives done; the destructor takes it off again.
    qApp->installEventFilter(this);
    retranslate();
}

// A window destroyed without having been closed still gets its teardown here. The call to done
// reaches this class's own version, as the members are still alive at this point.
EditWindow::~EditWindow() {
    qApp->removeEventFilter(this);
    if (!closed_)
        done(QDialog::Rejected);
}

// Both arguments are checked before anything is built. The window comes back placed but not shown,
// with syntax loading already started; the task is stored in the window so that it lives as long
// as the work needs it.
EditWindow* EditWindow::create(QWidget* owner, std::shared_ptr<EditViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new EditWindow(std::move(viewModel), owner);
    window->syntaxLoad_.emplace(window->loadSyntaxAsync());
    window->placeOver(owner, 960, 760);
    return window;
}

// The pointer clears itself if the window is deleted, for example along with its owner, while this
// task is still waiting.
Task<void> EditWindow::showAsync(QWidget* owner, std::shared_ptr<EditViewModel> viewModel) {
    QPointer<DocumentWindow> window = create(owner, std::move(viewModel));
    auto showing = showUntilClosedAsync(owner, window);
    co_await std::move(showing);
}

// Creates the widgets and lays them out from top to bottom. Captions stay empty here; retranslate
// sets them, so a change of language needs no rebuilding.
void EditWindow::build() {
    QVBoxLayout* inner = buildFrame(520, 360);
    // Needs the View menu that buildFrame has just made.
    buildMenu();

    // Top: file information with the syntax status, then the image tools.
    QBoxLayout* infoLayout = buildFileInfoPanel(true);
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
    // Hidden until updateSyntaxStatus knows whether there is a status or an error to show.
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

    buildImageView(contentPanel_, grid);
    imageView_->setCursor(Qt::CrossCursor);
    // The picture is drawn at its pixmap's own size and not stretched to the label, which matters
    // because clicks are passed on as positions in the label.
    imageView_->setScaledContents(false);
    buildDocumentPanels(contentPanel_, grid);
    buildUnsupportedLabel(contentPanel_, grid);

    // Bottom, from the top down: the find bar, the status row, the error line, the buttons.
    buildSearchPanel(inner);

    auto* status = new QHBoxLayout();
    status->setContentsMargins(0, 8, 0, 0);
    addZoomLabel(buildZoomBar(0, true));
    status->addWidget(zoomBar_);
    status->addStretch(1);
    targetInfoLabel_ = new QLabel(this);
    targetInfoLabel_->setObjectName(QStringLiteral("TargetInfoLabel"));
    targetInfoLabel_->setContentsMargins(0, 0, 12, 0);
    status->addWidget(targetInfoLabel_);
    modeButton_ = new QPushButton(this);
    modeButton_->setObjectName(QStringLiteral("ModeButton"));
    // Clicking the button leaves the keyboard focus where it was, and autoDefault is off so that
    // Enter in the dialog doesn't press it.
    modeButton_->setFocusPolicy(Qt::NoFocus);
    modeButton_->setAutoDefault(false);
    modeButton_->setStyleSheet(QStringLiteral("QPushButton { padding: 1px 6px; }"));
    status->addWidget(modeButton_);
    inner->addLayout(status);
    // Toggles overwrite in the pane's hex model; without a pane the click only returns the focus
    // to the content.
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
    // Equal minimum and maximum make Qt show a busy indicator, as no percentage is given for the
    // save.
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
    // Passes true, as F2 and the Save answer to the unsaved question do: the window closes through
    // closeRequested once the save succeeds. Ctrl+S passes false.
    connect(saveButton_, &QPushButton::clicked, this,
            [this] { keep(saveQuietly(this, model_->requestSaveAsync(true))); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { model_->cancel(); });
}

// The image tools item sits between the view items and the zoom items. Its object name is also its
// translation key, which retranslate reads.
void EditWindow::buildMenu() {
    addViewItems();
    imageToolsItem_ = viewMenu_->addAction(QString());
    imageToolsItem_->setObjectName(QStringLiteral("dialog.document.image_tools"));
    imageToolsItem_->setCheckable(true);
    // Uses triggered, not toggled: refresh calls setChecked on this item, which emits toggled but
    // not triggered, so updating the tick can't run the command again.
    connect(imageToolsItem_, &QAction::triggered, this,
            [this] { model_->toggleImageToolsCommand()->execute(); });
    addZoomItems();
}

// Runs at the end of construction and on every language change. The closed_ check is needed
// because done disconnects the model's signals but not those of Loc.
void EditWindow::retranslate() {
    if (closed_)
        return;
    viewMenu_->setTitle(MenuText::strip(loc("menu.view")));
    // Each named action carries its translation key as its object name; actions without a name are
    // skipped. A new item in this menu must therefore be named by its key.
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
    // Matched to cropLabels_ by position: x, y, width, height. The list must not grow beyond these
    // four keys, or the loop reads past the array.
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
    // The model renews its own texts first, so that the refresh below copies them in the new
    // language.
    model_->retranslate();
    updateSyntaxStatus();
    refresh();
}

void EditWindow::onPaneStatusChanged() {
    refresh();
}

// The language line and the folder hint need visible text and a known definitions folder. The
// warning depends only on there being an error, though refresh hides the whole panel when no text
// is visible.
void EditWindow::updateSyntaxStatus() {
    if (!highlighter_ || closed_)
        return;
    const bool shown = model_->isTextVisible() && !highlighter_->definitionsFolder().isEmpty();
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

// Carries an edit to the model. If the model answers with a "Text" change, syncToEditor finds
// syncing_ set and leaves the editor alone. The flag is cleared on an exception too; left set, it
// would block both directions from then on.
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

// Carries the model's text to the editor. Equal text is skipped, so the control isn't refilled for
// nothing, and syncing_ keeps the resulting textChanged from being written back. A null string is
// passed on as an empty one.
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

// Waits for the event loop, so the focus is set after the current change has been worked through.
// With the window as context, the call is dropped if the window is destroyed first.
void EditWindow::postFocusContent() {
    QTimer::singleShot(0, this, [this] { focusContent(); });
}

// Dispatches on the property's name. Views that are costly or have state are updated only for
// their own property; any other name, like the handled ones, ends in refresh.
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
        // The find bar is attached to the pane again, since the same pane now shows its content in
        // the other view.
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

// Copies the model's state into the widgets and can be repeated at will. The content is disabled
// during a save, so it can't be edited while it is being written, and the mode button appears only
// for a pane that asks for it.
void EditWindow::refresh() {
    if (!model_ || closed_)
        return;
    EditViewModel& model = *model_;
    refreshFrame();
    syntaxPanel_->setVisible(model.isTextVisible());
    imageTools_->setVisible(model.imageToolsVisible());
    unsupported_->setText(model.unsupportedText());
    unsupported_->setVisible(model.isUnsupportedVisible());
    contentPanel_->setEnabled(!model.isSaving());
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
    imageToolsItem_->setVisible(model.isImageVisible());
    imageToolsItem_->setChecked(model.showImageTools());
    refreshImageTools();
}

// Focuses at once and again from the event loop, so that the content ends up with the focus even
// if showing the window moves it.
void EditWindow::firstShown() {
    focusContent();
    postFocusContent();
}

// Tries the editor or document view first, then the width box for a picture, and finally Cancel,
// so the keyboard has somewhere to go when the file can't be shown.
void EditWindow::focusContent() {
    if (!model_ || closed_ || focusDocument())
        return;
    if (model_->isImageVisible())
        widthBox_->setFocus();
    else
        cancelButton_->setFocus();
}

// Has two paths: a document pane supplies its own prompt and interprets the answer itself, while
// the editor control takes a line number. The local shared pointer keeps the model alive across
// the waits, and closed_ is checked again after each of them.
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
    } else if (model->isTextVisible()) {
        const int lines = editorLineCount();
        auto asking = askEditorLineAsync(lines);
        std::optional<QString> answer = co_await std::move(asking);
        if (closed_)
            co_return;
        if (answer) {
            const QString trimmed = answer->trimmed();
            // Only plain digits pass, because toInt alone would also accept a sign, as in "+5". A
            // number too large for int fails in toInt and gets the same error message as "0" or
            // empty input.
            bool digits = !trimmed.isEmpty();
            for (const QChar c : trimmed)
                digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            bool ok = false;
            const int value = digits ? trimmed.toInt(&ok, 10) : 0;
            if (ok && value >= 1 && text_->document()) {
                // A number past the end goes to the last line: with 120 lines, 500 becomes 120.
                // The count was taken before the prompt opened.
                moveToEditorLine(qMin(value, lines));
            } else {
                model->showError(loc("dialog.document.goto_invalid", {{QStringLiteral("value"), trimmed}}));
            }
        }
    }
    focusContent();
}

// Returns true for keys it has used up. An open menu keeps its keys, and the keypad flag is
// removed so that keypad keys count as unmodified.
bool EditWindow::handleKey(QKeyEvent* event) {
    if (isMenuOpen())
        return false;
    EditViewModel& model = *model_;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // Zoom, find and go to have the first say; of the rest only S is taken. Other modifiers held
    // along with Ctrl aren't checked, so Ctrl+Shift+S saves as well.
    if (modifiers & Qt::ControlModifier) {
        if (handleFrameCommandKey(key))
            return true;
        if (key != Qt::Key_S)
            return false;
        keep(saveQuietly(this, model.requestSaveAsync(false)));
        return true;
    }
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
        return false;
    if (key == Qt::Key_F2) {
        keep(saveQuietly(this, model.requestSaveAsync(true)));
        return true;
    }
    // Escape undoes the innermost thing first: a running save, then the open find bar, and only
    // then the window itself, through the model's cancel.
    if (key == Qt::Key_Escape) {
        if (model.isSaving())
            model.cancelSave();
        else if (!closeSearchFromKey())
            model.cancel();
        return true;
    }
    return false;
}

// Takes left presses on the picture and hands them to the model. The position is relative to the
// picture label, not to the window.
bool EditWindow::filterContentEvent(QObject* watched, QEvent* event) {
    if (watched != imageView_ || event->type() != QEvent::MouseButtonPress)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPointF position = mouse->position();
    model_->onImageClicked(position.x(), position.y());
    return true;
}

// Decides whether the window may close. The asking_ flag keeps a second Escape or close click from
// opening another question on top of the first.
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
    // Answers count from 0 in button order: 0 saves, 1 closes without saving, and anything else
    // returns to the content. A save that fails leaves the window open with the error shown.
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

// Closes without asking. Setting closing_ first lets a close event that arrives during done go
// straight to QDialog.
void EditWindow::closeNow() {
    if (closed_ || closing_)
        return;
    closing_ = true;
    done(QDialog::Rejected);
}

// Replaces QDialog's immediate closing, so a rejected dialog still gets the question about unsaved
// edits.
void EditWindow::reject() {
    keep(requestCloseAsync());
}

void EditWindow::closeEvent(QCloseEvent* event) {
    if (closed_ || closing_) {
        QDialog::closeEvent(event);
        return;
    }
    // The event needs its reply now, but the user's answer comes later. The close is refused here,
    // and closeNow performs it if the answer allows.
    event->ignore();
    keep(requestCloseAsync());
}

// The flags are set first, so handlers that run during the teardown return early. The model's
// signals are then cut and the views released before the model is disposed, so that no view is
// left using a disposed model. A repeated call skips all this and only reaches QDialog.
void EditWindow::done(int result) {
    if (!closed_) {
        closing_ = true;
        closed_ = true;
        disconnect(model_.get(), nullptr, this, nullptr);
        imageView_->removeEventFilter(this);
        releaseFrame();
        model_->dispose();
    }
    QDialog::done(result);
}

} // namespace qb
