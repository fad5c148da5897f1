/*
 * Builds sync packages from current items and recorded state, and converts them to and from TOML.
 * create takes values from the items but versions and deletions from the state, so the state has
 * to be brought up to date first. toToml and parse mirror each other field by field: a field added
 * to one needs the other. Parsing is strict about the document and its format number but lenient
 * about single entries and descriptive fields.
 */
#include "core/sync/SyncPackage.h"

#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValues.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncFileException.h"
#include "core/sync/SyncState.h"
#include "core/sync/SyncTomlReader.h"
#include "core/sync/SyncValues.h"

#include <QTimeZone>

#include <algorithm>

namespace qb {

namespace {

QString textOf(const TomlTablePtr& table, const char* key) {
    const TomlValue value = table->value(QString::fromLatin1(key));
    return value.isString() ? value.string() : QString(QLatin1String(""));
}

// Never fails: missing or unreadable text gives minimumTime(). A time of 10:00:00+02:00 comes back
// as 08:00:00 UTC.
QDateTime parseInstant(const TomlValue& value) {
    if (!value.isString())
        return SyncPackage::minimumTime();
    QDateTime parsed = QDateTime::fromString(value.string().trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return SyncPackage::minimumTime();
    // Qt reads a time without an offset as local time; the package means UTC.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed = QDateTime(parsed.date(), parsed.time(), Qt::UTC);
    return parsed.toUTC();
}

} // namespace

QDateTime SyncPackage::minimumTime() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// An empty array and one without usable names both mean no binding, the same as no array at all.
std::optional<QStringList> SyncPackage::platformsOf(const TomlValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QStringList names;
    for (const TomlValue& element : value.array()->values()) {
        if (element.isString() && !element.string().isEmpty())
            names.append(element.string());
    }
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

TomlArrayPtr SyncPackage::arrayOf(const QStringList& names) {
    TomlArrayPtr array = TomlArray::create();
    for (const QString& name : names)
        array->append(TomlValue(name));
    return array;
}

// Categories are held as text, so names this program does not know survive parsing and are just
// never matched.
bool SyncPackage::contains(SyncCategory category) const {
    return categories.contains(SyncCategories::name(category));
}

// An item becomes a live entry only if its category is selected and the state has a live record
// for it. An item whose record is marked deleted is passed over here and goes out as a tombstone
// instead.
SyncPackage SyncPackage::create(const SyncState& state, const QList<SyncItem>& items,
                                const QSet<SyncCategory>& categories, const QString& appVersion,
                                const QString& deviceName, const QString& platform,
                                const QDateTime& exportedAt) {
    SyncPackage package;
    QSet<QString> taken;
    for (const SyncItem& item : items) {
        if (!categories.contains(item.category) || taken.contains(item.key))
            continue;
        // Without a record there is no version to send, so the item is left out.
        const SyncStateEntry* recorded = state.find(item.key);
        if (!recorded || recorded->deleted)
            continue;
        taken.insert(item.key);
        package.entries.append(SyncPackageEntry{item.key, SyncCategories::name(recorded->category),
                                                recorded->version, false, item.platforms, item.value});
    }
    std::vector<const std::pair<QString, SyncStateEntry>*> tombstones;
    for (const auto& pair : state.entries()) {
        if (pair.second.deleted && categories.contains(pair.second.category) && !taken.contains(pair.first))
            tombstones.push_back(&pair);
    }
    // Sorting by key makes the output independent of the order in which the state holds its
    // entries.
    std::sort(tombstones.begin(), tombstones.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* pair : tombstones) {
        package.entries.append(SyncPackageEntry{pair->first, SyncCategories::name(pair->second.category),
                                                pair->second.version, true, pair->second.platforms,
                                                TomlValue()});
    }
    package.appVersion = appVersion;
    package.deviceId = state.deviceId;
    package.deviceName = deviceName;
    package.platform = platform;
    package.exportedAt = exportedAt;
    // Walks the full category list instead of the set, because a QSet has no stable order.
    for (const SyncCategory category : SyncCategories::all()) {
        if (categories.contains(category))
            package.categories.append(SyncCategories::name(category));
    }
    return package;
}

QString SyncPackage::toToml() const {
    const TomlTablePtr document = TomlTable::create();
    // Turns a null text into an empty one before it is stored.
    const auto text = [](const QString& value) {
        return value.isNull() ? QString(QLatin1String("")) : value;
    };
    document->set("format", qint64(format));
    document->set("app_version", text(appVersion));
    document->set("device_id", text(deviceId));
    document->set("device_name", text(deviceName));
    document->set("platform", text(platform));
    // The Z is literal text in the pattern, hence the conversion to UTC first. Fractions of a
    // second are dropped.
    document->set("exported_at", exportedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")));
    document->set("categories", TomlValue(arrayOf(categories)));
    if (!entries.isEmpty()) {
        const TomlArrayPtr tables = TomlArray::create();
        for (const SyncPackageEntry& entry : entries) {
            const TomlTablePtr table = TomlTable::create();
            table->set("key", entry.key);
            table->set("category", text(entry.categoryName));
            table->set("time", entry.version.time);
            table->set("counter", entry.version.counter);
            // An absent device is written as empty text and reads back as empty text, not as
            // absent.
            table->set("device", text(entry.version.device.value_or(QString())));
            table->set("deleted", entry.deleted);
            if (entry.platforms && !entry.platforms->isEmpty())
                table->set("platforms", TomlValue(arrayOf(*entry.platforms)));
            // Tombstones carry no value. Live values are cloned so the document does not share
            // them with the package.
            if (!entry.deleted && !entry.value.isMissing())
                table->set("value", TomlValues::clone(entry.value));
            tables->append(TomlValue(table));
        }
        document->set("entries", TomlValue(tables));
    }
    return Settings::serialize(document);
}

SyncPackage SyncPackage::parse(const QString& toml) {
    // Packages this program wrote take the quick reader; anything else, and every error,
    // goes to the general codec.
    TomlTablePtr document = SyncTomlReader::read(toml);
    try {
        // The general codec runs only if the quick reader returned nothing. Its format errors are
        // rethrown as Damaged, so callers have one exception type to handle for bad text.
        if (!document)
            document = Settings::parseDocument(toml);
    } catch (const FormatException& error) {
        throw SyncFileException(SyncFileError::Damaged, error.message());
    }
    qint64 format = 0;
    // Checked before any entry is read: a missing format or 0 is Damaged, 1 is read, 2 is
    // NewerFormat.
    if (!TomlValues::tryToLong(document->value("format"), format) || format < 1)
        throw SyncFileException(SyncFileError::Damaged);
    if (format > 1)
        throw SyncFileException(SyncFileError::NewerFormat);

    SyncPackage package;
    package.exportedAt = parseInstant(document->value("exported_at"));
    for (const TomlTablePtr& table : TomlValues::tablesOf(document->value("entries"))) {
        const TomlValue key = table->value("key");
        const TomlValue category = table->value("category");
        const TomlValue deleted = table->value("deleted");
        const TomlValue value = table->value("value");
        qint64 time = 0;
        qint64 counter = 0;
        // Anything but a true boolean counts as not deleted, and the entry then needs a supported
        // value.
        const bool isDeleted = deleted.isBool() && deleted.boolean();
        // One bad entry is skipped without failing the package. A missing device or platforms list
        // is no reason to skip.
        if (!key.isString() || key.string().isEmpty() || !category.isString() ||
            !TomlValues::tryToLong(table->value("time"), time) ||
            !TomlValues::tryToLong(table->value("counter"), counter) ||
            (!isDeleted && !SyncValues::isSupported(value)))
            continue;
        const TomlValue device = table->value("device");
        package.entries.append(SyncPackageEntry{
            key.string(), category.string(),
            SyncVersion{time, counter, device.isString() ? device.string() : QString(QLatin1String(""))},
            isDeleted, platformsOf(table->value("platforms")), isDeleted ? TomlValue() : value});
    }
    package.appVersion = textOf(document, "app_version");
    package.deviceId = textOf(document, "device_id");
    package.deviceName = textOf(document, "device_name");
    package.platform = textOf(document, "platform");
    const TomlValue names = document->value("categories");
    if (names.isArray()) {
        for (const TomlValue& element : names.array()->values()) {
            if (element.isString())
                package.categories.append(element.string());
        }
    }
    package.format = int(format);
    return package;
}

} // namespace qb
