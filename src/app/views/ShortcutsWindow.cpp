/*
 * Shows an editable list of shortcuts in a dialog and keeps every edit in a view model shared with
 * the caller. Keys pressed in the capture box reach the window through a callback, become a
 * gesture and are handed to the model; the model's signals then refresh the list or the fields
 * below it. List selection travels both ways, from list to model on a click and from model to list
 * on a state change. The window is built in two steps, a bare constructor and then build(), so it
 * is obtained through create() or showAsync(). List items and model rows are matched by index
 * alone.
 */
#include "app/views/ShortcutsWindow.h"

#include "app/platform/QtKeyMap.h"
#include "app/viewmodels/ShortcutRow.h"
#include "app/viewmodels/ShortcutsViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "app/views/ListFocus.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCoroFuture>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

// Looks the text up afresh on each call, so calling retranslate() again after a language change is
// enough to replace the window's fixed texts.
QString catalogText(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

// sizeHint() and paint() both work from these paddings. The extra 10 pixels of a heading are split
// in paint() into 8 above and 2 below, so a change to one method needs the matching change in the
// other.
constexpr int rowPaddingX = 8;
constexpr int rowPaddingY = 2;
constexpr int shortcutWidth = 160;
// Text colour of the note while the model marks it as a warning; see showState().
const QColor warningColour(0xD1, 0x34, 0x38);

} // namespace

// --- Capture field -----------------------------------------------------------------------------

ShortcutCaptureBox::ShortcutCaptureBox(QWidget* parent) : QLineEdit(parent) {
    // Typing and pasting can't alter the text; it changes only when showState() copies the model's
    // capture text in.
    setReadOnly(true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

// Takes each key press before the line edit can act on it and passes it to onKey. Since Tab is
// captured too, it can't move focus out of the box; plain Return, Enter or Escape does that, in
// onCaptureKey().
bool ShortcutCaptureBox::event(QEvent* event) {
    // Before QWidget::event turns Tab into focus navigation and the dialog sees Return
    // and Escape.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the combination as an ordinary key press to this
        // box instead of triggering a shortcut bound to it elsewhere in the application.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (onKey)
            onKey(key);
        // Accepted even when no callback is set, so an unhandled key doesn't travel up to the
        // dialog, where Escape would close it.
        key->accept();
        return true;
    }
    if (event->type() == QEvent::KeyRelease) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

// Swallows composed text, which doesn't arrive as key presses and so would bypass event().
void ShortcutCaptureBox::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
}

// --- Row delegate ------------------------------------------------------------------------------

QSize ShortcutRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // With a line height of 16, an action row is 16 + 2 * 2 = 20 pixels high and a heading 30.
    const int line = option.fontMetrics.height();
    const bool group = index.data(IsGroupRole).toBool();
    return {option.rect.width(), line + 2 * rowPaddingY + (group ? 10 : 0)};
}

