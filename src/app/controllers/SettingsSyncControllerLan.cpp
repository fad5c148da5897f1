// The local-network operations of SettingsSyncController: pulling the settings of a
// paired computer into the package import, and reading the passwords that paired
// computers may receive.

#include "app/controllers/SettingsSyncController.h"

#include "app/controllers/ISettingsSyncWindow.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/LanTexts.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/SyncTexts.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/sync/SyncCategories.h"
#include "network/lan/ILanService.h"
#include "network/lan/LanExceptions.h"

namespace qb {

namespace {

QString catalogText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

// Answers from the settings the window holds, so a choice still pending in the view model does not
// count until it has been applied. Without a window the answer is false.
bool SettingsSyncController::passwordsSelected() const {
    return window_ && window_->settings().sync.selected().contains(SyncCategory::Passwords);
}

// Only the two statuses that mean no passwords came at all give a text. Every other status,
// Partial included, gives none, so callers can use the result itself as the test for whether there
// is something to explain; peerNotes words the Partial case on its own.
std::optional<QString> SettingsSyncController::passwordsReason(const QString& peerName,
                                                               LanPasswordsStatus passwords) {
    const LocArgs args{{QStringLiteral("device"), peerName}};
    switch (passwords) {
    case LanPasswordsStatus::NotShared:
        return catalogText("sync.lan.passwords_not_shared", args);
    case LanPasswordsStatus::Unavailable:
        return catalogText("sync.lan.passwords_unavailable", args);
    default:
        return std::nullopt;
    }
}

QString SettingsSyncController::nothingSharedText(const QString& peerName, const QSet<SyncCategory>&,
                                                  LanPasswordsStatus passwords) {
    QString text = catalogText("sync.lan.nothing_shared", {{QStringLiteral("name"), peerName}});
    if (const std::optional<QString> reason = passwordsReason(peerName, passwords))
        text += QStringLiteral("\n\n") + *reason;
    return text;
}

// Builds up to three lines: the selected groups missing from the package, then either the reason
// no passwords came or the count of those skipped, with a hint for a macOS sender. With two groups
// selected, one of them Passwords, an empty package and the status NotShared, the first line names
// just the other group and the second explains the passwords. When there is nothing to note the
// result is empty.
QString SettingsSyncController::peerNotes(const QString& peerName, const QSet<SyncCategory>& selected,
                                          const LanFetchResult& result) {
    const bool passwordsExplained = result.passwords == LanPasswordsStatus::NotShared ||
                                    result.passwords == LanPasswordsStatus::Unavailable;
    QStringList missing;
    // Walking the full category list instead of the selected set keeps the titles in a fixed
    // order, since a QSet iterates in no defined order.
    for (const SyncCategory category : SyncCategories::all()) {
        if (!selected.contains(category) || result.package.contains(category))
            continue;
        // The reason added further down already covers the passwords; listing them here too would
        // report the same gap twice.
        if (category == SyncCategory::Passwords && passwordsExplained)
            continue;
        missing.append(SyncTexts::categoryTitle(category));
    }
    QStringList lines;
    if (!missing.isEmpty())
        lines.append(catalogText("sync.lan.groups_not_shared",
                                 {{QStringLiteral("device"), peerName},
                                  {QStringLiteral("groups"), missing.join(QStringLiteral(", "))}}));
    if (const std::optional<QString> reason = passwordsReason(peerName, result.passwords)) {
        lines.append(*reason);
    } else if (result.passwords == LanPasswordsStatus::Partial) {
        lines.append(catalogText("sync.lan.passwords_partial", {{QStringLiteral("device"), peerName},
                                                                {QStringLiteral("count"), result.skipped}}));
        // Only a macOS computer needs its user to let the program read the keychain first.
        if (result.package.platform == QLatin1String("macos"))
            lines.append(
                catalogText("sync.lan.passwords_partial_macos_hint",
                            {{QStringLiteral("button"),
                              LanTexts::quoted(catalogText("settings.sync.lan_refresh_passwords"))}}));
    }
    return lines.join(QLatin1Char('\n'));
}

Task<LanFetchResult> SettingsSyncController::fetchAsync(ILanService* lan, LanPeerInfo peer,
                                                               QSet<SyncCategory> selected, StatusSink status,
                                                               CancellationToken token) {
    // The relay and the flag live as long as the last stage report that could still be
    // posted; a report that reaches the UI thread after the fetch ended finds the flag
    // cleared and changes nothing.
    auto relay = std::make_shared<UiThreadRelay>();
    // A plain bool is enough because both the posted reports and the code after the await touch it
    // on the UI thread. It is shared because a posted report can outlive this coroutine's frame.
    auto active = std::make_shared<bool>(true);
    const QString name = peer.name;
    const StageProgress progress([relay, active, status, name](LanFetchStage stage) {
        relay->post([active, status, name, stage] {
            if (*active && stage == LanFetchStage::Downloading && status)
                status(catalogText("settings.sync.lan_status_downloading", {{QStringLiteral("name"), name}}));
        });
    });
    const QString key = peer.key;
    // The failure is held instead of leaving at once, so that the flag is cleared on both paths
    // before the exception goes on to the caller.
    std::exception_ptr failure;
    LanFetchResult result;
    try {
        auto fetching =
            WorkerTask::run(nullptr, token, [lan, key, selected, progress](const CancellationToken& token) {
                // The token used here is the one the worker hands in, which hides the outer
                // parameter of the same name. Stage reports are raised on the worker and reach the
                // status sink only through the relay.
                return lan->fetch(
                    key, selected, [progress](LanFetchStage stage) { progress.report(stage); }, token);
            });
        result = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    *active = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

Task<void> SettingsSyncController::syncFromPeerAsync(SettingsViewModel& model, ISyncDialogs& dialogs,
                                                            LanPeerInfo peer, StatusSink status,
                                                            CancellationToken token) {
    // Checked ahead of the quiet exits below, so a missing sink is reported even when there is no
    // window or LAN service to pull with.
    if (!status)
        throw ArgumentNullException(QStringLiteral("status"));
    ISettingsSyncWindow* const window = window_;
    if (!window || !window->store() || !window->lanService())
        co_return;
    // Quitting stops the pull as Stop does.
    const OperationScope operation = beginOperation();
    // Either source ends the pull: the caller's token or the one of the registered operation. The
    // code below must test this linked token, because the caller's token alone would miss a quit.
    const CancellationSource stopping = CancellationSource::createLinked({token, operation.token()});
    // A stop while the token is cancelled ends the pull without a word.
    try {
        auto pulling = pullAsync(model, dialogs, std::move(peer), std::move(status), stopping.token());
        co_await std::move(pulling);
    } catch (const OperationCanceled&) {
        // A cancellation that nobody requested through the linked token is not a stop by the user,
        // so it goes on to the caller instead of vanishing.
        if (!stopping.token().isCancellationRequested())
            throw;
    }
}

Task<void> SettingsSyncController::pullAsync(SettingsViewModel& model, ISyncDialogs& dialogs,
                                             LanPeerInfo peer, StatusSink status, CancellationToken token) {
    ISettingsSyncWindow* const window = window_;
    {
        // Pending edits in the view model are applied first, so the selection read further down is
        // the one the user currently sees and not an older saved one.
        Settings changed = window->settings();
        model.apply(changed);
        auto applying = window->applySettingsAsync(changed);
        co_await std::move(applying);
    }
    // Checked again because the window's state can change while the settings are being applied;
    // the pointers are taken only after this await.
    if (!window->store() || !window->lanService())
        co_return;
    SettingsStore* store = window->store();
    ILanService* lan = window->lanService();
    const QString title = catalogText("sync.lan.title", {{QStringLiteral("name"), peer.name}});
    const QSet<SyncCategory> selected = window->settings().sync.selected();
    if (selected.isEmpty()) {
        auto showing =
            showAsync(dialogs, title, catalogText("sync.nothing_selected"), MessageIcon::Information);
        co_await std::move(showing);
        co_return;
    }

    // Catches a stop that came while the settings were being applied, before any connection is
    // attempted.
    token.throwIfCancelled();
    status(catalogText("settings.sync.lan_status_connecting", {{QStringLiteral("name"), peer.name}}));
    // A coroutine cannot await inside a catch handler, so the handlers only record what happened
    // and the message is shown after them.
    std::optional<LanFetchResult> fetched;
    std::optional<LanError> error;
    std::optional<LanAddress> address;
    try {
        // The peer is passed as a copy because its name and address are still needed for the
        // messages below.
        auto fetching = fetchAsync(lan, peer, selected, status, token);
        fetched = co_await std::move(fetching);
    } catch (const OperationCanceled&) {
        // A real stop or a shutdown must leave as a cancellation; turning it into an error here
        // would open a message box while the user is stopping or quitting.
        if (token.isCancellationRequested() || TaskScope::isStopping())
            throw;
        // Cancelled inside the LAN layer without a stop: its own time limit ran out.
        error = LanError::Timeout;
    } catch (const LanSyncException& e) {
        error = e.error();
        address = e.peer();
    } catch (...) {
        error = LanError::Interrupted;
    }
    if (error) {
        // The address carried by the exception wins; the peer's stored one is parsed only when the
        // exception brought none.
        if (!address && peer.address)
            address = LanAddress::parse(*peer.address);
        auto showing =
            showAsync(dialogs, title, LanTexts::pullError(*error, peer.name, address), MessageIcon::Warning);
        co_await std::move(showing);
        co_return;
    }
    // A stop can arrive just as the fetch completes, in which case the result is dropped before
    // any dialog opens.
    token.throwIfCancelled();
    LanFetchResult result = std::move(*fetched);
    // Only selected groups count, so a package holding nothing but unselected groups is treated as
    // nothing shared and never reaches the preview.
    bool anyShared = false;
    for (const SyncCategory category : selected)
        anyShared = anyShared || result.package.contains(category);
    if (!anyShared) {
        auto showing = showAsync(dialogs, title, nothingSharedText(peer.name, selected, result.passwords),
                                 MessageIcon::Information);
        co_await std::move(showing);
        co_return;
    }
    // The import reads the keychain next, and macOS may ask first.
    if (keychainMayPrompt && selected.contains(SyncCategory::Passwords) &&
        result.package.contains(SyncCategory::Passwords))
        status(catalogText("settings.sync.lan_status_keychain"));
    // The notes read the package's groups and platform, so they must be built before the package
    // is moved into the import.
    const QString notes = peerNotes(peer.name, selected, result);
    auto importing = importPackageAsync(model, dialogs, store, std::move(result.package), selected,
                                        SyncSource{SyncSourceKind::Peer, peer.name}, title, notes, token);
    co_await std::move(importing);
}

// Unlike a pull, this flow takes no cancellation token and accepts an empty status sink. It needs
// the store but not the LAN service, since it only reads the keychain through readKeychainAsync
// and reports the outcome.
Task<void> SettingsSyncController::refreshSharedPasswordsAsync(ISyncDialogs& dialogs, StatusSink status) {
    ISettingsSyncWindow* const window = window_;
    if (!window || !window->store())
        co_return;
    const OperationScope operation = beginOperation();
    SettingsStore* store = window->store();
    const QString title = catalogText("settings.sync.lan_refresh_passwords");
    // Decided once, so the status call after the read is made exactly when the one before it was.
    const bool reported = keychainMayPrompt && status;
    if (reported)
        status(catalogText("settings.sync.lan_status_keychain"));
    Keychain keychain;
    // Held so that the second status call also runs after a failed read, before the exception
    // continues.
    std::exception_ptr failure;
    try {
        // Reading the passwords brings the sealed password cache up to date, from which
        // the LAN service serves them without asking.
        auto reading = readKeychainAsync(store);
        keychain = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (reported)
        status(QString(QLatin1String("")));
    if (failure)
        std::rethrow_exception(failure);
    // A failed read is kept apart from a read that found no passwords: the first ends with a
    // warning, the second goes on and reports a count of zero.
    if (keychain.failed) {
        auto showing =
            showAsync(dialogs, title, catalogText("sync.passwords_unavailable"), MessageIcon::Warning);
        co_await std::move(showing);
        co_return;
    }
    // Unreadable entries are counted separately. With five passwords read and two unreadable, the
    // message gives 5 and a second paragraph gives 2.
    const int released = keychain.passwords ? int(keychain.passwords->size()) : 0;
    QString text = catalogText("sync.lan.passwords_ready", {{QStringLiteral("count"), released}});
    if (!keychain.unreadable.isEmpty())
        text += QStringLiteral("\n\n") +
                catalogText("sync.passwords_skipped",
                            {{QStringLiteral("count"), int(keychain.unreadable.size())}});
    auto showing = showAsync(dialogs, title, text, MessageIcon::Information);
    co_await std::move(showing);
}

} // namespace qb
