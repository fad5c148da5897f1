/*
 * Compares the entries of an incoming package with the local items and the sync state, and carries
 * out the changes chosen from the result. create() filters each entry, lets classify() judge the
 * rest and keeps the outcome as changes and adoptions. apply() returns new settings, updates the
 * caller's state for everything but passwords, and hands the password work back in its result.
 * confirmPasswords() has to follow once the passwords are written, because the state learns of
 * them only there. Both take new versions from the clock inside the state, after it has observed
 * the incoming ones.
 */
#include "core/sync/SyncPlan.h"

#include "core/Exception.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncItems.h"
#include "core/sync/SyncKeys.h"
#include "core/sync/SyncValues.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace qb {

namespace {

// Gives a null string if the value is no table or has no string under "name"; callers test for
// this with isNull().
QString nameIn(const TomlValue& value) {
    if (!value.isTable())
        return QString();
    const TomlValue name = value.table()->value("name");
    return name.isString() ? name.string() : QString();
}

// The pointers lead into the given list, which must outlive the index and stay unchanged. If a key
// occurs twice, the first item wins.
QHash<QString, const SyncItem*> indexByKey(const QList<SyncItem>& items) {
    QHash<QString, const SyncItem*> index;
    index.reserve(items.size());
    for (const SyncItem& item : items) {
        if (!index.contains(item.key))
            index.insert(item.key, &item);
    }
    return index;
}

// The state keeps the higher of its version and an adopted one; a key it lacks becomes
// a tombstone of the adopted version, so the entry is not offered again.
void recordAdoption(SyncState& state, const SyncPackageEntry& adoption, SyncCategory category) {
    if (const SyncStateEntry* existing = state.find(adoption.key)) {
        if (adoption.version.compareTo(existing->version) > 0) {
            // Only the version moves. Fingerprint and deleted flag stay, so the next track() still
            // finds an unedited item unchanged. The entry is copied because find() points into the
            // storage that set() overwrites.
            SyncStateEntry updated = *existing;
            updated.version = adoption.version;
            state.set(adoption.key, std::move(updated));
        }
        return;
    }
    state.set(adoption.key, SyncStateEntry{category, adoption.version, true, QString(), adoption.platforms});
}

} // namespace

// Position in the order of SyncCategories::all(), used as the sort rank of changes; a category not
// listed there goes last.
int SyncPlan::indexOf(SyncCategory category) {
    const qsizetype index = SyncCategories::all().indexOf(category);
    return index < 0 ? std::numeric_limits<int>::max() : int(index);
}

// The kind in the key must fit the category the entry claims. A password key filed under
// Connections fails here, and create() counts it as unknown.
bool SyncPlan::isKnownKind(const QString& key, SyncCategory category) {
    const QString kind = SyncKeys::kindOf(key);
    if (kind == QLatin1String("connection") || kind == QLatin1String("connection-category"))
        return category == SyncCategory::Connections;
    if (kind == QLatin1String("password"))
        return category == SyncCategory::Passwords;
    if (kind == QLatin1String("terminal") || kind == QLatin1String("terminal-category"))
        return category == SyncCategory::Terminals;
    if (kind == QLatin1String("favorite"))
        return category == SyncCategory::Favorites;
    // A setting may come under any of three categories, but settingTarget() must accept the key as
    // well.
    if (kind == QLatin1String("setting"))
        return (category == SyncCategory::ProgramSettings || category == SyncCategory::Language ||
                category == SyncCategory::Theme) &&
               SyncItems::settingTarget(key).accepted;
    if (kind == QLatin1String("font"))
        return category == SyncCategory::Font;
    if (kind == QLatin1String("shortcuts"))
        return category == SyncCategory::Shortcuts;
    return false;
}

