#pragma once

#include "app/viewmodels/UiThreadRelay.h"
#include "core/scheduling/IDelayScheduler.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanError.h"
#include "network/lan/LanPeerInfo.h"
#include "network/lan/PairingSnapshot.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include "app/viewmodels/Task.h"

#include <chrono>
#include <memory>
#include <optional>

namespace qb {

class Command;
class ILanPairingMode;
class PairingViewModel;

// The platform switches of the pairing dialog.
struct PairingOptions {
    // Turns on the local-network permission warning and the keychain hint.
    bool isMacOS = false;
    bool showsFirewallHint = false;

    // The switches of the platform the program was built for.
    static PairingOptions current();

    bool operator==(const PairingOptions&) const = default;
};

enum class PairingPanel {
    Browse = 0,
    Initiator = 1,
    Request = 2,
    Preparing = 3,
    Code = 4,
    WaitingForPeer = 5,
    Success = 6,
    Failure = 7,
};

// One computer of the dialog's device list. Kept across refreshes while the same
// computer (address and port) keeps announcing, so a focused row stays focused.
class PairingDeviceViewModel final : public QObject {
    Q_OBJECT

public:
    PairingDeviceViewModel(PairingViewModel* owner, LanDiscoveredDevice device);

    const LanDiscoveredDevice& device() const { return device_; }
    // An equal record changes nothing and notifies nothing.
    void setDevice(const LanDiscoveredDevice& device);

    QString name() const { return device_.name; }
    QString detailsText() const;
    bool alreadyPaired() const { return device_.alreadyPaired; }
    QString pairName() const;
    bool canPair() const;
    Command* pairCommand();

    // Re-reads the texts and whether the owner takes a new pairing.
    void refresh();

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    PairingViewModel* owner_;
    LanDiscoveredDevice device_;
    Command* pairCommand_ = nullptr;
};

// The pairing dialog: the browse panel over the service's open pairing window (this
// computer's addresses, the network warnings, the computers announcing, a typed address)
// and the panels of the one session it follows. Lives on the UI thread; the window's and
// the session's events may come from any thread and are brought over by the relay.
class PairingViewModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds decisionDelay{1500};
    static constexpr std::chrono::milliseconds idleLimit{10 * 60 * 1000};

    // A null mode or scheduler is an argument error naming "mode" or "scheduler"; no
    // cooldown means the LAN timeouts' default. Make it on the UI thread.
    PairingViewModel(std::shared_ptr<ILanPairingMode> mode, IDelayScheduler* scheduler,
                     std::optional<PairingOptions> options = std::nullopt,
                     std::optional<std::chrono::milliseconds> cooldown = std::nullopt, QObject* parent = nullptr);
    ~PairingViewModel() override;

    // The address alone when the port is 0 or the first service port, else "address:port".
    static QString endpointText(const std::optional<LanAddress>& address, int port);

    PairingPanel panel() const { return panel_; }
    bool isBrowse() const { return panel_ == PairingPanel::Browse; }
    bool isSession() const { return panel_ != PairingPanel::Browse; }
    bool isInitiator() const { return panel_ == PairingPanel::Initiator; }
    bool isRequest() const { return panel_ == PairingPanel::Request; }
    bool isPreparing() const { return panel_ == PairingPanel::Preparing; }
    bool isCode() const { return panel_ == PairingPanel::Code; }
    bool isWaitingForPeer() const { return panel_ == PairingPanel::WaitingForPeer; }
    bool isSuccess() const { return panel_ == PairingPanel::Success; }
    bool isFailure() const { return panel_ == PairingPanel::Failure; }
    bool showsCancel() const;
    // A session is being followed: Escape in the window cancels it instead of closing.
    bool hasSession() const { return session_ != nullptr; }

    bool buttonsEnabled() const { return buttonsEnabled_; }
    bool canPair() const { return canPair_; }
    bool canGoBack() const { return canGoBack_; }

    const QString& manualAddress() const { return manualAddress_; }
    void setManualAddress(const QString& text);
    const QString& manualError() const { return manualError_; }
    bool hasManualError() const { return !manualError_.isEmpty(); }

    const QList<PairingDeviceViewModel*>& devices() const { return devices_; }
    bool isSearching() const { return devices_.isEmpty(); }

    QString localNameText() const;
    const QStringList& addresses() const { return addresses_; }
    QString addressText() const;
    bool hasAddresses() const { return !addresses_.isEmpty(); }
    bool showsNoNetwork() const;
    bool showsLocalNetworkWarning() const;
    QString localNetworkWarningText() const;
    bool showsNoBroadcast() const;
    bool showsFirewallHint() const { return options_.showsFirewallHint; }
    bool showsKeychainHint() const { return options_.isMacOS; }

