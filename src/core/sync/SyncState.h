#pragma once

#include "core/configuration/TomlValue.h"
#include "core/sync/SyncClock.h"
#include "core/sync/SyncItem.h"
#include "core/sync/SyncStateEntry.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <optional>
#include <vector>

namespace qb {

// One computer's sync history, kept in "sync-state.toml" of the configuration folder:
// its device id, its clock, the categories seen so far and, per sync key, the version
// and fingerprint last recorded. track() turns changes of the current settings into new
// versions and tombstones, which exported packages carry and the plan compares. Loaded,
// changed and saved within one hold of the settings write lock; never shared.
class SyncState {
public:
    static QString fileName() { return QStringLiteral("sync-state.toml"); }

    QString deviceId;
    SyncClock clock;
    QSet<SyncCategory> tracked;

    static SyncState createNew();
    // A missing, unreadable, damaged, foreign or newer file gives a new state.
    static SyncState load(const QString& configDirectory);
    void save(const QString& configDirectory) const;
    QString toToml() const;
    // None for a missing device id or a format other than 1; TOML errors propagate.
    static std::optional<SyncState> parse(const QString& text);

    // The keys whose entry changed, in the order of change. Stamps versions for changed
    // and new items (baselines for a category seen the first time) and tombstones for
    // vanished keys of observed categories, except those in unread.
    QStringList track(const QList<SyncItem>& items, const QSet<SyncCategory>& observed, qint64 now,
                      const std::optional<QByteArray>& secretKey,
                      const std::optional<QSet<QString>>& unread = std::nullopt);

    static QString fingerprintOf(const SyncItem& item, const std::optional<QByteArray>& secretKey);
    static QString fingerprintOf(const TomlValue& value, bool secret,
                                 const std::optional<QByteArray>& secretKey);

    // Entries in the order their keys were first inserted.
    const SyncStateEntry* find(const QString& key) const;
    void set(const QString& key, SyncStateEntry entry);
    const std::vector<std::pair<QString, SyncStateEntry>>& entries() const { return entries_; }
    qsizetype size() const { return qsizetype(entries_.size()); }

    // "<device id>: <live> wpisów, <tombstones> usuniętych".
    QString toString() const;

private:
    std::vector<std::pair<QString, SyncStateEntry>> entries_;
    QHash<QString, qsizetype> index_;
};

} // namespace qb