bool SyncPlan::sameValue(const SyncPackageEntry& entry, SyncCategory category, const SyncItem& localItem,
                         const std::optional<QByteArray>& secretKey) {
    // A missing value equals nothing. Leaving here also keeps it away from fingerprintOf(), which
    // throws for one.
    if (entry.value.isMissing())
        return false;
    if (category != SyncCategory::Passwords)
        return SyncValues::areEqual(entry.value, localItem.value);
    // Passwords are compared by fingerprints made with the key. Without a key they count as
    // different.
    if (!secretKey || secretKey->isEmpty())
        return false;
    return SyncState::fingerprintOf(entry.value, true, secretKey) ==
           SyncState::fingerprintOf(localItem.value, true, secretKey);
}

// The order of the tests decides: agreement first, then a key without a record, then equal, newer
// and older versions. An unchanged result only means there is nothing to show; create() still
// checks whether the entry is an adoption.
SyncPlan::Classification SyncPlan::classify(const SyncPackageEntry& entry, SyncCategory category,
                                            const SyncStateEntry* stateEntry, const SyncItem* localItem,
                                            const std::optional<QByteArray>& secretKey) {
    // Equal values, or a deletion of something that is not here, need no change whatever the
    // versions say.
    if ((!entry.deleted && localItem && sameValue(entry, category, *localItem, secretKey)) ||
        (entry.deleted && !localItem))
        return {};
    // The result when the incoming side wins; without a local item a live entry is an addition,
    // otherwise an update.
    const auto newer = [&]() -> Classification {
        if (entry.deleted)
            return {true, SyncChangeKind::Deleted};
        return {true, localItem ? SyncChangeKind::Updated : SyncChangeKind::Added};
    };
    if (!stateEntry) {
        // A local item the state never recorded is not deleted by someone else's history.
        if (entry.deleted)
            return {};
        return newer();
    }
    // The state already holds this very version, so the entry is not offered, even if the local
    // value differs.
    if (entry.version == stateEntry->version)
        return {};
    if (entry.version.compareTo(stateEntry->version) > 0)
        return newer();
    // Two computers whose items were never edited after they were first tracked let the
    // incoming value win.
    if (!entry.version.isBaseline() || !stateEntry->version.isBaseline())
        return {true, SyncChangeKind::LocalNewer};
    // Reached only when both versions are baselines and the incoming one is not the greater. If
    // either side had been edited, LocalNewer was returned above.
    return newer();
}

// The checks run in a fixed order and an entry stops at the first that applies: unknown, not
// selected or no key, other platform, then classify(). So no entry is counted twice.
SyncPlan SyncPlan::create(const SyncPackage& package, const SyncState& state, const QList<SyncItem>& items,
                          const QSet<SyncCategory>& selected, const QString& platform,
                          const std::optional<QByteArray>& secretKey) {
    SyncPlan plan;
    const QHash<QString, const SyncItem*> local = indexByKey(items);
    QSet<SyncCategory> skipped;
    const bool haveKey = secretKey && !secretKey->isEmpty();
    for (const SyncPackageEntry& entry : package.entries) {
        SyncCategory category;
        // tryParse() must come first, because it fills the category that isKnownKind() reads.
        if (!SyncCategories::tryParse(entry.categoryName, category) || !isKnownKind(entry.key, category)) {
            ++plan.unknownCount_;
            continue;
        }
        // Without a key, password entries are skipped even if selected, since they could not be
        // compared with the local ones.
        if (!selected.contains(category) || (category == SyncCategory::Passwords && !haveKey)) {
            skipped.insert(category);
            continue;
        }
        // A missing or empty platform list means the entry applies everywhere.
        if (entry.platforms && !entry.platforms->isEmpty() && !entry.platforms->contains(platform)) {
            ++plan.otherPlatformCount_;
            continue;
        }
        const SyncStateEntry* stateEntry = state.find(entry.key);
        const SyncItem* localItem = local.value(entry.key, nullptr);
        const Classification result = classify(entry, category, stateEntry, localItem, secretKey);
        if (result.changed) {
            // Without a local item the change carries a default TomlValue, from which nameIn()
            // later gets no name.
            plan.changes_.append(
                SyncChange{entry, result.kind, category, localItem ? localItem->value : TomlValue()});
        } else if (!stateEntry || entry.version.compareTo(stateEntry->version) > 0) {
            // Reached for a key the state lacks or for a version above the recorded one. An
            // unchanged entry with an equal or older version leaves no trace.
            plan.adoptions_.append(entry);
        }
    }
    // The sort has to be stable: a plain one could mix up the package order within a category.
    std::stable_sort(
        plan.changes_.begin(), plan.changes_.end(),
        [](const SyncChange& a, const SyncChange& b) { return indexOf(a.category) < indexOf(b.category); });
    // QSet has no fixed order, so the list is built by walking all().
    for (const SyncCategory category : SyncCategories::all()) {
        if (skipped.contains(category))
            plan.skippedCategories_.append(category);
    }
    return plan;
}