    QString stageText() const;
    QString codePromptText() const;
    QString codeText() const { return code_.value_or(QString()); }
    QString codeAutomationName() const;
    QString attemptText() const;
    QString buttonsReadyText() const;
    QString successHintText() const;

    Command* refreshCommand();
    Command* connectManualCommand();
    Command* acceptCommand();
    Command* declineCommand();
    Command* confirmMatchCommand();
    Command* rejectMismatchCommand();
    Command* cancelCommand();
    Command* backCommand();
    Command* pairAnotherCommand();
    Command* closeCommand();

    // A null row is an argument error naming "device"; nothing happens without canPair.
    void pairWith(PairingDeviceViewModel* device);
    void connectManual();
    void accept();
    void decline();
    void confirmMatch();
    void rejectMismatch();
    void cancel();
    void back();
    void pairAnother();
    void close();
    void refresh();

    // The catalog's language changed.
    void retranslate();
    // Lets go of the window's and the session's events, cancels a followed session and
    // the timers, then closes the service's pairing window. Once; later calls return at once.
    Task<void> disposeAsync();
    // The same as plain code, for a clean-up that must run whatever happens to its
    // window: the service's pairing window closes off the UI thread, and the future
    // finishes once it has (at once for a later call).
    QFuture<void> dispose();
    bool isDisposed() const { return disposed_; }

Q_SIGNALS:
    void propertyChanged(const QString& name);
    void closeRequested();

private:
    void refreshBrowse();
    void recomputeAvailability();
    void notifyTexts();
    void setPanel(PairingPanel panel);
    void showPanel(PairingPanel panel);
    void setButtonsEnabled(bool value);
    void setCanPair(bool value);
    void setCanGoBack(bool value);
    void setManualError(const QString& text);
    void restartIdleTimer();
    void onIdle();
    void startCooldown();
    void startSession(const LanEndpoint& endpoint);
    void follow(std::shared_ptr<IPairingSession> session, std::optional<int> failedAtStart);
    void applySnapshot(const PairingSnapshot& snapshot);
    void endSession();
    void returnToBrowse();
    void onModeChanged();
    void onIncomingSession(std::shared_ptr<IPairingSession> session);
    QString failureText() const;
    QString addressOrQuestion() const;
    void detachSession();
    Command* makeCommand(Command*& slot, std::function<void()> action, std::function<bool()> canExecute = {});

    std::shared_ptr<ILanPairingMode> mode_;
    IDelayScheduler* scheduler_;
    std::shared_ptr<UiThreadRelay> relay_;
    PairingOptions options_;
    std::chrono::milliseconds cooldown_;
    // Shared with the handlers given to the window and the session, which may still run
    // on their threads after this object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int modeChangedId_ = -1;
    int incomingId_ = -1;

    std::shared_ptr<IPairingSession> session_;
    int sessionChangedId_ = -1;
    bool responder_ = false;
    std::optional<LanAddress> peerAddress_;
    PairingStage stage_ = PairingStage::Connecting;
    QString claimedName_;
    QString remotePlatform_;
    std::optional<QString> code_;
    std::optional<LanPeerInfo> peer_;
    int attempt_ = 1;
    int maxAttempts_ = PairingSnapshot::maxAttemptsPerWindow;
    LanError failure_ = LanError::Unknown;
    int failedAtStart_ = 0;
    QStringList addresses_;
    LanPairingWarnings warnings_ = LanPairingWarnings::None;
    bool noDecision_ = false;
    bool endedByUser_ = false;
    bool codeReached_ = false;
    bool inCooldown_ = false;
    bool buttonsReady_ = false;
    bool disposed_ = false;
    DelayHandle decisionTimer_;
    DelayHandle cooldownTimer_;
    DelayHandle idleTimer_;

    PairingPanel panel_ = PairingPanel::Browse;
    bool buttonsEnabled_ = false;
    bool canPair_ = false;
    bool canGoBack_ = false;
    QString manualAddress_;
    QString manualError_;
    QList<PairingDeviceViewModel*> devices_;

    Command* refreshCommand_ = nullptr;
    Command* connectManualCommand_ = nullptr;
    Command* acceptCommand_ = nullptr;
    Command* declineCommand_ = nullptr;
    Command* confirmMatchCommand_ = nullptr;
    Command* rejectMismatchCommand_ = nullptr;
    Command* cancelCommand_ = nullptr;
    Command* backCommand_ = nullptr;
    Command* pairAnotherCommand_ = nullptr;
    Command* closeCommand_ = nullptr;
};

} // namespace qb
