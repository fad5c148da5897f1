/*
 * Joins the settings form to its view model in both directions and guards how the dialog may end.
 * create() checks its arguments and calls build(); while the pages are made, onChange() files an
 * update under a property name and onRetranslate() files a text refresh. A notice from the model
 * looks up its name and runs the updates filed there; a language change reruns the text refreshes.
 * OK and Cancel both end in done(), which turns them down while a sync operation runs. The
 * awaitable methods open pickers and questions over this window and hand back the answer.
 */
#include "app/views/SettingsWindow.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/MessageRequest.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "app/views/MessageWindow.h"
#include "app/views/StorageProviderFileOpen.h"
#include "app/views/StorageProviderFileSave.h"
#include "app/views/SyncImportWindow.h"
#include "app/views/SyncPassphraseWindow.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCloseEvent>
#include <QCoroFuture>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

namespace {

QString catalogText(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

} // namespace

// Leaves the control pointers null, so build() has to follow before the window is shown:
// showEvent() and keyPressEvent() use tabs_ and cancel_ unchecked.
SettingsWindow::SettingsWindow(QWidget* owner, std::shared_ptr<SettingsViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {}

SettingsWindow::~SettingsWindow() {
    // The model may outlive the window in its opener: it must not call back into it, and
    // what the window's buttons started ends with the window.
    if (model_ && model_->syncDialogs() == this)
        model_->setSyncDialogs(nullptr);
    // The comparison keeps a dialog owner that somebody else registered. After a normal close
    // done() has already run dispose() and close(), so both have to bear a second call.
    if (model_ && model_->lan()) {
        if (model_->lan()->dialogOwner() == this)
            model_->lan()->setDialogOwner(nullptr);
        model_->lan()->dispose();
    }
    if (model_)
        model_->close();
}

SettingsWindow* SettingsWindow::create(QWidget* owner, std::shared_ptr<SettingsViewModel> viewModel) {
    // The owner is checked first: with both arguments missing, the exception names "owner".
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    // The owner becomes the Qt parent, so the window is deleted with it at the latest.
    auto* window = new SettingsWindow(owner, std::move(viewModel));
    DialogWindows::adoptOwnerLook(owner, window);
    window->build();
    return window;
}

void SettingsWindow::build() {
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    resize(860, 620);
    setMinimumSize(700, 520);
    // Registers this window only where the model has no dialogs yet, so an opener's own
    // implementation stays in place. The destructor makes the matching check before it clears the
    // pointer.
    if (!model_->syncDialogs())
        model_->setSyncDialogs(this);
    // The availability is updated after the owner is set and before buildPages() creates the view
    // of the section.
    if (LanSyncSectionViewModel* lan = model_->lan().get(); lan && !lan->dialogOwner()) {
        lan->setDialogOwner(this);
        lan->updateAvailability();
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(0);

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    tabs_ = new QListWidget(this);
    tabs_->setObjectName(QStringLiteral("SettingsTabs"));
    tabs_->setFixedWidth(194);
    // The list has a fixed width of 194, so a long translated header has to wrap instead of being
    // cut off. That makes rows of different heights, which is why uniform item sizes are off
    // below.
    tabs_->setWordWrap(true);
    tabs_->setTextElideMode(Qt::ElideNone);
    tabs_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabs_->setResizeMode(QListView::Adjust);
    tabs_->setUniformItemSizes(false);
    tabs_->setStyleSheet(
        QStringLiteral("QListWidget#SettingsTabs { font-size: 14px; }"
                       "QListWidget#SettingsTabs::item { padding: 8px 12px; min-height: 28px; }"));
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("SettingsPages"));
    body->addWidget(tabs_);
    body->addWidget(pages_, 1);
    root->addLayout(body, 1);
    // Before the buttons, so that Tab goes from the headers through the page to OK.
    buildPages();

    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("ButtonBar"));
    bar->setFrameShape(QFrame::NoFrame);
    bar->setStyleSheet(QStringLiteral("QFrame#ButtonBar { border-top: 1px solid palette(mid); }"));
    auto* barLayout = new QGridLayout(bar);
    barLayout->setContentsMargins(0, 16, 0, 0);
    saveHint_ = new QLabel(bar);
    saveHint_->setObjectName(QStringLiteral("SaveHint"));
    saveHint_->setWordWrap(true);
    saveHint_->setProperty("class", QStringLiteral("hint"));
    barLayout->addWidget(saveHint_, 0, 0, Qt::AlignVCenter);
    barLayout->setColumnStretch(0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    ok_ = new QPushButton(bar);
    ok_->setObjectName(QStringLiteral("OkButton"));
    ok_->setMinimumWidth(88);
    // Enter in a field that does not use the key itself presses OK. Cancel gives up autoDefault,
    // which a button in a QDialog has from the start, so that it does not become the Enter button
    // when it gets the focus.
    ok_->setDefault(true);
    cancel_ = new QPushButton(bar);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(88);
    cancel_->setAutoDefault(false);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    barLayout->addLayout(buttons, 0, 1);
    barLayout->setHorizontalSpacing(24);
    root->addSpacing(12);
    root->addWidget(bar);

    connect(ok_, &QPushButton::clicked, this, &SettingsWindow::onOk);
    connect(cancel_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    bindEnabled(ok_, QStringLiteral("IsNotSyncBusy"), [this] { return model_->isNotSyncBusy(); });
    bindEnabled(cancel_, QStringLiteral("IsNotSyncBusy"), [this] { return model_->isNotSyncBusy(); });

    // Connected before row 0 is chosen, so that this first choice already moves the stack. A list
    // row and its page share one index because addPage() adds one of each.
    connect(tabs_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
    tabs_->setCurrentRow(0);

    connect(model_.get(), &SettingsViewModel::propertyChanged, this,
            &SettingsWindow::onViewModelPropertyChanged);
    connect(model_.get(), &SettingsViewModel::messageRequested, this, &SettingsWindow::showMessage);
    if (model_->lan())
        connect(model_->lan().get(), &LanSyncSectionViewModel::messageRequested, this,
                &SettingsWindow::showMessage);
    LanguageChange::follow(this, [this] { retranslate(); });
    // Fills the title, the hint and the two button texts, which have been empty until here.
    retranslate();
}

void SettingsWindow::retranslate() {
    setWindowTitle(catalogText("settings.title"));
    saveHint_->setText(catalogText("settings.save_hint"));
    ok_->setText(catalogText("common.ok"));
    cancel_->setText(catalogText("common.cancel"));
    // Entry i of tabKeys_ belongs to row i of the list; addPage() keeps the two in step.
    for (int i = 0; i < tabKeys_.size(); ++i)
        tabs_->item(i)->setText(catalogText(tabKeys_.at(i)));
    model_->retranslate();
    for (const std::function<void()>& update : retexters_)
        update();
}

// A property can hold several updates, which run in the order they were added. The name must match
// the model's notice exactly: an unknown name is passed over silently, and the control would just
// stop following.
void SettingsWindow::onChange(const QString& property, std::function<void()> update) {
    updaters_[property].append(std::move(update));
}

void SettingsWindow::onRetranslate(std::function<void()> update) {
    retexters_.append(std::move(update));
}

// Applies the state at once, then again on each notice of the property. The widget is captured as
// a plain pointer and the binding is never removed, so the widget must live as long as the window
// receives notices.
void SettingsWindow::bindEnabled(QWidget* widget, const QString& property, std::function<bool()> enabled) {
    widget->setEnabled(enabled());
    onChange(property, [widget, enabled] { widget->setEnabled(enabled()); });
}

void SettingsWindow::onViewModelPropertyChanged(const QString& name) {
    if (name == QLatin1String("CanCancelSync") || name == QLatin1String("HasSyncStatus")) {
        // Once nothing can be stopped, the flag is cleared so that the next operation may take the
        // focus again. During one operation the focus is taken once: later status notices find
        // stopFocused_ set and leave the user's focus alone.
        if (!model_->canCancelSync())
            stopFocused_ = false;
        else if (!model_->syncStatusText().isEmpty() && !stopFocused_)
            // After this notification has been handled, when the status row is shown.
            QMetaObject::invokeMethod(this, &SettingsWindow::focusStopButton, Qt::QueuedConnection);
    }
    // Reached for the two names above as well, since the status row's visibility is bound to
    // HasSyncStatus.
    const auto found = updaters_.constFind(name);
    if (found == updaters_.cend())
        return;
    // A copy: an update may add bindings (a rebuilt list).
    const QList<std::function<void()>> updates = found.value();
    for (const std::function<void()>& update : updates)
        update();
}

// Runs from the event queue, so everything is checked again: the operation may have ended, or a
// second queued call may come after a successful one. On another tab the button is not visible and
// the focus stays where it is.
void SettingsWindow::focusStopButton() {
    if (stopFocused_ || !isVisible() || !model_->canCancelSync() || !syncCancel_ || !syncCancel_->isVisible())
        return;
    // The status row may have just appeared; its geometry must be settled before the page is
    // scrolled to the button.
    layout()->activate();
    syncCancel_->setFocus(Qt::TabFocusReason);
    // A disabled button refuses the focus. The flag then stays false, and a later notice can try
    // again.
    if (focusWidget() != syncCancel_)
        return;
    stopFocused_ = true;
    for (QWidget* widget = syncCancel_->parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
            scroll->ensureWidgetVisible(syncCancel_);
            break;
        }
    }
}

void SettingsWindow::onOk() {
    if (model_->isSyncBusy())
        return;
    // Set before done(), so that a slot of the dialog's finished signal already reads true from
    // isAccepted().
    accepted_ = true;
    done(QDialog::Accepted);
}

void SettingsWindow::done(int result) {
    // Whatever asks for it, the dialog stays while a sync operation runs.
    if (model_->isSyncBusy()) {
        accepted_ = false;
        return;
    }
    // This emits the dialog's signals, and model_ is read afterwards. A slot that wants the window
    // gone must therefore use deleteLater(), not delete.
    QDialog::done(result);
    // Closed: the section stops following the service (its opener disposes it again), and
    // what the window's buttons started ends now.
    if (model_->lan())
        model_->lan()->dispose();
    model_->close();
}

// The base class turns a close into reject(), which leads to done(). Ignoring the event here keeps
// the window open while the operation runs.
void SettingsWindow::closeEvent(QCloseEvent* event) {
    if (model_->isSyncBusy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // A plain Escape stops the operation and leaves the dialog open. When Cancel is enabled
        // and nothing can be stopped, the base class handles the key and rejects the dialog.
        if (event->modifiers() == Qt::NoModifier && model_->canCancelSync()) {
            event->accept();
            model_->cancelSyncCommand()->execute();
            return;
        }
        // Escape answers the Cancel button, so it does nothing while Cancel is disabled.
        if (!cancel_->isEnabled()) {
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    // Only when nothing holds the focus, so showing the window again does not move it.
    if (!focusWidget())
        tabs_->setFocus(Qt::OtherFocusReason);
}

// The window and the message are parameters of the coroutine, not captures: parameters are copied
// into its frame, while captures would die with the temporary lambda at the first suspension. The
// message is taken by value for the same reason.
void SettingsWindow::showMessage(const MessageRequest& request) {
    // The message is the window's own: it ends when the window goes.
    [](SettingsWindow* window, MessageRequest message) -> Task<void> {
        auto showing = MessageWindow::showRequestAsync(window, message);
        co_await std::move(showing);
    }(this, request);
}

QStringList SettingsWindow::exportFileTypes() {
    return {QStringLiteral("%1 (*.qbsync)").arg(catalogText("sync.file_type"))};
}

QStringList SettingsWindow::importFileTypes() {
    return {QStringLiteral("%1 (*.qbsync)").arg(catalogText("sync.file_type")),
            QStringLiteral("%1 (*)").arg(catalogText("sync.all_files"))};
}

Task<std::optional<QString>> SettingsWindow::pickExportFileAsync(QString proposedName) {
    // The picker lives in the coroutine frame, and so lasts until the user has answered.
    StorageProviderFileSave picker(this);
    auto picking = picker.pickAsync(catalogText("sync.export.pick_title"), proposedName, exportFileTypes(),
                                    QStringLiteral("qbsync"));
    auto path = co_await std::move(picking);
    co_return path;
}

Task<std::optional<QString>> SettingsWindow::pickImportFileAsync() {
    StorageProviderFileOpen picker(this);
    auto picking = picker.pickAsync(catalogText("sync.import.pick_title"), importFileTypes());
    auto path = co_await std::move(picking);
    co_return path;
}

Task<bool> SettingsWindow::confirmAsync(QString title, QString text, QString confirmText) {
    auto asking = MessageWindow::showAsync(this, title, text, {confirmText, catalogText("common.cancel")}, 1,
                                           1, MessageIcon::Question);
    const int chosen = co_await std::move(asking);
    // Buttons count from 0 in the order of the list: 0 is confirmText, 1 is Cancel. Any answer but
    // 0 is a refusal.
    co_return chosen == 0;
}

Task<std::optional<QString>>
SettingsWindow::askPassphraseAsync(std::shared_ptr<SyncPassphraseViewModel> model) {
    auto asking = SyncPassphraseWindow::showAsync(this, std::move(model));
    std::optional<QString> passphrase = co_await std::move(asking);
    co_return passphrase;
}

Task<bool> SettingsWindow::showImportPreviewAsync(std::shared_ptr<SyncImportViewModel> model) {
    auto showing = SyncImportWindow::showAsync(this, std::move(model));
    const bool accepted = co_await std::move(showing);
    co_return accepted;
}

Task<void> SettingsWindow::showMessageAsync(QString title, QString text, MessageIcon icon) {
    auto showing = MessageWindow::showAsync(this, title, text, {}, 0, -1, icon);
    co_await std::move(showing);
}

Task<bool> SettingsWindow::showAsync(QWidget* owner, std::shared_ptr<SettingsViewModel> viewModel) {
    // The pointer turns null if the window is deleted, for example with its owner, while the
    // dialog is awaited.
    QPointer<SettingsWindow> window = create(owner, std::move(viewModel));
    auto showing = DialogCompletion::showWindowModalAsync(owner, window);
    co_return co_await std::move(showing);
}

} // namespace qb