// Name key to the name of the first saved connection that has it.
static QHash<QString, QString> connectionNames(const Settings& settings) {
    QHash<QString, QString> names;
    names.reserve(settings.connections.size());
    for (const FtpConnectionInfo& connection : settings.connections) {
        // passwordConnectionNameIn() and apply() look this map up by the id part of an entry key,
        // so nameKey() must give the same form as that id.
        const QString key = SyncKeys::nameKey(connection.name);
        if (!names.contains(key))
            names.insert(key, connection.name);
    }
    return names;
}

// Looks for the connection name in three places: the saved connection with the same id, the local
// value, then the incoming value. If none has it the result is empty, and apply() passes over the
// password.
static QString passwordConnectionNameIn(const SyncChange& change, const QHash<QString, QString>& names) {
    const auto found = names.constFind(SyncKeys::idOf(change.key()));
    if (found != names.cend())
        return *found;
    QString name = nameIn(change.localValue);
    if (!name.isNull())
        return name;
    name = nameIn(change.incoming.value);
    if (!name.isNull())
        return name;
    return QString(QLatin1String(""));
}

// Builds the name map for a single lookup. apply() builds it once and calls the inner function for
// each password.
QString SyncPlan::passwordConnectionName(const SyncChange& change, const Settings& settings) {
    return passwordConnectionNameIn(change, connectionNames(settings));
}

