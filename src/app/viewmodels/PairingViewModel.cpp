/*
 * Drives the pairing dialog: a list of found computers, one followed session at a time, and a
 * result panel. Handlers of the mode and the session may fire on other threads, so they post
 * through a relay to the UI thread, where applySnapshot() turns a session's state into a panel,
 * texts and timers. Sessions started here, arriving from outside or already active all enter
 * through follow(). The followed session, the cooldown and the mode's count of failed attempts
 * decide whether pairing and going back are allowed. The destructor merely disconnects, while
 * dispose() also cancels the session and closes the mode.
 */
#include "app/viewmodels/PairingViewModel.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/LanTexts.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/platform/DeviceNames.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPairingModeOptions.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanTimeouts.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <thread>

namespace qb {

namespace {

QString locText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

QString quotedKey(const char* key) {
    return LanTexts::quoted(locText(key));
}

// Address and port identify a row. Name and platform are left out, so a computer that reports a
// new name keeps its row and gets updated in place.
bool sameComputer(const LanDiscoveredDevice& a, const LanDiscoveredDevice& b) {
    return a.port == b.port && a.address == b.address;
}

std::optional<QString> platformOrNone(const QString& platform) {
    if (platform.isEmpty())
        return std::nullopt;
    return platform;
}

} // namespace

PairingOptions PairingOptions::current() {
#ifdef Q_OS_MACOS
    return PairingOptions{true, false};
#else
    return PairingOptions{false, false};
#endif
}

// ---- one row ---------------------------------------------------------------------------

PairingDeviceViewModel::PairingDeviceViewModel(PairingViewModel* owner, LanDiscoveredDevice device)
    : QObject(owner), owner_(owner), device_(std::move(device)) {}

void PairingDeviceViewModel::setDevice(const LanDiscoveredDevice& device) {
    // refreshBrowse() passes every known device through here on each pass, so an unchanged one
    // must return without notifying the bindings.
    if (device == device_)
        return;
    device_ = device;
    for (const char* name : {"Device", "Name", "DetailsText", "AlreadyPaired", "PairName"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
}

QString PairingDeviceViewModel::detailsText() const {
    return locText("pairing.device_details",
              {{QStringLiteral("system"), LanTexts::systemName(platformOrNone(device_.platform))},
               {QStringLiteral("address"), PairingViewModel::endpointText(device_.address, device_.port)}});
}

QString PairingDeviceViewModel::pairName() const {
    return locText("pairing.pair_named", {{QStringLiteral("name"), device_.name}});
}

bool PairingDeviceViewModel::canPair() const {
    return owner_->canPair();
}

Command* PairingDeviceViewModel::pairCommand() {
    // Created on first use and owned by the row. Its availability is asked of the dialog, so one
    // change there applies to all rows.
    if (!pairCommand_) {
        pairCommand_ = new Command([this](const QVariant&) { owner_->pairWith(this); },
                                   [this] { return owner_->canPair(); }, this);
    }
    return pairCommand_;
}

// Covers what can change while the device stays the same: the texts after a language switch, and
// the permission to pair, which belongs to the dialog. The command exists only if something has
// asked for it.
void PairingDeviceViewModel::refresh() {
    for (const char* name : {"DetailsText", "PairName", "CanPair"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
    if (pairCommand_)
        pairCommand_->raiseCanExecuteChanged();
}

// ---- the dialog ------------------------------------------------------------------------

PairingViewModel::PairingViewModel(std::shared_ptr<ILanPairingMode> mode, IDelayScheduler* scheduler,
                                   std::optional<PairingOptions> options,
                                   std::optional<std::chrono::milliseconds> cooldown, QObject* parent)
    : QObject(parent), mode_(std::move(mode)), scheduler_(scheduler) {
    if (!mode_)
        throw ArgumentNullException(QStringLiteral("mode"));
    // Checked here because the constructor itself starts the idle timer through the scheduler
    // further down.
    if (!scheduler_)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    options_ = options.value_or(PairingOptions::current());
    cooldown_ = cooldown.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(LanTimeouts{}.cooldown));
    relay_ = std::make_shared<UiThreadRelay>();
    panel_ = PairingPanel::Browse;
    canPair_ = true;
    canGoBack_ = true;

    // The handlers may run on the window's threads, even after this object is gone; they
    // only hand their arguments to the UI thread, where the liveness flag is safe to read.
    const std::weak_ptr<bool> alive = alive_;
    const std::shared_ptr<UiThreadRelay> relay = relay_;
    modeChangedId_ = mode_->connectChanged([this, alive, relay] {
        relay->post([this, alive] {
            if (alive.lock())
                onModeChanged();
        });
    });
    incomingId_ = mode_->connectIncomingSession([this, alive, relay](const std::shared_ptr<IPairingSession>& session) {
        relay->post([this, alive, session] {
            if (alive.lock())
                onIncomingSession(session);
        });
    });

    // The handlers are connected before the first read, so a change that happens during the read
    // still arrives as a posted refresh.
    refreshBrowse();
    restartIdleTimer();
    // A session may have begun before the dialog opened. It is picked up at its present stage,
    // without a failure count from before its start.
    if (std::shared_ptr<IPairingSession> active = mode_->active())
        follow(std::move(active), std::nullopt);
}

PairingViewModel::~PairingViewModel() {
    *alive_ = false;
    // Posted calls and timers hold weak references to this flag. Once it is gone their lock()
    // comes back empty, and they return before touching any member.
    alive_.reset();
    if (!disposed_) {
        // Closed without disposal: at least nothing of the window calls back into us.
        mode_->disconnectChanged(modeChangedId_);
        mode_->disconnectIncomingSession(incomingId_);
        if (session_)
            session_->disconnectChanged(sessionChangedId_);
    }
    // After dispose() these handles are already empty. Otherwise the pending timers are cancelled
    // here.
    for (const DelayHandle& handle : {decisionTimer_, cooldownTimer_, idleTimer_}) {
        if (handle)
            handle->dispose();
    }
}

QString PairingViewModel::endpointText(const std::optional<LanAddress>& address, int port) {
    const QString text = LanTexts::addressText(address);
    const QList<int>& ports = LanProtocol::servicePorts();
    // The port is left out when it is 0 or the first service port, since it then tells the user
    // nothing extra. Any other port, say 5000, is appended as ":5000".
    if (port == 0 || (!ports.isEmpty() && port == ports.first()))
        return text;
    return text + QLatin1Char(':') + QString::number(port);
}

bool PairingViewModel::showsCancel() const {
    // Request and Code are missing on purpose: there the user answers with the decision buttons,
    // which end or continue the session themselves.
    return panel_ == PairingPanel::Initiator || panel_ == PairingPanel::Preparing ||
           panel_ == PairingPanel::WaitingForPeer;
}

void PairingViewModel::setManualAddress(const QString& text) {
    if (text == manualAddress_)
        return;
    manualAddress_ = text;
    Q_EMIT propertyChanged(QStringLiteral("ManualAddress"));
    // The error described the previous text, so it goes away as soon as the user edits the
    // address.
    setManualError(QString());
}

QString PairingViewModel::localNameText() const {
    return locText("pairing.this_computer", {{QStringLiteral("name"), mode_->options().localName}});
}

QString PairingViewModel::addressText() const {
    if (addresses_.isEmpty())
        return QString();
    const QString joined = addresses_.join(QStringLiteral(", "));
    return locText(addresses_.size() == 1 ? "pairing.address" : "pairing.addresses",
              {{QStringLiteral("addresses"), joined}});
}

bool PairingViewModel::showsNoNetwork() const {
    return addresses_.isEmpty() || hasWarning(warnings_, LanPairingWarnings::NoInterfaces);
}

bool PairingViewModel::showsLocalNetworkWarning() const {
    return options_.isMacOS && hasWarning(warnings_, LanPairingWarnings::LocalNetworkDenied);
}

QString PairingViewModel::localNetworkWarningText() const {
    return locText("pairing.local_network_denied", {{QStringLiteral("button"), quotedKey("pairing.refresh")}});
}

bool PairingViewModel::showsNoBroadcast() const {
    return hasWarning(warnings_, LanPairingWarnings::NoBroadcastReceive);
}

QString PairingViewModel::addressOrQuestion() const {
    return LanTexts::addressText(peerAddress_);
}

QString PairingViewModel::stageText() const {
    const QString address = addressOrQuestion();
    switch (panel_) {
    case PairingPanel::Browse:
        return locText("pairing.intro");
    case PairingPanel::Initiator:
        if (stage_ == PairingStage::WaitingForAccept) {
            return locText("pairing.waiting_accept", {{QStringLiteral("address"), address},
                                                 {QStringLiteral("button"), quotedKey("pairing.continue")}});
        }
        return locText("pairing.connecting", {{QStringLiteral("address"), address}});
    case PairingPanel::Request:
        // The name is what the other side claims and may be empty, in which case a question mark
        // stands in its place.
        return locText("pairing.request",
                  {{QStringLiteral("address"), address},
                   {QStringLiteral("system"), LanTexts::systemName(platformOrNone(remotePlatform_))},
                   {QStringLiteral("name"), claimedName_.isEmpty() ? QStringLiteral("?") : claimedName_}});
    case PairingPanel::Preparing:
        return locText("pairing.preparing");
    case PairingPanel::Code:
        return locText("pairing.code_title");
    case PairingPanel::WaitingForPeer:
        return locText("pairing.waiting_peer");
    case PairingPanel::Success: {
        // The stored peer record is preferred. Without one, the claimed name is passed through
        // DeviceNames::clean() before it is shown.
        const QString name = peer_ ? peer_->name : DeviceNames::clean(claimedName_);
        const QString platform = peer_ ? peer_->platform : remotePlatform_;
        return locText("pairing.success", {{QStringLiteral("name"), name},
                                      {QStringLiteral("system"), LanTexts::systemName(platformOrNone(platform))},
                                      {QStringLiteral("address"), address}});
    }
    case PairingPanel::Failure:
        return failureText();
    }
    return QString();
}

QString PairingViewModel::failureText() const {
    QString text = noDecision_ ? locText("pairing.failed.no_decision") : LanTexts::pairingError(failure_, peerAddress_);
    // The limit notice is added when the count has reached the maximum, whatever the last error
    // was. It is skipped when that error is itself TooManyAttempts, because the text would then
    // say the same thing twice.
    if (failure_ != LanError::TooManyAttempts && mode_->failedAttempts() >= PairingSnapshot::maxAttemptsPerWindow)
        text += QStringLiteral("\n\n") + locText("pairing.failed.too_many_attempts");
    return text;
}

QString PairingViewModel::codePromptText() const {
    return locText("pairing.code_prompt",
              {{QStringLiteral("address"), addressOrQuestion()},
               {QStringLiteral("system"), LanTexts::systemName(platformOrNone(remotePlatform_))}});
}

// Keeps the digits alone and puts spaces between them, so they are not read out as one large
// number. A code text of "482 913" becomes "4 8 2 9 1 3".
QString PairingViewModel::codeAutomationName() const {
    QStringList digits;
    for (QChar c : codeText()) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(QString(c));
    }
    return digits.join(QLatin1Char(' '));
}

QString PairingViewModel::attemptText() const {
    return locText("pairing.code_attempt", {{QStringLiteral("attempt"), attempt_}, {QStringLiteral("max"), maxAttempts_}});
}

QString PairingViewModel::buttonsReadyText() const {
    // Stays empty until the decision delay has passed, so the text appears at the moment the
    // buttons start to work. showPanel() clears the flag for each new panel.
    if (!buttonsReady_)
        return QString();
    if (panel_ == PairingPanel::Request) {
        return locText("pairing.request_buttons_ready", {{QStringLiteral("decline"), quotedKey("pairing.decline")},
                                                    {QStringLiteral("continue"), quotedKey("pairing.continue")}});
    }
    if (panel_ == PairingPanel::Code)
        return locText("pairing.buttons_ready");
    return QString();
}

QString PairingViewModel::successHintText() const {
    return locText("pairing.success_hint", {{QStringLiteral("button"), quotedKey("settings.sync.lan_sync_now")}});
}

// ---- commands --------------------------------------------------------------------------

Command* PairingViewModel::makeCommand(Command*& slot, std::function<void()> action,
                                       std::function<bool()> canExecute) {
    // The slot is a reference to the member pointer, filled on the first request and returned
    // unchanged afterwards. Code that refreshes commands must therefore expect null slots. The new
    // command is a child of this object, which also makes the captured this valid for its
    // lifetime.
    if (!slot)
        slot = new Command([action = std::move(action)](const QVariant&) { action(); }, std::move(canExecute), this);
    return slot;
}

Command* PairingViewModel::refreshCommand() {
    return makeCommand(refreshCommand_, [this] { refresh(); });
}
Command* PairingViewModel::connectManualCommand() {
    return makeCommand(connectManualCommand_, [this] { connectManual(); }, [this] { return canPair_; });
}
Command* PairingViewModel::acceptCommand() {
    return makeCommand(acceptCommand_, [this] { accept(); }, [this] { return buttonsEnabled_; });
}
Command* PairingViewModel::declineCommand() {
    return makeCommand(declineCommand_, [this] { decline(); }, [this] { return buttonsEnabled_; });
}
Command* PairingViewModel::confirmMatchCommand() {
    return makeCommand(confirmMatchCommand_, [this] { confirmMatch(); }, [this] { return buttonsEnabled_; });
}
Command* PairingViewModel::rejectMismatchCommand() {
    return makeCommand(rejectMismatchCommand_, [this] { rejectMismatch(); }, [this] { return buttonsEnabled_; });
}
Command* PairingViewModel::cancelCommand() {
    return makeCommand(cancelCommand_, [this] { cancel(); });
}
Command* PairingViewModel::backCommand() {
    return makeCommand(backCommand_, [this] { back(); }, [this] { return canGoBack_; });
}
Command* PairingViewModel::pairAnotherCommand() {
    return makeCommand(pairAnotherCommand_, [this] { pairAnother(); });
}
Command* PairingViewModel::closeCommand() {
    return makeCommand(closeCommand_, [this] { close(); });
}

// ---- actions ---------------------------------------------------------------------------

void PairingViewModel::pairWith(PairingDeviceViewModel* device) {
    if (!device)
        throw ArgumentNullException(QStringLiteral("device"));
    // Rows reach this through their own command, but the state is tested again because a direct
    // call does not pass the command's check.
    if (!canPair_)
        return;
    startSession(LanEndpoint{device->device().address, static_cast<std::uint16_t>(device->device().port)});
}

void PairingViewModel::connectManual() {
    restartIdleTimer();
    std::optional<LanEndpoint> endpoint;
    const ManualAddressResult result = LanAddresses::tryParseManual(manualAddress_, endpoint);
    // Two checks run before a connection is tried: the text must parse, and the address must lie
    // on a network this computer is attached to. Each failure leaves its own message and starts no
    // session.
    if (result != ManualAddressResult::Ok || !endpoint) {
        setManualError(locText("pairing.manual_invalid"));
        return;
    }
    if (!LanAddresses::isOnLink(endpoint->address, mode_->interfaces())) {
        setManualError(
            locText("pairing.manual_off_link", {{QStringLiteral("address"), LanTexts::addressText(endpoint->address)}}));
        return;
    }
    setManualError(QString());
    startSession(*endpoint);
}

void PairingViewModel::accept() {
    if (session_)
        session_->decide(PairingStage::Request, IPairingSession::Decision::Accept);
}

void PairingViewModel::decline() {
    if (!session_)
        return;
    // Set before the session hears of it, so the Failed snapshot that follows leads back to the
    // list and not to a failure panel the user has no need of.
    endedByUser_ = true;
    session_->decide(PairingStage::Request, IPairingSession::Decision::Decline);
}

void PairingViewModel::confirmMatch() {
    if (session_)
        session_->decide(PairingStage::Code, IPairingSession::Decision::Match);
}

void PairingViewModel::rejectMismatch() {
    // Unlike decline() and cancel(), this leaves endedByUser_ unset, so a session that fails
    // because the codes differ shows its failure panel.
    if (session_)
        session_->decide(PairingStage::Code, IPairingSession::Decision::Mismatch);
}

void PairingViewModel::cancel() {
    if (!session_)
        return;
    // Marked first for the same reason as in decline(): the resulting failure is the user's own
    // wish.
    endedByUser_ = true;
    session_->cancel();
}

void PairingViewModel::back() {
    returnToBrowse();
}

void PairingViewModel::pairAnother() {
    returnToBrowse();
}

void PairingViewModel::close() {
    // Only asks for the window to be closed. Disconnecting and closing the mode are left to
    // dispose().
    Q_EMIT closeRequested();
}

void PairingViewModel::refresh() {
    restartIdleTimer();
    mode_->refresh();
}

void PairingViewModel::retranslate() {
    // The texts are built whenever they are read, so telling the bindings to read again is enough
    // to switch their language.
    notifyTexts();
    for (PairingDeviceViewModel* row : devices_)
        row->refresh();
    // The error was written in the old language; the next Connect writes it anew.
    if (!manualError_.isEmpty())
        setManualError(QString());
}

Task<void> PairingViewModel::disposeAsync() {
    // The future is held in the coroutine itself and no member is used after the wait, so the
    // remaining steps do not depend on this object.
    QFuture<void> closed = dispose();
    co_await closed;
}

QFuture<void> PairingViewModel::dispose() {
    // Later calls return a finished future and do not wait for the closing that the first call
    // started.
    if (disposed_)
        return QtFuture::makeReadyFuture();
    disposed_ = true;
    mode_->disconnectChanged(modeChangedId_);
    mode_->disconnectIncomingSession(incomingId_);
    if (session_) {
        // The local copy keeps the session alive, since detachSession() drops the member.
        // Detaching comes before cancel(), so the snapshot caused by cancelling is no longer
        // applied to a dialog that is closing.
        std::shared_ptr<IPairingSession> session = session_;
        detachSession();
        session->cancel();
    }
    for (DelayHandle* handle : {&decisionTimer_, &cooldownTimer_, &idleTimer_}) {
        if (*handle)
            (*handle)->dispose();
        handle->reset();
    }
    // Closing waits for a running session to wind down, so it runs off the UI thread.
    QPromise<void> promise;
    QFuture<void> closed = promise.future();
    promise.start();
    // The thread owns the mode and the promise and does not capture this, so the dialog may be
    // destroyed while the closing still runs.
    std::thread([mode = mode_, promise = std::move(promise)]() mutable {
        try {
            if (std::shared_ptr<PairingCompletion> completion = mode->dispose())
                completion->wait(CancellationToken());
        } catch (...) {
            // Closing is best effort; the service drops a window it cannot close on stop.
        }
        // Placed after the catch so that it is reached on failure too. Otherwise a caller waiting
        // in disposeAsync() would never resume.
        promise.finish();
    }).detach();
    return closed;
}

// ---- browse data -----------------------------------------------------------------------

void PairingViewModel::refreshBrowse() {
    QStringList addresses;
    const int port = mode_->options().localPort;
    for (const LanInterface& iface : mode_->interfaces()) {
        const QString text = endpointText(iface.address, port);
        // Several interfaces can produce the same text, which is listed once.
        if (!addresses.contains(text))
            addresses.append(text);
    }
    addresses_ = addresses;
    const std::shared_ptr<LanDiscovery> discovery = mode_->discovery();
    warnings_ = discovery ? discovery->warnings() : LanPairingWarnings::NoBroadcastReceive;

    const QList<LanDiscoveredDevice> list = mode_->devices();
    // Runs from the end so that removing a row does not shift the ones still to be checked.
    for (qsizetype i = devices_.size() - 1; i >= 0; --i) {
        const LanDiscoveredDevice& known = devices_[i]->device();
        const bool present =
            std::any_of(list.begin(), list.end(), [&](const LanDiscoveredDevice& d) { return sameComputer(d, known); });
        if (!present) {
            PairingDeviceViewModel* row = devices_.takeAt(i);
            Q_EMIT propertyChanged(QStringLiteral("Devices"));
            // The row has left the list and the bindings have been told, but a call into it may
            // still be on the stack, so its deletion waits for the event loop.
            row->deleteLater();
        }
    }
    // Brings the rows into the order of the list while keeping existing row objects, so their
    // bindings survive. With rows A, B and a list B, A, the first step finds B at 1 and moves it
    // to 0, and the second finds A already in place.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const LanDiscoveredDevice& device = list[i];
        qsizetype found = -1;
        for (qsizetype d = 0; d < devices_.size(); ++d) {
            if (sameComputer(devices_[d]->device(), device)) {
                found = d;
                break;
            }
        }
        if (found >= 0) {
            devices_[found]->setDevice(device);
            if (found != i && i < devices_.size()) {
                devices_.move(found, i);
                Q_EMIT propertyChanged(QStringLiteral("Devices"));
            }
        } else {
            auto* row = new PairingDeviceViewModel(this, device);
            // The limit matters when the list names a computer twice. From no rows and a list A,
            // A, B, the second A matches the first, so B arrives with i = 2 while there is one
            // row, and is inserted at 1.
            devices_.insert(std::min(i, devices_.size()), row);
            Q_EMIT propertyChanged(QStringLiteral("Devices"));
        }
    }
    Q_EMIT propertyChanged(QStringLiteral("IsSearching"));
}

void PairingViewModel::recomputeAvailability() {
    setCanPair(!inCooldown_ && !session_);
    // The cooldown blocks going back for a while. Reaching the maximum of failed attempts blocks
    // it until the mode reports a lower count and this runs again.
    setCanGoBack(!inCooldown_ && mode_->failedAttempts() < PairingSnapshot::maxAttemptsPerWindow);
    // The rows come last because they read the dialog's canPair(), which was updated just above.
    for (PairingDeviceViewModel* row : devices_)
        row->refresh();
}

void PairingViewModel::notifyTexts() {
    for (const char* name :
         {"StageText", "CodePromptText", "CodeText", "CodeAutomationName", "AttemptText", "ButtonsReadyText",
          "SuccessHintText", "LocalNameText", "AddressText", "HasAddresses", "ShowsNoNetwork",
          "ShowsLocalNetworkWarning", "LocalNetworkWarningText", "ShowsNoBroadcast"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
}

// ---- panels and timers -----------------------------------------------------------------

void PairingViewModel::setPanel(PairingPanel panel) {
    panel_ = panel;
    for (const char* name : {"Panel", "IsBrowse", "IsSession", "IsInitiator", "IsRequest", "IsPreparing", "IsCode",
                             "IsWaitingForPeer", "IsSuccess", "IsFailure", "ShowsCancel"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
}

void PairingViewModel::showPanel(PairingPanel panel) {
    // Repeated snapshots of one stage end here. Without this return each of them would disable the
    // decision buttons again and restart their delay.
    if (panel == panel_)
        return;
    if (decisionTimer_) {
        decisionTimer_->dispose();
        decisionTimer_.reset();
    }
    buttonsReady_ = false;
    // The buttons are disabled before the panel changes, so a decision panel is never announced
    // with buttons left enabled by the previous one.
    setButtonsEnabled(false);
    setPanel(panel);
    if (panel != PairingPanel::Request && panel != PairingPanel::Code)
        return;
    // A click meant for the previous panel must not land on a decision button that just
    // appeared under the pointer.
    const std::weak_ptr<bool> alive = alive_;
    decisionTimer_ = scheduler_->schedule(decisionDelay, [this, alive, panel] {
        // The liveness test has to come first, since the other two read members. The panel test
        // drops a delay that belongs to a panel already left.
        if (!alive.lock() || disposed_ || panel_ != panel)
            return;
        buttonsReady_ = true;
        setButtonsEnabled(true);
        Q_EMIT propertyChanged(QStringLiteral("ButtonsReadyText"));
    });
}

void PairingViewModel::setButtonsEnabled(bool value) {
    if (buttonsEnabled_ == value)
        return;
    buttonsEnabled_ = value;
    Q_EMIT propertyChanged(QStringLiteral("ButtonsEnabled"));
    // All four decision commands depend on this one flag. Those not yet requested are null and
    // will read the flag when first asked.
    for (Command* command : {acceptCommand_, declineCommand_, confirmMatchCommand_, rejectMismatchCommand_}) {
        if (command)
            command->raiseCanExecuteChanged();
    }
}

void PairingViewModel::setCanPair(bool value) {
    if (canPair_ == value)
        return;
    canPair_ = value;
    Q_EMIT propertyChanged(QStringLiteral("CanPair"));
    if (connectManualCommand_)
        connectManualCommand_->raiseCanExecuteChanged();
}

void PairingViewModel::setCanGoBack(bool value) {
    if (canGoBack_ == value)
        return;
    canGoBack_ = value;
    Q_EMIT propertyChanged(QStringLiteral("CanGoBack"));
    if (backCommand_)
        backCommand_->raiseCanExecuteChanged();
}

void PairingViewModel::setManualError(const QString& text) {
    if (manualError_ == text)
        return;
    manualError_ = text;
    Q_EMIT propertyChanged(QStringLiteral("ManualError"));
    Q_EMIT propertyChanged(QStringLiteral("HasManualError"));
}

void PairingViewModel::restartIdleTimer() {
    // The previous timer is cancelled, so the limit counts from the latest activity and at most
    // one idle timer is pending.
    if (idleTimer_)
        idleTimer_->dispose();
    const std::weak_ptr<bool> alive = alive_;
    idleTimer_ = scheduler_->schedule(idleLimit, [this, alive] {
        if (alive.lock())
            onIdle();
    });
}

void PairingViewModel::onIdle() {
    if (disposed_)
        return;
    // A running session keeps the dialog open however long it stays silent. The timer is started
    // afresh, so idleness is measured again later.
    if (session_) {
        restartIdleTimer();
        return;
    }
    Q_EMIT closeRequested();
}

void PairingViewModel::startCooldown() {
    if (cooldownTimer_)
        cooldownTimer_->dispose();
    // The flag is set before the availability is recomputed below, which is what disables pairing
    // at once. Starting again during a cooldown replaces the timer and gives the full length anew.
    inCooldown_ = true;
    const std::weak_ptr<bool> alive = alive_;
    cooldownTimer_ = scheduler_->schedule(cooldown_, [this, alive] {
        if (!alive.lock())
            return;
        inCooldown_ = false;
        if (!disposed_)
            recomputeAvailability();
    });
    recomputeAvailability();
}

// ---- sessions --------------------------------------------------------------------------

void PairingViewModel::startSession(const LanEndpoint& endpoint) {
    restartIdleTimer();
    // Read before connecting, so a failure counted during the attempt is noticed. With 1 before
    // and 2 when the session fails, applySnapshot() sees the rise and starts the cooldown.
    const int failedBefore = mode_->failedAttempts();
    std::shared_ptr<IPairingSession> session;
    LanError error = LanError::Unknown;
    try {
        session = mode_->connect(endpoint);
    } catch (const LanSyncException& e) {
        // Busy: a session is already running, so the click has nothing to do.
        if (e.error() == LanError::Busy)
            return;
        error = e.error();
    } catch (const std::exception&) {
        // A window the service already closed, or an endpoint it refuses: the protocol
        // text is the nearest the user can act on.
        error = LanError::Unknown;
    }
    // No session means there will be no snapshots either, so the failure panel is filled from the
    // endpoint and the caught error right here.
    if (!session) {
        peerAddress_ = endpoint.address;
        failure_ = error;
        noDecision_ = false;
        showPanel(PairingPanel::Failure);
        recomputeAvailability();
        notifyTexts();
        return;
    }
    follow(std::move(session), failedBefore);
}

void PairingViewModel::follow(std::shared_ptr<IPairingSession> session, std::optional<int> failedAtStart) {
    // Everything kept from an earlier session is reset below, so its code, peer or error cannot
    // show up in the panels of this one.
    session_ = std::move(session);
    responder_ = session_->role() == PairingRole::Responder;
    peerAddress_ = session_->remoteAddress();
    remotePlatform_.clear();
    claimedName_.clear();
    code_.reset();
    peer_.reset();
    failure_ = LanError::Unknown;
    noDecision_ = false;
    endedByUser_ = false;
    codeReached_ = false;
    failedAtStart_ = failedAtStart.value_or(mode_->failedAttempts());

    const std::weak_ptr<bool> alive = alive_;
    const std::shared_ptr<UiThreadRelay> relay = relay_;
    // Used for comparison only and not dereferenced. It lets a posted snapshot be dropped when its
    // session is no longer the one followed.
    IPairingSession* followed = session_.get();
    sessionChangedId_ = session_->connectChanged([this, alive, relay, followed](const PairingSnapshot& snapshot) {
        relay->post([this, alive, followed, snapshot] {
            if (alive.lock() && !disposed_ && session_.get() == followed)
                applySnapshot(snapshot);
        });
    });
    recomputeAvailability();
    // The current state is read after subscribing. In the other order, a change between the two
    // steps would be missed.
    applySnapshot(session_->snapshot());
}

void PairingViewModel::applySnapshot(const PairingSnapshot& snapshot) {
    restartIdleTimer();
    stage_ = snapshot.stage;
    remotePlatform_ = snapshot.remotePlatform;
    claimedName_ = snapshot.claimedName;
    attempt_ = snapshot.attempt;
    maxAttempts_ = snapshot.maxAttempts;
    // A snapshot without a code leaves the known one in place. It is cleared when the session
    // ends.
    if (snapshot.code)
        code_ = snapshot.code;

    switch (snapshot.stage) {
    case PairingStage::Connecting:
        showPanel(responder_ ? PairingPanel::Preparing : PairingPanel::Initiator);
        break;
    case PairingStage::WaitingForAccept:
        showPanel(PairingPanel::Initiator);
        break;
    case PairingStage::Request:
        showPanel(PairingPanel::Request);
        break;
    case PairingStage::Code:
        codeReached_ = true;
        showPanel(PairingPanel::Code);
        break;
    case PairingStage::WaitingForPeer:
        // Set here as well because a session picked up while already running may show this stage
        // without Code having been seen.
        codeReached_ = true;
        showPanel(PairingPanel::WaitingForPeer);
        break;
    case PairingStage::Succeeded:
        peer_ = snapshot.peer;
        endSession();
        showPanel(PairingPanel::Success);
        break;
    case PairingStage::Failed: {
        failure_ = snapshot.failure.value_or(LanError::Unknown);
        // Must be worked out while panel_ still names the panel the user was on. A time-out on
        // Request or Code means that no decision was made, and it gets its own text.
        noDecision_ = failure_ == LanError::Timeout &&
                      (panel_ == PairingPanel::Request || panel_ == PairingPanel::Code);
        // A cooldown follows when the code stage was reached or the failure count rose during the
        // session. This holds for a session the user ended as well, so returning to the list does
        // not skip the wait.
        const bool cooldownDue = codeReached_ || mode_->failedAttempts() > failedAtStart_;
        endSession();
        if (cooldownDue)
            startCooldown();
        if (endedByUser_)
            returnToBrowse();
        else
            showPanel(PairingPanel::Failure);
        break;
    }
    }
    notifyTexts();
}

// Stops following without cancelling. A caller that wants the session ended must keep its own
// reference, as dispose() does.
void PairingViewModel::detachSession() {
    if (!session_)
        return;
    session_->disconnectChanged(sessionChangedId_);
    sessionChangedId_ = -1;
    session_.reset();
}

void PairingViewModel::endSession() {
    detachSession();
    // The code belongs to the finished session and must not outlast it. With session_ empty, the
    // recomputation allows pairing again unless a cooldown is running.
    code_.reset();
    recomputeAvailability();
}

void PairingViewModel::returnToBrowse() {
    restartIdleTimer();
    setManualError(QString());
    showPanel(PairingPanel::Browse);
    // A cooldown may still be running, so the list can appear with pairing disabled until the
    // timer ends.
    recomputeAvailability();
    notifyTexts();
}

void PairingViewModel::onModeChanged() {
    if (disposed_)
        return;
    refreshBrowse();
    // The mode's count of failed attempts may have changed along with the device list, and it
    // decides whether going back is allowed.
    recomputeAvailability();
    notifyTexts();
}

void PairingViewModel::onIncomingSession(std::shared_ptr<IPairingSession> session) {
    // The call was posted, so the dialog may have been disposed between the event and this moment.
    if (disposed_ || !session)
        return;
    if (session_) {
        // One pairing at a time: the newcomer is turned away before it is ever shown.
        session->cancel();
        return;
    }
    // This session was not started here, so follow() takes the present failure count as its
    // starting point.
    follow(std::move(session), std::nullopt);
}

} // namespace qb
