#pragma once

#include "network/lan/LanPeerInfo.h"

#include <QObject>
#include <QString>

namespace qb {

class Command;
class LanSyncSectionViewModel;

// One paired computer in the LAN section of the sync tab: its name, system, dates, the
// switch that shares server passwords with it and its Synchronize Now and Unpair
// commands, which the section runs. A flip of the switch is pending until the section's
// change has finished, so refreshes in between leave the switch as the user set it.
class LanPeerRowViewModel final : public QObject {
    Q_OBJECT

public:
    // A null owner is an argument error naming "owner".
    LanPeerRowViewModel(LanSyncSectionViewModel* owner, LanPeerInfo peer);

    const LanPeerInfo& peer() const { return peer_; }
    // The section's refresh hands over the service's newer record.
    void setPeer(LanPeerInfo peer) { peer_ = std::move(peer); }

    bool sharePasswords() const { return sharePasswords_; }
    // The user's flip: starts the section's change unless the value is the same.
    void setSharePasswords(bool value);
    // The stored flag taken by a refresh; starts nothing and notifies nothing.
    void takeSharePasswords(bool value) { sharePasswords_ = value; }
    // Puts the switch back after a change that was not made.
    void restoreSharePasswords(bool value);
    bool isShareChangePending() const { return shareChangePending_; }
    void clearShareChangePending() { shareChangePending_ = false; }

    QString name() const { return peer_.name; }
    QString systemText() const;
    QString lastSyncText() const;
    bool hasLastServed() const { return peer_.lastServed.has_value(); }
    QString lastServedText() const;
    // Without the passwords category the switch can only be turned off.
    bool canSharePasswords() const;
    bool showsSharePasswordsHint() const;
    QString syncNowName() const;
    QString unpairName() const;
    QString sharePasswordsName() const;

    bool canSync() const;
    bool canUnpair() const;
    Command* syncNowCommand();
    Command* unpairCommand();

    // Announces every text and state again and re-evaluates the two commands.
    void refresh();

Q_SIGNALS:
    void propertyChanged(const QString& name);

private:
    LanSyncSectionViewModel* owner_;
    LanPeerInfo peer_;
    bool sharePasswords_ = false;
    bool shareChangePending_ = false;
    Command* syncNowCommand_ = nullptr;
    Command* unpairCommand_ = nullptr;
};

} // namespace qb
