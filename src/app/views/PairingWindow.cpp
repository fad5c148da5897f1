/*
 * Runs the pairing dialog over a shared view model and disposes that model once the dialog has
 * ended or failed to open. create() builds two panels in one grid cell, one for browsing devices
 * and one for a running session. Model changes arrive in onPropertyChanged(), which runs the
 * appliers registered through bind(); user input goes back through commands and the address
 * setter. Catalogue texts sit in a second list that is run again when the language changes. done()
 * calls detach() before the dialog reports its end, so later model changes no longer reach the
 * widgets.
 */
#include "app/views/PairingWindow.h"

#include "app/AppFonts.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/PairingViewModel.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "network/lan/ILanPairingMode.h"

#include <QAccessible>
#include <QApplication>
#include <QCoroFuture>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace qb {

namespace {

// Looks the key up anew at each call, which is why the catalogue appliers hold keys and not
// finished texts.
QString catalogText(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

QString name(const char* text) {
    return QString::fromLatin1(text);
}

// The device name: one line, cut with a trailing ellipsis when the row is too narrow;
// the row's tooltip carries the whole name.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        // With the horizontal size hint ignored, a long name cannot widen the row. The label takes
        // the width the layout has left, and the zero minimum width lets it shrink as far as
        // needed.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void setFullText(const QString& text) {
        // The whole name is kept apart from the shown text, which may already be cut. Eliding
        // starts from this copy each time, so widening the window brings the hidden letters back.
        full_ = text;
        setToolTip(text);
        setAccessibleName(text);
        elide();
    }
    const QString& fullText() const { return full_; }

    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, contentsRect().width())));
    }

    QString full_;
};

// Sets the class name as a property and applies the look of the three known classes directly:
// reduced opacity, a red palette or a heavier font. Another class name gets the property and word
// wrap but no look. Fonts and palettes are derived from what the label has at this moment, so a
// font set on the label later replaces the "section" weight.
void applyClass(QLabel* label, const char* styleClass) {
    label->setWordWrap(true);
    label->setProperty("class", name(styleClass));
    const QByteArray which(styleClass);
    if (which == "hint") {
        auto* effect = new QGraphicsOpacityEffect(label);
        effect->setOpacity(0.75);
        label->setGraphicsEffect(effect);
    } else if (which == "warning") {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(0xD1, 0x34, 0x38));
        palette.setColor(QPalette::Text, QColor(0xD1, 0x34, 0x38));
        label->setPalette(palette);
    } else if (which == "section") {
        QFont font = label->font();
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
    }
}

// Qt 6.4 has no live regions: a changed text is at least announced as a changed name.
void announce(QLabel* label) {
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

// Takes the enabled state once, then follows the command. The two connections end when the button
// or the command is destroyed; they are not in connections_, so detach() does not cut them.
void bindCommand(QPushButton* button, Command* command) {
    button->setEnabled(command->canExecute());
    QObject::connect(command, &Command::canExecuteChanged, button,
                     [button, command] { button->setEnabled(command->canExecute()); });
    QObject::connect(button, &QPushButton::clicked, command, [command] { command->execute(); });
}

// Returns the scroll area and hands the layout of its content back through stack. Because the
// content is resized with the viewport and there is no horizontal bar, long labels wrap instead of
// running off to the side. The right margin of 12 keeps the text clear of the vertical bar.
QScrollArea* makeScroll(QWidget* parent, const char* objectName, int spacing, QVBoxLayout*& stack) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name(objectName));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setObjectName(name(objectName) + QStringLiteral("Content"));
    stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 12, 0);
    stack->setSpacing(spacing);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// Leaves the window without any widgets; create() calls build() afterwards. The model is checked
// here because build() and the destructor's counterpart methods use it without asking.
PairingWindow::PairingWindow(QWidget* owner, std::shared_ptr<PairingViewModel> viewModel)
    : QDialog(owner), model_(std::move(viewModel)) {
    if (!model_)
        throw ArgumentNullException(QStringLiteral("viewModel"));
}

