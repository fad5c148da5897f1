/*
 * Presents one paired computer to the sync tab: texts built from the peer record, the password
 * switch, and two commands. The row makes no service call itself; the switch and the commands go
 * to the owning section, which also decides whether changes are allowed at the moment. A section
 * refresh writes a new record into the row without any signal and then calls refresh(), which
 * announces the properties and re-evaluates the commands.
 */
#include "app/viewmodels/LanPeerRowViewModel.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/LanTexts.h"
#include "app/viewmodels/SyncTexts.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QPointer>

namespace qb {

namespace {

QString catalogText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

LanPeerRowViewModel::LanPeerRowViewModel(LanSyncSectionViewModel* owner, LanPeerInfo peer)
    : QObject(owner), owner_(owner), peer_(std::move(peer)) {
    // The check can come after the initializers because they only store the pointer and a null
    // QObject parent is valid.
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    sharePasswords_ = peer_.sharePasswords;
}

// An equal value returns early, so a control that writes the current value back starts no second
// change.
void LanPeerRowViewModel::setSharePasswords(bool value) {
    if (sharePasswords_ == value)
        return;
    sharePasswords_ = value;
    Q_EMIT propertyChanged(QStringLiteral("SharePasswords"));
    // Set before the change starts: the change clears the flag when it ends, and a section refresh
    // in between reads it.
    shareChangePending_ = true;
    owner_->startDetached(owner_->changeSharePasswordsAsync(this, value));
}

// Writes the field directly, because going through setSharePasswords would start another change.
// CanSharePasswords is announced too since it depends on the switch: with passwords not selected,
// putting it back to on makes it changeable again.
void LanPeerRowViewModel::restoreSharePasswords(bool value) {
    sharePasswords_ = value;
    Q_EMIT propertyChanged(QStringLiteral("SharePasswords"));
    Q_EMIT propertyChanged(QStringLiteral("CanSharePasswords"));
}

QString LanPeerRowViewModel::systemText() const {
    return catalogText("settings.sync.lan_peer_system",
                       {{QStringLiteral("system"), LanTexts::systemName(peer_.platform)},
                        {QStringLiteral("date"), SyncTexts::localTime(peer_.pairedAt)}});
}

QString LanPeerRowViewModel::lastSyncText() const {
    if (!peer_.lastSync)
        return catalogText("settings.sync.lan_never_synced");
    return catalogText("settings.sync.lan_last_sync",
                       {{QStringLiteral("date"), SyncTexts::localTime(*peer_.lastSync)}});
}

QString LanPeerRowViewModel::lastServedText() const {
    if (!peer_.lastServed)
        return QString(QLatin1String(""));
    return catalogText("settings.sync.lan_last_served",
                       {{QStringLiteral("date"), SyncTexts::localTime(*peer_.lastServed)}});
}

// With passwords not selected, a switch that is on stays enabled so it can be turned off; once it
// is off, this returns false.
bool LanPeerRowViewModel::canSharePasswords() const {
    if (!owner_->canChange())
        return false;
    return owner_->passwordsSelected() || sharePasswords_;
}

bool LanPeerRowViewModel::showsSharePasswordsHint() const {
    return !owner_->passwordsSelected();
}

QString LanPeerRowViewModel::syncNowName() const {
    return catalogText("settings.sync.lan_sync_now_named", {{QStringLiteral("name"), peer_.name}});
}

QString LanPeerRowViewModel::unpairName() const {
    return catalogText("settings.sync.lan_unpair_named", {{QStringLiteral("name"), peer_.name}});
}

QString LanPeerRowViewModel::sharePasswordsName() const {
    return catalogText("settings.sync.lan_share_passwords_named", {{QStringLiteral("name"), peer_.name}});
}

bool LanPeerRowViewModel::canSync() const {
    return owner_->canChange();
}

bool LanPeerRowViewModel::canUnpair() const {
    return owner_->canChange();
}

// Built on first request and kept, so later calls return the same command; the row is passed as
// its parent.
Command* LanPeerRowViewModel::syncNowCommand() {
    if (!syncNowCommand_) {
        // The command is the row's own, so the row lives whenever it runs.
        syncNowCommand_ =
            owner_->makeCommand([this, owner = owner_]() -> Task<void> { return owner->syncNowAsync(this); },
                                [this] { return canSync(); }, this);
    }
    return syncNowCommand_;
}

Command* LanPeerRowViewModel::unpairCommand() {
    if (!unpairCommand_) {
        // The command is the row's own, so the row lives whenever it runs.
        unpairCommand_ =
            owner_->makeCommand([this, owner = owner_]() -> Task<void> { return owner->unpairAsync(this); },
                                [this] { return canUnpair(); }, this);
    }
    return unpairCommand_;
}

void LanPeerRowViewModel::refresh() {
    for (const char* name :
         {"Name", "SystemText", "LastSyncText", "LastServedText", "HasLastServed", "SharePasswords",
          "CanSharePasswords", "ShowsSharePasswordsHint", "SyncNowName", "UnpairName", "SharePasswordsName"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
    // A command that was never requested is still null and has nothing to re-evaluate.
    if (syncNowCommand_)
        syncNowCommand_->raiseCanExecuteChanged();
    if (unpairCommand_)
        unpairCommand_->raiseCanExecuteChanged();
}

} // namespace qb