// Draws the whole row itself, without the base delegate: highlight, label, shortcut column and
// focus frame. Headings get a bold label across the full width and neither highlight, shortcut nor
// frame.
void ShortcutRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const bool group = index.data(IsGroupRole).toBool();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    painter->save();
    if (selected && !group)
        painter->fillRect(option.rect, option.palette.highlight());
    const QColor text =
        selected && !group ? option.palette.highlightedText().color() : option.palette.text().color();
    // Undoes the padding added by sizeHint(), leaving exactly one text line: for a 30 pixel
    // heading, 10 come off the top and 4 off the bottom, which leaves 16.
    QRect area = option.rect.adjusted(rowPaddingX, rowPaddingY + (group ? 8 : 0), -rowPaddingX,
                                      -rowPaddingY - (group ? 2 : 0));
    QFont font = option.font;
    if (group)
        font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(text);
    // Keeps the label clear of the shortcut column. In a row 600 pixels wide starting at 0, the
    // area runs from 8 to 591, the label ends at 419 and the shortcut starts at 431. A longer
    // label is elided.
    const QRect labelArea = group ? area : area.adjusted(0, 0, -(shortcutWidth + 12), 0);
    painter->drawText(labelArea, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                    labelArea.width()));
    if (!group) {
        QFont shortcutFont = option.font;
        if (index.data(IsChangedRole).toBool())
            shortcutFont.setWeight(QFont::DemiBold);
        // A row without a shortcut still draws its shortcut text, but italic and faded, so the
        // text for that state comes from the row itself.
        const bool none = !index.data(HasShortcutRole).toBool();
        if (none) {
            shortcutFont.setItalic(true);
            painter->setOpacity(0.55);
        }
        painter->setFont(shortcutFont);
        const QRect shortcutArea(area.right() - shortcutWidth, area.top(), shortcutWidth, area.height());
        painter->drawText(shortcutArea, Qt::AlignRight | Qt::AlignVCenter,
                          index.data(ShortcutTextRole).toString());
    }
    if (option.state.testFlag(QStyle::State_HasFocus) && !group) {
        // The opacity may still be 0.55 from a row without a shortcut, which would fade the focus
        // frame.
        painter->setOpacity(1);
        QPen pen(option.palette.highlight().color().darker(130));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

// --- Window ------------------------------------------------------------------------------------

ShortcutsWindow::ShortcutsWindow(QWidget* owner, std::shared_ptr<ShortcutsViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

// Both arguments are checked before anything is allocated. The returned window is a child of the
// owner, which deletes it along with itself unless it is destroyed earlier.
ShortcutsWindow* ShortcutsWindow::create(QWidget* owner, std::shared_ptr<ShortcutsViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    auto* window = new ShortcutsWindow(owner, std::move(viewModel));
    DialogWindows::adoptOwnerLook(owner, window);
    window->build();
    return window;
}

// Runs once, from create(). Items are created and filled before the list's signals are connected,
// and showState() comes last because it touches nearly every widget and sets the initial selection
// through those connections.
void ShortcutsWindow::build() {
    setObjectName(QStringLiteral("ShortcutsWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(660, 580);
    setMinimumSize(560, 420);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(0);
    prompt_ = new QLabel(this);
    prompt_->setObjectName(QStringLiteral("Prompt"));
    prompt_->setWordWrap(true);
    root->addWidget(prompt_);
    root->addSpacing(8);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("ShortcutList"));
    list_->setItemDelegate(new ShortcutRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Headings are taller than action rows; with uniform sizes the view would apply one item's
    // height to all of them.
    list_->setUniformItemSizes(false);
    // The rows span the visible width, where the shortcuts are drawn at the right edge:
    // they are laid out again whenever that width changes (the vertical scroll bar
    // appearing as the window first shows), not only when a row's text changes.
    list_->setResizeMode(QListView::Adjust);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->installEventFilter(this);
    root->addWidget(list_, 1);

    root->addSpacing(8);
    auto* captureLine = new QGridLayout;
    captureLine->setHorizontalSpacing(8);
    fieldLabel_ = new QLabel(this);
    capture_ = new ShortcutCaptureBox(this);
    capture_->setObjectName(QStringLiteral("CaptureBox"));
    capture_->setMinimumWidth(200);
    fieldLabel_->setBuddy(capture_);
    clear_ = new QPushButton(this);
    clear_->setObjectName(QStringLiteral("ClearButton"));
    // Without auto-default, this button doesn't take over as the default when focused, so OK
    // remains the dialog's default button.
    clear_->setAutoDefault(false);
    default_ = new QPushButton(this);
    default_->setObjectName(QStringLiteral("DefaultButton"));
    default_->setAutoDefault(false);
    captureLine->addWidget(fieldLabel_, 0, 0, Qt::AlignVCenter);
    captureLine->addWidget(capture_, 0, 1);
    captureLine->addWidget(clear_, 0, 2);
    captureLine->addWidget(default_, 0, 3);
    captureLine->setColumnStretch(1, 1);
    root->addLayout(captureLine);
    root->addSpacing(4);
    defaultText_ = new QLabel(this);
    defaultText_->setObjectName(QStringLiteral("DefaultText"));
    auto* dim = new QGraphicsOpacityEffect(defaultText_);
    dim->setOpacity(0.7);
    defaultText_->setGraphicsEffect(dim);
    root->addWidget(defaultText_);
    root->addSpacing(4);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("NoteText"));
    note_->setWordWrap(true);
    // Room is kept even while the note is empty, so a short note appearing doesn't shrink the list
    // above.
    note_->setMinimumHeight(36);
    note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    root->addWidget(note_);

    root->addSpacing(12);
    auto* buttons = new QGridLayout;
    buttons->setHorizontalSpacing(8);
    restoreAll_ = new QPushButton(this);
    restoreAll_->setObjectName(QStringLiteral("RestoreAllButton"));
    restoreAll_->setAutoDefault(false);
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("OkButton"));
    ok_->setMinimumWidth(80);
    ok_->setDefault(true);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(80);
    cancel_->setAutoDefault(false);
    buttons->addWidget(restoreAll_, 0, 0);
    // The empty middle column takes the spare width, which puts the restore button at the left and
    // OK and Cancel at the right.
    buttons->setColumnStretch(1, 1);
    buttons->addWidget(ok_, 0, 2);
    buttons->addWidget(cancel_, 0, 3);
    root->addLayout(buttons);

    // One item per row, headings included, in model order. showRows() and the selection code rely
    // on this, so the model's rows must keep their number and order while the window exists.
    for (ShortcutRow* row : model_->rows()) {
        auto* item = new QListWidgetItem(list_);
        // Headings can be neither focused nor clicked.
        item->setFlags(row->isAction() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
        item->setData(ShortcutRowDelegate::IsGroupRole, row->isGroup());
        // A change in one row refreshes the whole list, so the slot needn't know which row sent
        // it.
        connect(row, &ShortcutRow::changed, this, &ShortcutsWindow::showRows);
    }
    showRows();

    capture_->onKey = [this](QKeyEvent* event) { onCaptureKey(event); };
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when nothing is current. Headings are ignored too, leaving the model's
        // previous selection in place.
        if (row >= 0 && row < model_->rows().size() && model_->rows().at(row)->isAction())
            model_->setSelectedRow(model_->rows().at(row));
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
        if (model_->hasSelectedAction())
            focusCapture();
    });
    connect(model_.get(), &ShortcutsViewModel::stateChanged, this, &ShortcutsWindow::showState);
    connect(clear_, &QPushButton::clicked, this, [this] { model_->clear(); });
    connect(default_, &QPushButton::clicked, this, [this] { model_->restoreDefault(); });
    connect(restoreAll_, &QPushButton::clicked, this, [this] { model_->restoreAll(); });
    connect(ok_, &QPushButton::clicked, this, [this] {
        accepted_ = true;
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Only the fixed texts are set by the window's own retranslate(). Row labels, the note and the
    // default text come from the model and show up here through its signals.
    LanguageChange::follow(this, [this] {
        model_->retranslate();
        retranslate();
    });
    retranslate();
    showState();
}

void ShortcutsWindow::retranslate() {
    setWindowTitle(catalogText("shortcuts.title"));
    prompt_->setText(catalogText("shortcuts.prompt"));
    fieldLabel_->setText(catalogText("shortcuts.field"));
    capture_->setPlaceholderText(catalogText("shortcuts.capture_hint"));
    // Read back from the label, so it must follow the label's setText().
    capture_->setAccessibleName(fieldLabel_->text());
    clear_->setText(catalogText("shortcuts.clear"));
    default_->setText(catalogText("shortcuts.restore"));
    restoreAll_->setText(catalogText("shortcuts.restore_all"));
    ok_->setText(catalogText("common.ok"));
    cancel_->setText(catalogText("common.cancel"));
}

// Copies label, shortcut and flags from each model row into the item at the same index. The
// heading flag is left alone, as build() sets it once.
void ShortcutsWindow::showRows() {
    const QList<ShortcutRow*>& rows = model_->rows();
    for (int i = 0; i < rows.size(); ++i) {
        QListWidgetItem* item = list_->item(i);
        const ShortcutRow* row = rows.at(i);
        item->setText(row->label());
        item->setData(ShortcutRowDelegate::ShortcutTextRole, row->shortcutText());
        // The delegate paints the shortcut beside the label; a screen reader hears it as
        // the row's description.
        item->setData(Qt::AccessibleDescriptionRole, row->isAction() ? row->shortcutText() : QString());
        item->setData(ShortcutRowDelegate::HasShortcutRole, row->hasShortcut());
        item->setData(ShortcutRowDelegate::IsChangedRole, row->isChanged());
    }
}

void ShortcutsWindow::showState() {
    // The index is -1 when the model has no selected row; the list then keeps its current one.
    // Setting the row only when it differs also ends the round trip in which the list reports the
    // new row to the model and the model signals back.
    const int selected = int(model_->rows().indexOf(model_->selectedRow()));
    if (selected >= 0 && list_->currentRow() != selected)
        list_->setCurrentRow(selected);
    capture_->setText(model_->captureText());
    capture_->setEnabled(model_->hasSelectedAction());
    clear_->setEnabled(model_->canClear());
    default_->setEnabled(model_->canRestoreDefault());
    restoreAll_->setEnabled(model_->canRestoreAll());
    defaultText_->setText(model_->defaultText());
    note_->setText(model_->note());
    note_->setProperty("class", model_->isNoteWarning() ? QStringLiteral("warning") : QString());
    // Starts from the window's palette rather than the note's own, so the warning colour
    // disappears once the note is no longer a warning.
    QPalette palette = this->palette();
    if (model_->isNoteWarning())
        palette.setColor(QPalette::WindowText, warningColour);
    note_->setPalette(palette);
}

// Leaves the box on plain Return, Enter or Escape, which therefore can't be assigned without a
// modifier. Other keys go to the model when they form a gesture and are otherwise ignored.
void ShortcutsWindow::onCaptureKey(QKeyEvent* event) {
    // The keypad flag is masked out, so Enter on the keypad counts as plain, while Shift+Return
    // doesn't and is tried as a gesture.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)) {
        focusList();
        return;
    }
    // The platform comes from the map being edited, not from the system the program runs on.
    const std::optional<ShortcutGesture> gesture =
        QtKeyMap::fromKeyEvent(*event, model_->editedMap().isMacOS());
    if (!gesture)
        return;
    model_->assign(*gesture);
    capture_->setCursorPosition(int(capture_->text().size()));
}

void ShortcutsWindow::focusCapture() {
    capture_->setFocus(Qt::OtherFocusReason);
    // Clears any selection the box still holds, so the shortcut isn't shown as selected text.
    capture_->deselect();
    capture_->setCursorPosition(int(capture_->text().size()));
}

void ShortcutsWindow::focusList() {
    ListFocus::focusSelectedItem(list_);
}

// Makes plain Return in the list open the capture box, the counterpart of Return in
// onCaptureKey(), which leads back to the list.
bool ShortcutsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (model_->hasSelectedAction())
                focusCapture();
            // Consumed even when no action is selected; otherwise the key would go on to the
            // dialog and press OK.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ShortcutsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    // Deferred to the next pass of the event loop, when the window has been shown and clamped to
    // the screen, so scrolling works with the final list height. With this window as context, the
    // call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (QListWidgetItem* item = list_->currentItem())
            list_->scrollToItem(item);
        focusList();
    });
}

// Builds the window, shows it modal to its owner and yields the dialog's result once it completes.
// A null owner or model makes create() throw before anything is shown.
Task<bool> ShortcutsWindow::showAsync(QWidget* owner, std::shared_ptr<ShortcutsViewModel> viewModel) {
    // A guarded pointer, which turns null if the window is deleted, for example together with its
    // owner, while the coroutine is suspended.
    QPointer<ShortcutsWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
