/*
 * Remembers a version, a fingerprint and a deleted flag for each synced key, and finds local edits
 * by comparing the current items with that record. track() gives new, changed and vanished items
 * their versions; save() and load() keep the state in a file through toToml() and parse(). Entries
 * lie in a list, and an index maps each key to its position. Entries are added and replaced
 * through set() and are not removed, so a deletion stays as a tombstone and positions stay valid.
 */
#include "core/sync/SyncState.h"

#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValues.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncFiles.h"
#include "core/sync/SyncPackage.h"
#include "core/sync/SyncValues.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>

namespace qb {

namespace {

qint64 longOr(const TomlValue& value, qint64 fallback) {
    qint64 number = 0;
    return TomlValues::tryToLong(value, number) ? number : fallback;
}

} // namespace

SyncState SyncState::createNew() {
    SyncState state;
    // Id128 writes the UUID as 32 hex digits without braces or hyphens. Each new history gets its
    // own id, which also goes into the versions it stamps.
    state.deviceId = QUuid::createUuid().toString(QUuid::Id128);
    return state;
}

// The pointer leads into entries_. Adding a key may move that storage, so use the result or copy
// it before the next set().
const SyncStateEntry* SyncState::find(const QString& key) const {
    const auto it = index_.constFind(key);
    return it == index_.cend() ? nullptr : &entries_[size_t(*it)].second;
}

void SyncState::set(const QString& key, SyncStateEntry entry) {
    const auto it = index_.constFind(key);
    if (it != index_.cend()) {
        // Replaced in place, so the positions held by the index stay right.
        entries_[size_t(*it)].second = std::move(entry);
        return;
    }
    // The position is taken before the append: with three entries stored, the new one gets index
    // 3. Swapping the two lines would make it point past the end.
    index_.insert(key, qsizetype(entries_.size()));
    entries_.emplace_back(key, std::move(entry));
}

QString SyncState::fingerprintOf(const TomlValue& value, bool secret,
                                 const std::optional<QByteArray>& secretKey) {
    if (value.isMissing())
        throw ArgumentNullException(QStringLiteral("value"));
    if (!secret)
        return SyncValues::fingerprint(value);
    // Throws instead of falling back to the plain fingerprint, which would put a value derived
    // from the password without the key into the state file.
    if (!secretKey || secretKey->isEmpty())
        throw InvalidOperationException(QStringLiteral("Odcisk hasła wymaga klucza z pęku kluczy."));
    return SyncValues::secretFingerprint(value, *secretKey);
}

QString SyncState::fingerprintOf(const SyncItem& item, const std::optional<QByteArray>& secretKey) {
    return fingerprintOf(item.value, item.category == SyncCategory::Passwords, secretKey);
}

// Returns the keys that got a new version from the clock. The first pass handles new and edited
// items, the second turns recorded keys that are gone into tombstones. Categories outside observed
// are left alone, so one that was not read is not taken for emptied.
QStringList SyncState::track(const QList<SyncItem>& items, const QSet<SyncCategory>& observed, qint64 now,
                             const std::optional<QByteArray>& secretKey,
                             const std::optional<QSet<QString>>& unread) {
    QStringList changed;
    QSet<QString> seen;
    seen.reserve(items.size());
    for (const SyncItem& item : items) {
        // If a key is repeated, the first item counts and the later ones are ignored.
        if (!observed.contains(item.category) || seen.contains(item.key))
            continue;
        seen.insert(item.key);
        const QString fingerprint = fingerprintOf(item, secretKey);
        if (const SyncStateEntry* existing = find(item.key)) {
            // A live entry with the same fingerprint was not edited and keeps its version. An item
            // that returns after its tombstone gets a new version even if its value is the old
            // one.
            if (!existing->deleted && existing->fingerprint == fingerprint)
                continue;
            set(item.key,
                SyncStateEntry{item.category, clock.tick(now, deviceId), false, fingerprint, item.platforms});
            changed.append(item.key);
            continue;
        }
        // In a category tracked for the first time, items get the baseline {0, 0, deviceId} and
        // are not reported, since it is unknown when they were edited. An item that appears later
        // in a tracked category gets a clock version and is reported.
        const bool known = tracked.contains(item.category);
        const SyncVersion version = known ? clock.tick(now, deviceId) : SyncVersion{0, 0, deviceId};
        set(item.key, SyncStateEntry{item.category, version, false, fingerprint, item.platforms});
        if (!version.isBaseline())
            changed.append(item.key);
    }
    // The loop below only replaces entries under existing keys, so the count taken here holds to
    // the end.
    const qsizetype count = size();
    for (qsizetype i = 0; i < count; ++i) {
        const auto& [key, entry] = entries_[size_t(i)];
        // Tombstones are not stamped again, and a key listed in unread is not taken for deleted
        // although no item has it.
        if (entry.deleted || !observed.contains(entry.category) || seen.contains(key) ||
            (unread && unread->contains(key)))
            continue;
        // Copied because key refers into the storage that set() is about to work on.
        const QString name = key;
        SyncStateEntry tombstone{entry.category, clock.tick(now, deviceId), true, QString(), entry.platforms};
        set(name, std::move(tombstone));
        changed.append(name);
    }
    // Done last: the first pass must still see which categories are new, or their items would get
    // clock versions instead of baselines.
    tracked.unite(observed);
    return changed;
}

// Categories follow the order of all() and entries are sorted by key, so the text does not depend
// on the order in which entries were added.
QString SyncState::toToml() const {
    const TomlTablePtr document = TomlTable::create();
    document->set("format", qint64(1));
    document->set("device_id", deviceId);
    document->set("clock_time", clock.time);
    document->set("clock_counter", clock.counter);
    QStringList trackedNames;
    for (const SyncCategory category : SyncCategories::all()) {
        if (tracked.contains(category))
            trackedNames.append(SyncCategories::name(category));
    }
    document->set("tracked", TomlValue(SyncPackage::arrayOf(trackedNames)));
    if (!entries_.empty()) {
        // Pointers are sorted, not the entries themselves, because index_ relies on their
        // positions.
        std::vector<const std::pair<QString, SyncStateEntry>*> sorted;
        sorted.reserve(entries_.size());
        for (const auto& pair : entries_)
            sorted.push_back(&pair);
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        const TomlArrayPtr tables = TomlArray::create();
        for (const auto* pair : sorted) {
            const SyncStateEntry& entry = pair->second;
            const TomlTablePtr table = TomlTable::create();
            table->set("key", pair->first);
            table->set("category", SyncCategories::name(entry.category));
            table->set("time", entry.version.time);
            table->set("counter", entry.version.counter);
            table->set("device", entry.version.device.value_or(QString(QLatin1String(""))));
            table->set("deleted", entry.deleted);
            table->set("fingerprint",
                       entry.fingerprint.isNull() ? QString(QLatin1String("")) : entry.fingerprint);
            // An empty list is left out; SyncPlan::create() treats empty and missing alike.
            if (entry.platforms && !entry.platforms->isEmpty())
                table->set("platforms", TomlValue(SyncPackage::arrayOf(*entry.platforms)));
            tables->append(TomlValue(table));
        }
        document->set("entries", TomlValue(tables));
    }
    return Settings::serialize(document);
}

// Gives nothing for a document without a device id or with a format other than 1, and load() then
// starts afresh. A single bad entry is only skipped, so the others survive.
std::optional<SyncState> SyncState::parse(const QString& text) {
    const TomlTablePtr document = Settings::parseDocument(text);
    const TomlValue device = document->value("device_id");
    if (!device.isString() || device.string().isEmpty())
        return std::nullopt;
    qint64 format = 0;
    if (!TomlValues::tryToLong(document->value("format"), format) || format != 1)
        return std::nullopt;
    SyncState state;
    state.deviceId = device.string();
    // Missing clock numbers become 0 here; the entries read below still move the clock.
    state.clock =
        SyncClock::at(longOr(document->value("clock_time"), 0), longOr(document->value("clock_counter"), 0));
    const TomlValue trackedValue = document->value("tracked");
    if (trackedValue.isArray()) {
        for (const TomlValue& element : trackedValue.array()->values()) {
            SyncCategory category;
            if (element.isString() && SyncCategories::tryParse(element.string(), category))
                state.tracked.insert(category);
        }
    }
    for (const TomlTablePtr& table : TomlValues::tablesOf(document->value("entries"))) {
        const TomlValue key = table->value("key");
        const TomlValue categoryName = table->value("category");
        SyncCategory category;
        qint64 time = 0;
        qint64 counter = 0;
        if (!key.isString() || key.string().isEmpty() || !categoryName.isString() ||
            !SyncCategories::tryParse(categoryName.string(), category) ||
            !TomlValues::tryToLong(table->value("time"), time) ||
            !TomlValues::tryToLong(table->value("counter"), counter))
            continue;
        const TomlValue deviceValue = table->value("device");
        const TomlValue deleted = table->value("deleted");
        const TomlValue fingerprint = table->value("fingerprint");
        SyncStateEntry entry{
            category, SyncVersion{time, counter, deviceValue.isString() ? deviceValue.string() : QString()},
            deleted.isBool() && deleted.boolean(), fingerprint.isString() ? fingerprint.string() : QString(),
            SyncPackage::platformsOf(table->value("platforms"))};
        // Keeps the clock from lagging behind its own entries: with clock_time 0 and an entry at
        // time 50, it has still observed 50.
        state.clock.observe(entry.version);
        // If a key is listed twice, the later entry replaces the earlier one.
        state.set(key.string(), std::move(entry));
    }
    return state;
}

// A file that is missing, unreadable or damaged leads to createNew(), and so to a new device id.
// An empty folder name throws instead.
SyncState SyncState::load(const QString& configDirectory) {
    if (configDirectory.isEmpty())
        throw ArgumentException(QStringLiteral("configDirectory"),
                                QStringLiteral("The folder must not be empty."));
    QFile file(QDir(configDirectory).filePath(fileName()));
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // readAll() cannot report a failure itself, so the error is checked before a partial text
        // could be parsed.
        if (file.error() == QFileDevice::NoError) {
            try {
                if (std::optional<SyncState> state = parse(QString::fromUtf8(bytes)))
                    return std::move(*state);
            } catch (const FormatException&) {
                // A damaged state file means a fresh history; it is replaced at the next save.
            }
        }
    }
    return createNew();
}

void SyncState::save(const QString& configDirectory) const {
    if (configDirectory.isEmpty())
        throw ArgumentException(QStringLiteral("configDirectory"),
                                QStringLiteral("The folder must not be empty."));
    // mkpath() also creates missing parent folders and succeeds if the folder already exists.
    if (!QDir().mkpath(configDirectory))
        throw InvalidOperationException(QStringLiteral("Nie można utworzyć folderu ") + configDirectory);
    SyncFiles::writeAtomically(QDir(configDirectory).filePath(fileName()), toToml().toUtf8(), false);
}

QString SyncState::toString() const {
    // Only live entries are counted; the deleted ones are the rest, so 5 entries with 3 live give
    // 3 and 2.
    qsizetype live = 0;
    for (const auto& pair : entries_) {
        if (!pair.second.deleted)
            ++live;
    }
    return deviceId + QStringLiteral(": ") + QString::number(live) + QStringLiteral(" wpisów, ") +
           QString::number(qsizetype(entries_.size()) - live) + QStringLiteral(" usuniętych");
}

} // namespace qb