// Covers a window that is destroyed without passing through done(), for example together with its
// owner. After done() the call returns at once.
PairingWindow::~PairingWindow() {
    detach();
}

PairingWindow* PairingWindow::create(QWidget* owner, std::shared_ptr<PairingViewModel> viewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    auto* window = new PairingWindow(owner, std::move(viewModel));
    // Comes before build(), which copies the fonts and palettes of new labels to derive its own
    // variants from them.
    DialogWindows::adoptOwnerLook(owner, window);
    window->build();
    return window;
}

Task<void> PairingWindow::showAsync(QWidget* owner, std::shared_ptr<PairingViewModel> viewModel) {
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
    // This reference keeps the model alive until its disposal has finished, even when the window
    // and its own reference are already gone.
    std::shared_ptr<PairingViewModel> model = viewModel;
    QPointer<PairingWindow> window;
    // C++ does not allow co_await inside a catch block, so the exception is stored, the model is
    // disposed outside the handler, and the same exception is then thrown on to the caller.
    std::exception_ptr refused;
    try {
        window = create(owner, viewModel);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // The service's pairing window must close even when the dialog never opened.
        auto disposing = model->disposeAsync();
        co_await std::move(disposing);
        std::rethrow_exception(refused);
    }
    DialogWindows::prepare(owner, window);
    // Must be set before show(): Qt does not apply a new modality to a window that is already
    // visible.
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    // The QPointer is null if the window was destroyed during the wait, as happens when its owner
    // goes away. deleteLater() leaves the window intact for a closing call that may still be
    // running on it.
    if (window)
        window->deleteLater();
    auto disposing = model->disposeAsync();
    co_await std::move(disposing);
}

Task<void> PairingWindow::showAsync(QWidget* owner, std::shared_ptr<ILanPairingMode> mode,
                                    IDelayScheduler* scheduler) {
    // The model refuses a missing mode or scheduler by their names; a missing owner is
    // refused after the model has closed the pairing window again.
    auto model = std::make_shared<PairingViewModel>(std::move(mode), scheduler, PairingOptions::current());
    auto showing = showAsync(owner, model);
    co_await std::move(showing);
}

// Lists the rows from top to bottom, which is the order of the model's devices after
// syncDeviceRows(). Layout items that hold no frame are passed over.
QList<QFrame*> PairingWindow::deviceRows() const {
    QList<QFrame*> result;
    for (int i = 0; i < deviceList_->count(); ++i) {
        if (auto* row = qobject_cast<QFrame*>(deviceList_->itemAt(i)->widget()))
            result.append(row);
    }
    return result;
}

// ---- building --------------------------------------------------------------------------