SyncApplyResult SyncPlan::apply(const Settings& settings, SyncState& state, const QList<SyncChange>& chosen,
                                const QString& platform, const QString& homeDirectory, qint64 now) const {
    // The clock observes every adopted and chosen version before its first tick, so that the
    // stamps drawn below take them all into account.
    for (const SyncPackageEntry& adoption : adoptions_)
        state.clock.observe(adoption.version);
    for (const SyncChange& change : chosen)
        state.clock.observe(change.incoming.version);
    QHash<QString, SyncVersion> stamps;
    for (const SyncChange& change : chosen) {
        // Choosing a LocalNewer change brings in a value with an older version. It needs a fresh
        // stamp, because its own version would lose to the one recorded here.
        if (change.kind == SyncChangeKind::LocalNewer)
            stamps.insert(change.key(), state.clock.tick(now, state.deviceId));
    }

    QList<const SyncChange*> applied;
    QList<SyncPackageEntry> incoming;
    for (const SyncChange& change : chosen) {
        if (change.category == SyncCategory::Passwords)
            continue;
        applied.append(&change);
        incoming.append(change.incoming);
    }
    SyncApplyResult result;
    result.settings = SyncItems::apply(settings, incoming, platform, homeDirectory);
    // Items are read back from the new settings, so the state records each value as it is now
    // stored, not as it was received. If applying altered a value, the next track() would
    // otherwise take that for a local edit.
    const QList<SyncItem> newItems =
        SyncItems::fromSettings(result.settings, platform, homeDirectory, std::nullopt);
    const QHash<QString, const SyncItem*> itemsByKey = indexByKey(newItems);

    for (const SyncChange* change : applied) {
        // A forced change has a stamp; the others keep the incoming version.
        const SyncVersion version = stamps.value(change->key(), change->incoming.version);
        const SyncItem* item = itemsByKey.value(change->key(), nullptr);
        // A live entry that left no item was not taken over, so the state must not record it as
        // present.
        if (!change->incoming.deleted && !item)
            continue;
        // Presence in the new settings sets the deleted flag, not the incoming entry. If a
        // deletion left the item in place, it is recorded as live with its fingerprint.
        state.set(change->key(),
                  SyncStateEntry{change->category, version, item == nullptr,
                                 item ? SyncValues::fingerprint(item->value) : QString(QLatin1String("")),
                                 item ? item->platforms : change->incoming.platforms});
    }
    for (const SyncPackageEntry& adoption : adoptions_) {
        const std::optional<SyncCategory> category = adoption.category();
        // Password adoptions wait in the result, to be recorded by confirmPasswords().
        if (category && *category != SyncCategory::Passwords)
            recordAdoption(state, adoption, *category);
    }

    // Built from the new settings, so a password finds a connection that was added or renamed in
    // this same call.
    const QHash<QString, QString> names = connectionNames(result.settings);
    for (const SyncChange& change : chosen) {
        if (change.category != SyncCategory::Passwords)
            continue;
        const QString name = passwordConnectionNameIn(change, names);
        if (name.isEmpty())
            continue;
        QString password;
        if (!change.incoming.deleted) {
            const TomlValue value = change.incoming.value.isTable()
                                        ? change.incoming.value.table()->value("password")
                                        : TomlValue();
            // Only a tombstone removes a stored password; a live entry without one is not a removal.
            if (!value.isString() || value.string().isEmpty())
                continue;
            password = value.string();
        } else {
            // An empty password stands for a removal; confirmPasswords() reads it that way and
            // records a tombstone.
            password = QString(QLatin1String(""));
        }
        result.passwords.append(
            SyncPasswordChange{name, password, change.incoming, change.kind == SyncChangeKind::LocalNewer});
    }

    // Compares the old name of each applied connection with the one now saved under its id. If the
    // old name is "A" and "a" is saved there, the pair {"A", "a"} is reported as a rename; if
    // nothing is saved there, "A" is reported as removed.
    for (const SyncChange* change : applied) {
        if (SyncKeys::kindOf(change->key()) != QLatin1String("connection"))
            continue;
        const QString before = nameIn(change->localValue);
        // Without an old name, as for an added connection, there is nothing to remove or rename.
        if (before.isNull())
            continue;
        const auto after = names.constFind(SyncKeys::idOf(change->key()));
        if (after == names.cend())
            result.removedConnectionNames.append(before);
        else if (*after != before)
            result.renamedConnections.append({before, *after});
    }
    for (const SyncPackageEntry& adoption : adoptions_) {
        if (adoption.category() == SyncCategory::Passwords)
            result.passwordAdoptions.append(adoption);
    }
    result.appliedCount = int(chosen.size());
    return result;
}

// Pass only the changes whose keychain write succeeded. One left out keeps its old state entry, so
// it is not recorded as done.
void SyncPlan::confirmPasswords(SyncState& state, const QList<SyncPasswordChange>& written,
                                const QList<SyncPackageEntry>& adoptions, const QByteArray& secretKey,
                                qint64 now) {
    // Checked before the state is touched, so a call without a key changes nothing.
    if (secretKey.isEmpty())
        throw ArgumentNullException(QStringLiteral("secretKey"));
    for (const SyncPasswordChange& change : written) {
        state.clock.observe(change.entry.version);
        // As in apply(), a forced change needs a fresh version to win over the recorded one.
        const SyncVersion version =
            change.forced ? state.clock.tick(now, state.deviceId) : change.entry.version;
        const bool live = !change.password.isEmpty();
        // The fingerprint covers the whole entry value, not the bare password, because sameValue()
        // and track() compare it in that form.
        const QString fingerprint =
            live ? SyncValues::secretFingerprint(change.entry.value, secretKey) : QString(QLatin1String(""));
        state.set(change.entry.key, SyncStateEntry{SyncCategory::Passwords, version, !live, fingerprint,
                                                   change.entry.platforms});
    }
    for (const SyncPackageEntry& adoption : adoptions) {
        state.clock.observe(adoption.version);
        recordAdoption(state, adoption, SyncCategory::Passwords);
    }
}

} // namespace qb