void PairingWindow::build() {
    setObjectName(QStringLiteral("PairingWindow"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    resize(windowWidth, windowHeight);
    setMinimumSize(minimumWidth, minimumHeight);
    bindCatalog([this] { setWindowTitle(catalogText("pairing.title")); });

    // The two panels share one cell; only one is visible at a time.
    auto* root = new QGridLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    browsePanel_ = buildBrowsePanel();
    sessionPanel_ = buildSessionPanel();
    root->addWidget(browsePanel_, 0, 0);
    root->addWidget(sessionPanel_, 0, 0);

    // Connected after both panels are built, because a change of "Devices" or "Panel" uses
    // deviceList_ and the focus labels. The values up to this point are not lost, as bind() has
    // already applied them once.
    connections_.append(connect(model_.get(), &PairingViewModel::propertyChanged, this,
                                [this](const QString& property) { onPropertyChanged(property); }));
    connections_.append(connect(model_.get(), &PairingViewModel::closeRequested, this, [this] { close(); }));
    connections_.append(
        connect(&Loc::instance(), &Loc::propertyChanged, this, [this](const QString& property) {
            if (property != QLatin1String("Item[]"))
                return;
            // The model goes first. Texts that come from it reach the labels through bind(), while
            // the fixed catalogue texts have no model property behind them and are applied again
            // by the loop.
            model_->retranslate();
            for (const std::function<void()>& apply : catalogTexts_)
                apply();
        }));
    // Escape is the window's before it is the focused control's.
    qApp->installEventFilter(this);
}

// The stack must already be set on a widget, since that widget becomes the label's parent. Plain
// text format shows characters such as "<" literally. Passing null as styleClass leaves the label
// in its default look.
QLabel* PairingWindow::addLabel(QVBoxLayout* stack, const char* objectName, const char* styleClass) {
    auto* label = new QLabel(stack->parentWidget());
    label->setObjectName(name(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (styleClass)
        applyClass(label, styleClass);
    stack->addWidget(label);
    return label;
}

// The catalogue applier stores the key pointer itself and reads it again at each language change,
// so the key must outlive the window. String literals, as passed throughout this class, do.
QPushButton* PairingWindow::addButton(QWidget* parent, const char* objectName, const char* key,
                                      Command* command) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name(objectName));
    // No default button: Enter must not press anything outside the address box.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setMinimumWidth(90);
    bindCatalog([button, key] { button->setText(catalogText(key)); });
    bindCommand(button, command);
    return button;
}

QWidget* PairingWindow::addButtonGroup(QWidget* parent, const char* objectName,
                                       const QList<QPushButton*>& buttons) {
    auto* group = new QWidget(parent);
    group->setObjectName(name(objectName));
    group->setProperty("class", QStringLiteral("buttons"));
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    for (QPushButton* button : buttons) {
        // The buttons were created under a temporary parent. They move into the group here, and
        // the holder's layout then makes the holder their final parent, so hiding the group hides
        // them too.
        button->setParent(group);
        // Each button keeps 8 to its left and 8 below, as the rows of the other dialogs.
        auto* holder = new QWidget(group);
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(8, 0, 0, 8);
        holderLayout->addWidget(button);
        row->addWidget(holder);
    }
    return group;
}

// Puts the content in a scroll area that takes all spare height and the close button in a row
// below it, so the button stays in view however long the device list gets. The appliers capture
// the model as a plain pointer; model_ keeps it alive as long as this window.
QWidget* PairingWindow::buildBrowsePanel() {
    PairingViewModel* m = model_.get();
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("BrowsePanel"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    QVBoxLayout* stack = nullptr;
    grid->addWidget(makeScroll(panel, "BrowseScroll", 10, stack), 0, 0);
    grid->setRowStretch(0, 1);

    introText_ = addLabel(stack, "IntroText", nullptr);
    // A label takes no focus by default. focusFirstText() needs this one to accept it, so that
    // keyboard and screen reader users start at the top of the panel.
    introText_->setFocusPolicy(Qt::StrongFocus);
    bindCatalog([this] { introText_->setText(catalogText("pairing.intro")); });

    QLabel* localName = addLabel(stack, "LocalNameText", "section");
    bind({"LocalNameText"}, [localName, m] { localName->setText(m->localNameText()); });

    QLabel* addresses = addLabel(stack, "AddressText", nullptr);
    addresses->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Text and visibility share one applier registered under both names. Whichever property
    // changes, the label gets both values, so it does not matter which one the model reports
    // first.
    bind({"AddressText", "HasAddresses"}, [addresses, m] {
        addresses->setText(m->addressText());
        addresses->setVisible(m->hasAddresses());
    });

    QLabel* noNetwork = addLabel(stack, "NoNetworkWarning", "warning");
    bindCatalog([noNetwork] { noNetwork->setText(catalogText("pairing.no_network")); });
    bind({"ShowsNoNetwork"}, [noNetwork, m] { noNetwork->setVisible(m->showsNoNetwork()); });

    QLabel* localNetwork = addLabel(stack, "LocalNetworkWarning", "warning");
    bind({"ShowsLocalNetworkWarning", "LocalNetworkWarningText"}, [localNetwork, m] {
        localNetwork->setText(m->localNetworkWarningText());
        localNetwork->setVisible(m->showsLocalNetworkWarning());
    });

    QLabel* noBroadcast = addLabel(stack, "NoBroadcastWarning", "warning");
    bindCatalog([noBroadcast] { noBroadcast->setText(catalogText("pairing.no_broadcast")); });
    bind({"ShowsNoBroadcast"}, [noBroadcast, m] { noBroadcast->setVisible(m->showsNoBroadcast()); });

    QLabel* firewall = addLabel(stack, "FirewallHint", "hint");
    bindCatalog([firewall] { firewall->setText(catalogText("pairing.firewall_hint")); });
    // Read once while building and not bound, so a later change of this value in the model would
    // not show.
    firewall->setVisible(m->showsFirewallHint());

    auto* header = new QWidget(stack->parentWidget());
    auto* headerGrid = new QGridLayout(header);
    headerGrid->setContentsMargins(0, 8, 0, 0);
    headerGrid->setSpacing(0);
    auto* devicesHeader = new QLabel(header);
    devicesHeader->setObjectName(QStringLiteral("DevicesHeader"));
    devicesHeader->setTextFormat(Qt::PlainText);
    applyClass(devicesHeader, "section");
    devicesHeader->setContentsMargins(0, 0, 8, 0);
    bindCatalog([devicesHeader] { devicesHeader->setText(catalogText("pairing.devices")); });
    headerGrid->addWidget(devicesHeader, 0, 0, Qt::AlignVCenter);
    headerGrid->setColumnStretch(0, 1);
    headerGrid->addWidget(addButton(header, "RefreshButton", "pairing.refresh", m->refreshCommand()), 0, 1);
    stack->addWidget(header);

    QLabel* searching = addLabel(stack, "SearchingText", "hint");
    bindCatalog([searching] { searching->setText(catalogText("pairing.searching")); });
    bind({"IsSearching"}, [searching, m] { searching->setVisible(m->isSearching()); });

    deviceListHost_ = new QWidget(stack->parentWidget());
    deviceListHost_->setObjectName(QStringLiteral("DeviceList"));
    deviceList_ = new QVBoxLayout(deviceListHost_);
    deviceList_->setContentsMargins(0, 0, 0, 0);
    deviceList_->setSpacing(6);
    stack->addWidget(deviceListHost_);
    // Fills the list for the first time and needs deviceList_ and deviceListHost_ to be set. Later
    // runs follow the model's "Devices" change.
    syncDeviceRows();

    QLabel* prompt = addLabel(stack, "ManualPrompt", nullptr);
    prompt->setContentsMargins(0, 8, 0, 0);
    bindCatalog([prompt] { prompt->setText(catalogText("pairing.manual_prompt")); });

    auto* manual = new QWidget(stack->parentWidget());
    auto* manualGrid = new QGridLayout(manual);
    manualGrid->setContentsMargins(0, 0, 0, 0);
    manualGrid->setHorizontalSpacing(8);
    manualAddressBox_ = new QLineEdit(manual);
    manualAddressBox_->setObjectName(QStringLiteral("ManualAddressBox"));
    manualAddressBox_->setPlaceholderText(QStringLiteral("192.168.1.20"));
    prompt->setBuddy(manualAddressBox_);
    bindCatalog([this] { manualAddressBox_->setAccessibleName(catalogText("pairing.manual_prompt")); });
    bind({"ManualAddress"}, [this, m] {
        // While the user types, the model may report back the very text that is in the box.
        // Setting it again would move the cursor to the end, so equal text is left alone.
        if (manualAddressBox_->text() != m->manualAddress())
            manualAddressBox_->setText(m->manualAddress());
    });
    // textEdited fires for the user's typing but not for setText(), so a value coming from the
    // model is not sent back to it.
    connect(manualAddressBox_, &QLineEdit::textEdited, m,
            [m](const QString& text) { m->setManualAddress(text); });
    // The only place where Enter does something in this dialog.
    connect(manualAddressBox_, &QLineEdit::returnPressed, m, [m] { m->connectManualCommand()->execute(); });
    manualGrid->addWidget(manualAddressBox_, 0, 0);
    manualGrid->setColumnStretch(0, 1);
    manualGrid->addWidget(
        addButton(manual, "ManualConnectButton", "pairing.manual_connect", m->connectManualCommand()), 0, 1);
    stack->addWidget(manual);

    QLabel* manualError = addLabel(stack, "ManualError", "warning");
    bind({"ManualError", "HasManualError"}, [manualError, m] {
        manualError->setText(m->manualError());
        manualError->setVisible(m->hasManualError());
    });
    stack->addStretch(1);

    QWidget* buttons = addButtonGroup(
        panel, "BrowseButtons", {addButton(panel, "BrowseCloseButton", "pairing.close", m->closeCommand())});
    buttons->setContentsMargins(0, 12, 0, 0);
    grid->addWidget(buttons, 1, 0);

    bind({"IsBrowse"}, [panel, m] { panel->setVisible(m->isBrowse()); });
    return panel;
}

// Stacks the stage line, the code and the success hints in one scroll area, with the button groups
// below it. The model's stage flags show and hide these parts; nothing is created or destroyed
// when the stage changes.
QWidget* PairingWindow::buildSessionPanel() {
    PairingViewModel* m = model_.get();
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("SessionPanel"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    QVBoxLayout* stack = nullptr;
    grid->addWidget(makeScroll(panel, "SessionScroll", 12, stack), 0, 0);
    grid->setRowStretch(0, 1);

    stageText_ = addLabel(stack, "StageText", nullptr);
    stageText_->setFocusPolicy(Qt::StrongFocus);
    QFont stageFont = stageText_->font();
    stageFont.setPixelSize(15);
    stageFont.setWeight(QFont::DemiBold);
    stageText_->setFont(stageFont);
    bind({"StageText"}, [this, m] {
        const QString text = m->stageText();
        // The property can be reported without a new text. Returning here keeps screen readers
        // from being told the same stage twice.
        if (stageText_->text() == text)
            return;
        stageText_->setText(text);
        announce(stageText_);
    });

    QLabel* requestReady = addLabel(stack, "RequestButtonsReadyText", "hint");
    bind({"IsRequest", "ButtonsReadyText"}, [requestReady, m] {
        // Visibility is set before the text comparison, because the early return would otherwise
        // skip it when the stage changes while the text stays the same.
        requestReady->setVisible(m->isRequest());
        const QString text = m->buttonsReadyText();
        if (requestReady->text() == text)
            return;
        requestReady->setText(text);
        announce(requestReady);
    });

    auto* code = new QWidget(stack->parentWidget());
    code->setObjectName(QStringLiteral("CodeContent"));
    auto* codeStack = new QVBoxLayout(code);
    codeStack->setContentsMargins(0, 0, 0, 0);
    codeStack->setSpacing(10);
    stack->addWidget(code);
    bind({"IsCode"}, [code, m] { code->setVisible(m->isCode()); });

    QLabel* codePrompt = addLabel(codeStack, "CodePrompt", nullptr);
    bind({"CodePromptText"}, [codePrompt, m] { codePrompt->setText(m->codePromptText()); });

    codeText_ = addLabel(codeStack, "CodeText", nullptr);
    // Undoes the word wrap that addLabel() turned on, so the code cannot break across two lines.
    codeText_->setWordWrap(false);
    codeText_->setAlignment(Qt::AlignCenter);
    // Selectable for copying (the mouse, Ctrl+A and Ctrl+C), but without keyboard
    // selection, which would draw a text caret after the digits.
    codeText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeText_->setFocusPolicy(Qt::StrongFocus);
    QFont codeFont = codeText_->font();
    codeFont.setFamilies({AppFonts::fixedFont().family()});
    codeFont.setStyleHint(QFont::Monospace);
    codeFont.setPixelSize(40);
    codeFont.setWeight(QFont::DemiBold);
    codeText_->setFont(codeFont);
    bind({"CodeText", "CodeAutomationName"}, [this, m] {
        codeText_->setText(m->codeText());
        // Assistive tools get a separate name from the model in place of the large text shown on
        // screen. Both values are set together so that they belong to the same code.
        codeText_->setAccessibleName(m->codeAutomationName());
    });

    QLabel* attempt = addLabel(codeStack, "AttemptText", nullptr);
    attempt->setAlignment(Qt::AlignHCenter);
    bind({"AttemptText"}, [attempt, m] { attempt->setText(m->attemptText()); });

    QLabel* codeReady = addLabel(codeStack, "ButtonsReadyText", "hint");
    codeReady->setAlignment(Qt::AlignHCenter);
    bind({"ButtonsReadyText"}, [codeReady, m] {
        const QString text = m->buttonsReadyText();
        if (codeReady->text() == text)
            return;
        codeReady->setText(text);
        // The text is kept up to date in other stages too, because RequestButtonsReadyText shows
        // the same property. This label is announced only while the code is the current stage.
        if (m->isCode())
            announce(codeReady);
    });

    auto* success = new QWidget(stack->parentWidget());
    success->setObjectName(QStringLiteral("SuccessContent"));
    auto* successStack = new QVBoxLayout(success);
    successStack->setContentsMargins(0, 0, 0, 0);
    successStack->setSpacing(8);
    stack->addWidget(success);
    bind({"IsSuccess"}, [success, m] { success->setVisible(m->isSuccess()); });

    QLabel* successHint = addLabel(successStack, "SuccessHint", "hint");
    bind({"SuccessHintText"}, [successHint, m] { successHint->setText(m->successHintText()); });
    QLabel* keychain = addLabel(successStack, "KeychainHint", "hint");
    bindCatalog([keychain] { keychain->setText(catalogText("pairing.success_keychain_hint")); });
    keychain->setVisible(m->showsKeychainHint());
    stack->addStretch(1);

    // The five groups share one place; at most one of them is visible.
    auto* buttons = new QWidget(panel);
    buttons->setObjectName(QStringLiteral("SessionButtons"));
    auto* buttonsGrid = new QGridLayout(buttons);
    buttonsGrid->setContentsMargins(0, 12, 0, 0);
    // Each entry pairs a group's buttons with the property that reports its visibility and the
    // getter that reads it. To add a stage, add an entry here; the loop below does the layout and
    // the binding.
    const struct {
        const char* name;
        const char* visible;
        std::function<bool()> isVisible;
        QList<QPushButton*> buttons;
    } groups[] = {
        {"CancelButtons",
         "ShowsCancel",
         [m] { return m->showsCancel(); },
         {addButton(buttons, "CancelButton", "pairing.cancel", m->cancelCommand())}},
        {"RequestButtons",
         "IsRequest",
         [m] { return m->isRequest(); },
         {addButton(buttons, "DeclineButton", "pairing.decline", m->declineCommand()),
          addButton(buttons, "ContinueButton", "pairing.continue", m->acceptCommand())}},
        {"CodeButtons",
         "IsCode",
         [m] { return m->isCode(); },
         {addButton(buttons, "CodesDifferButton", "pairing.codes_differ", m->rejectMismatchCommand()),
          addButton(buttons, "CodesMatchButton", "pairing.codes_match", m->confirmMatchCommand())}},
        {"SuccessButtons",
         "IsSuccess",
         [m] { return m->isSuccess(); },
         {addButton(buttons, "PairAnotherButton", "pairing.pair_another", m->pairAnotherCommand()),
          addButton(buttons, "SuccessCloseButton", "pairing.close", m->closeCommand())}},
        {"FailureButtons",
         "IsFailure",
         [m] { return m->isFailure(); },
         {addButton(buttons, "BackButton", "pairing.back", m->backCommand()),
          addButton(buttons, "FailureCloseButton", "pairing.close", m->closeCommand())}},
    };
    for (const auto& g : groups) {
        QWidget* group = addButtonGroup(buttons, g.name, g.buttons);
        buttonsGrid->addWidget(group, 0, 0);
        // The applier outlives this function but the table does not, so it takes its own copy of
        // the getter and must not capture g.
        const std::function<bool()> isVisible = g.isVisible;
        bind({g.visible}, [group, isVisible] { group->setVisible(isVisible()); });
    }
    grid->addWidget(buttons, 1, 0);

    bind({"IsSession"}, [panel, m] { panel->setVisible(m->isSession()); });
    return panel;
}

// ---- bindings --------------------------------------------------------------------------

void PairingWindow::bind(std::initializer_list<const char*> properties, std::function<void()> apply) {
    apply();
    for (const char* property : properties)
        bindings_[name(property)].append(apply);
}

// These appliers stay in the list as long as the window exists, so they may capture only widgets
// that live equally long. Device rows come and go, which is why makeDeviceRow() connects to Loc by
// itself.
void PairingWindow::bindCatalog(std::function<void()> apply) {
    apply();
    catalogTexts_.append(std::move(apply));
}

// Runs the bound appliers first and then the two changes that need more than a setter: "Devices"
// rebuilds the list, "Panel" moves the focus. A name without bindings is no error and simply finds
// nothing.
void PairingWindow::onPropertyChanged(const QString& property) {
    if (detached_)
        return;
    const auto found = bindings_.constFind(property);
    if (found != bindings_.constEnd()) {
        // A copy: an applied binding may not add bindings, but it must not see them move.
        const QList<std::function<void()>> appliers = *found;
        for (const std::function<void()>& apply : appliers)
            apply();
    }
    if (property == QLatin1String("Devices"))
        syncDeviceRows();
    else if (property == QLatin1String("Panel"))
        requestFocus();
}

// ---- device rows -----------------------------------------------------------------------

void PairingWindow::syncDeviceRows() {
    const QList<PairingDeviceViewModel*>& devices = model_->devices();
    // Rows of devices that left go; the others stay, so a focused Pair button keeps focus.
    for (auto it = rows_.begin(); it != rows_.end();) {
        // The key of a device that left is compared but not dereferenced, so the device object may
        // already be gone.
        if (!devices.contains(it.key())) {
            deviceList_->removeWidget(it.value());
            // The list can change while a button in this row is still handling its click, so the
            // row is deleted from the event loop and not on the spot.
            it.value()->deleteLater();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < devices.size(); ++i) {
        QFrame* row = rows_.value(devices[i]);
        if (!row) {
            row = makeDeviceRow(devices[i]);
            rows_.insert(devices[i], row);
        } else if (deviceList_->indexOf(row) == i) {
            continue;
        } else {
            // Taken out before it is inserted again, so the layout does not hold it twice. For
            // rows A, B and devices B, A, B moves from 1 to 0, and A is then already at 1.
            deviceList_->removeWidget(row);
        }
        deviceList_->insertWidget(i, row);
    }
    // Hidden when empty, so the stack reserves no spacing for a list without rows.
    deviceListHost_->setVisible(!devices.isEmpty());
}

QFrame* PairingWindow::makeDeviceRow(PairingDeviceViewModel* device) {
    auto* row = new QFrame(deviceListHost_);
    row->setObjectName(QStringLiteral("DeviceRow"));
    // The selector names the row itself. QLabel derives from QFrame, so a plain QFrame rule would
    // draw the border around each label inside the row as well.
    row->setStyleSheet(
        QStringLiteral("QFrame#DeviceRow { border: 1px solid palette(mid); border-radius: 4px; }"));
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(10, 6, 10, 6);
    grid->setHorizontalSpacing(8);

    auto* texts = new QWidget(row);
    auto* stack = new QVBoxLayout(texts);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto* nameLabel = new ElidedLabel(texts);
    nameLabel->setObjectName(QStringLiteral("DeviceName"));
    QFont bold = nameLabel->font();
    bold.setWeight(QFont::DemiBold);
    nameLabel->setFont(bold);
    stack->addWidget(nameLabel);
    QLabel* details = addLabel(stack, "DeviceDetails", "hint");
    QLabel* paired = addLabel(stack, "AlreadyPairedNote", "hint");
    QFont italic = paired->font();
    italic.setItalic(true);
    paired->setFont(italic);
    grid->addWidget(texts, 0, 0);
    grid->setColumnStretch(0, 1);

    auto* pair = new QPushButton(row);
    pair->setObjectName(QStringLiteral("PairButton"));
    pair->setAutoDefault(false);
    pair->setMinimumWidth(90);
    bindCommand(pair, device->pairCommand());
    grid->addWidget(pair, 0, 1, Qt::AlignVCenter);

    // Runs for a change of any property of the device, as the four setters are cheap to repeat.
    // The accessible name comes from the device because the visible button text is the same in all
    // rows and would not tell them apart.
    const auto showTexts = [nameLabel, details, paired, pair, device] {
        nameLabel->setFullText(device->name());
        details->setText(device->detailsText());
        paired->setVisible(device->alreadyPaired());
        pair->setAccessibleName(device->pairName());
    };
    const auto showCatalog = [paired, pair] {
        paired->setText(catalogText("pairing.already_paired"));
        pair->setText(catalogText("pairing.pair"));
    };
    showTexts();
    showCatalog();
    // With the row as context, the connection ends when the row is deleted, even if the device
    // lives on.
    connect(device, &PairingDeviceViewModel::propertyChanged, row, [showTexts] { showTexts(); });
    connect(&Loc::instance(), &Loc::propertyChanged, row, [this, showCatalog](const QString& property) {
        // This connection is not in connections_, so detach() leaves it in place and the flag has
        // to stop it.
        if (!detached_ && property == QLatin1String("Item[]"))
            showCatalog();
    });
    return row;
}

// ---- focus, keys, closing --------------------------------------------------------------

void PairingWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Done once the dialog is being shown, before the focus is requested.
    WindowSizing::clampToScreen(this);
    requestFocus();
}

// Waits for the next turn of the event loop. By then the running show or panel change is finished
// and the target label is visible, which it must be to take the focus. With this as context the
// timer is dropped if the window is destroyed first.
void PairingWindow::requestFocus() {
    QTimer::singleShot(0, this, [this] { focusFirstText(); });
}

void PairingWindow::focusFirstText() {
    if (!isVisible() || detached_)
        return;
    QWidget* target = introText_;
    // The code is tested before the session because it is displayed inside the session panel; the
    // other way round, the stage line would take the focus instead of the digits.
    if (model_->isCode())
        target = codeText_;
    else if (model_->isSession())
        target = stageText_;
    target->setFocus(Qt::OtherFocusReason);
}

// Leaves the decision to the model: a session is cancelled, and without one the model is told to
// close. The window itself closes when the model emits closeRequested.
void PairingWindow::onEscape() {
    if (model_->hasSession())
        model_->cancelCommand()->execute();
    else
        model_->close();
}

bool PairingWindow::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested first because this runs for events of the whole application. Objects that
    // are not widgets, such as QWindow, receive key presses too and must not reach the cast below.
    if (event->type() != QEvent::KeyPress || detached_ || !watched->isWidgetType())
        return QDialog::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    // Popups and other dialogs are windows of their own, so Escape in the address box's context
    // menu still closes just the menu.
    if (widget->window() != this)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return QDialog::eventFilter(watched, event);
    onEscape();
    // Consumes the key, so neither the focused control nor keyPressEvent() gets a bare Escape.
    return true;
}

// Keeps these keys from QDialog, whose handler would reject the dialog on Escape and click a
// default button on Enter.
void PairingWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape with a modifier does nothing; the bare key was taken before.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // No default button: Enter outside the address box presses nothing.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Accepting, rejecting and closing a visible QDialog all pass through here. Detaching comes first
// because QDialog::done() emits finished, after which showAsync() may go on to dispose the model.
void PairingWindow::done(int result) {
    detach();
    QDialog::done(result);
}

// Can be called repeatedly; done() and the destructor both do. The flag also stops what is not
// disconnected here: a focus timer still waiting and the language connections of the device rows.
void PairingWindow::detach() {
    if (detached_)
        return;
    detached_ = true;
    for (const QMetaObject::Connection& connection : connections_)
        disconnect(connection);
    connections_.clear();
    // The application object may already be gone when a window is destroyed during shutdown.
    if (qApp)
        qApp->removeEventFilter(this);
}

} // namespace qb
