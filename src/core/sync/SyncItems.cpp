/*
 * Turns a Settings value into a flat list of keyed items and writes incoming keyed entries back
 * into a copy. On the way out each record gets a key built from its name, path or platform, and
 * ItemList drops repeats. On the way in, apply first puts plain settings into a fresh document and
 * builds Settings from it, then replays the remaining entries on keyed lists. Both directions
 * derive keys through SyncKeys and describeFavorite, so a change to key building must keep them in
 * step, or entries stop matching.
 */
#include "core/sync/SyncItems.h"

#include "core/configuration/SavedCategories.h"
#include "core/configuration/TomlValues.h"
#include "core/sync/SyncKeys.h"
#include "core/sync/SyncPlatform.h"

#include <QSet>

#include <deque>
#include <optional>
#include <vector>

namespace qb {

namespace {

// Collects items in the order they are added and keeps one per key. Two connections named "Srv"
// and " srv " both give "connection/srv", so only the first is exported, the same one an incoming
// entry for that key would act on.
class ItemList {
public:
    void add(const QString& key, SyncCategory category, TomlValue value,
             std::optional<QStringList> platforms = std::nullopt) {
        // The first item with a key wins; a later one is dropped without any signal to the caller.
        if (keys_.contains(key))
            return;
        keys_.insert(key);
        items_.append(SyncItem{key, category, std::move(value), std::move(platforms)});
    }
    // Moves the items out but leaves keys_ filled, so this is the last call on a list.
    QList<SyncItem> take() { return std::move(items_); }

private:
    QList<SyncItem> items_;
    QSet<QString> keys_;
};

// Guards both directions: a table, array or missing value is neither exported as a setting nor
// written into one.
bool isSettingScalar(const TomlValue& value) {
    return value.isString() || value.isInteger() || value.isBool() || value.isFloat();
}

// A null section or a key without a plain value simply yields no item, so the receiving side keeps
// what it has. For section "general" and key "row_spacing" the item key is
// "setting/general/row_spacing".
void addSettings(ItemList& add, const TomlTablePtr& section, const QString& sectionName,
                 const QStringList& keys, SyncCategory category) {
    if (!section)
        return;
    for (const QString& key : keys) {
        const TomlValue value = section->value(key);
        if (isSettingScalar(value))
            add.add(QStringLiteral("setting/") + sectionName + QLatin1Char('/') + key, category, value);
    }
}

// Null when the section is absent or is not a table.
TomlTablePtr sectionOf(const TomlTablePtr& document, const char* name) {
    const TomlValue value = document->value(QString::fromLatin1(name));
    return value.isTable() ? value.table() : nullptr;
}

// A list whose elements are found by a key (a name key, a favourite's sync key) in
// constant time, so that applying n entries to a list of n elements stays linear.
// Removed elements leave a hole until take() closes them up; the first live element of
// a key is always at the front of that key's positions.
template <typename T> class KeyedList {
public:
    // Positions are pushed in list order, so with duplicate names the front of each queue is the
    // earliest element.
    template <typename KeyOf> KeyedList(const QList<T>& list, KeyOf keyOf) {
        slots_.reserve(list.size());
        for (const T& element : list) {
            positions_[keyOf(element)].push_back(qsizetype(slots_.size()));
            slots_.push_back(element);
        }
    }
    // Returns -1 for a key never seen and also for one whose elements were all removed, since
    // removeFirst leaves an empty queue behind. constFind keeps a lookup from inserting a key.
    qsizetype first(const QString& key) const {
        const auto it = positions_.constFind(key);
        return it == positions_.cend() || it->empty() ? -1 : it->front();
    }
    // The index is not updated, so the new element must have the same key as the one it replaces.
    void replace(qsizetype position, const T& element) { slots_[size_t(position)] = element; }
    // The new element is indexed at once, so a later entry with the same key replaces or removes
    // it instead of adding another.
    void append(const QString& key, const T& element) {
        positions_[key].push_back(qsizetype(slots_.size()));
        slots_.push_back(element);
    }
    // The key must have a live element, because front() on an empty queue is undefined; applyKeyed
    // checks this with first(). With positions 0 and 2 for a key, slot 0 is emptied and the
    // element at 2 becomes the first.
    void removeFirst(const QString& key) {
        std::deque<qsizetype>& positions = positions_[key];
        // Emptying the slot rather than erasing it keeps every stored position valid.
        slots_[size_t(positions.front())].reset();
        positions.pop_front();
    }
    // Closes the holes while keeping the order: survivors first in their old order, appended
    // elements at the end. Elements are moved out, so the list is finished after this call.
    QList<T> take() {
        QList<T> out;
        out.reserve(qsizetype(slots_.size()));
        for (std::optional<T>& element : slots_) {
            if (element)
                out.append(std::move(*element));
        }
        return out;
    }

private:
    std::vector<std::optional<T>> slots_;
    QHash<QString, std::deque<qsizetype>> positions_;
};

// Each entry acts on the first element whose key is the entry's: replaced or removed,
// or a new element appended.
template <typename T>
void applyKeyed(KeyedList<T>& list, const QString& key, bool deleted, const std::optional<T>& element) {
    const qsizetype index = list.first(key);
    if (deleted) {
        if (index >= 0)
            list.removeFirst(key);
        return;
    }
    // No element here means the entry was malformed or did not match its key. It is ignored, not
    // taken as a deletion.
    if (!element)
        return;
    if (index >= 0)
        list.replace(index, *element);
    else
        list.append(key, *element);
}

// Builds the element for a connection or terminal entry, or nothing when the entry must not write.
// The id has to be in name key form already: an entry "connection/Srv" is dropped even if its
// value is named "Srv", because the name key is "srv".
template <typename T, typename FromTable>
std::optional<T> namedElement(const QString& id, const SyncPackageEntry& entry, FromTable fromTable) {
    if (entry.deleted || !entry.value.isTable())
        return std::nullopt;
    T element = fromTable(entry.value.table());
    // A value whose name does not match its key is ignored.
    if (id.isEmpty() || SyncKeys::nameKey(element.name) != id)
        return std::nullopt;
    return element;
}

// Category values are plain text rather than tables. The comparison uses the normalized name,
// which is also what gets stored.
std::optional<QString> categoryElement(const QString& id, const SyncPackageEntry& entry) {
    if (entry.deleted)
        return std::nullopt;
    const QString name = SavedCategories::normalize(entry.value);
    if (name.isEmpty() || SyncKeys::nameKey(name) != id)
        return std::nullopt;
    return name;
}

// Describes the received favourite again on this computer and accepts it only when the resulting
// key equals the entry's. A key bound to another platform therefore fails here, since the platform
// name is part of it. The favourite is returned with its path as received.
std::optional<FavoriteLocation> favoriteElement(const SyncPackageEntry& entry, const QString& platform,
                                                const QString& homeDirectory) {
    if (entry.deleted || !entry.value.isTable())
        return std::nullopt;
    const FavoriteLocation favorite = FavoriteLocation::fromTable(entry.value.table());
    const SyncFavoriteDescription described = SyncItems::describeFavorite(favorite, platform, homeDirectory);
    if (!described.ok || described.key != entry.key)
        return std::nullopt;
    return favorite;
}

} // namespace

// The order here is the order of the exported items. Language and theme are left out because
// fromSettings exports them under categories of their own.
const QStringList& SyncItems::generalKeys() {
    static const QStringList keys = {
        QStringLiteral("show_hidden_files"),
        QStringLiteral("show_ftp_conversation_log"),
        QStringLiteral("ftp_connect_timeout_seconds"),
        QStringLiteral("retry_ftp_transfer_on_timeout"),
        QStringLiteral("ftp_transfer_timeout_retries"),
        QStringLiteral("ftp_transfer_timeout_seconds"),
        QStringLiteral("verify_ftp_transfer_integrity"),
        QStringLiteral("fast_remote_transfers"),
        QStringLiteral("cleanup_macos_metadata_after_transfer"),
        QStringLiteral("transfer_conflict_default_action"),
        QStringLiteral("remember_directory_selection_on_parent"),
        QStringLiteral("refresh_local_on_directory_enter"),
        QStringLiteral("refresh_remote_on_directory_enter"),
        QStringLiteral("size_display_unit"),
        QStringLiteral("network_mount_timeout_seconds"),
        QStringLiteral("row_spacing"),
        QStringLiteral("preview_image_wrap"),
        QStringLiteral("preview_browse_all_media"),
        QStringLiteral("size_unit_base"),
        QStringLiteral("directory_history_limit"),
        QStringLiteral("burn_verify_data"),
        QStringLiteral("summary_size_unit"),
        QStringLiteral("summary_recursive_local"),
        QStringLiteral("summary_recursive_network"),
        QStringLiteral("summary_recursive_remote"),
        QStringLiteral("burn_bd_spare_areas"),
        QStringLiteral("confirm_drag_and_drop"),
        QStringLiteral("check_updates_on_startup"),
        QStringLiteral("remote_copy_dates"),
    };
    return keys;
}

// Also the list of panel settings accepted from a package, so a new panel key has to be added here
// to travel in either direction.
const QStringList& SyncItems::panelKeys() {
    static const QStringList keys = {
        QStringLiteral("left_default_sort_column"),
        QStringLiteral("left_default_sort_order"),
        QStringLiteral("right_default_sort_column"),
        QStringLiteral("right_default_sort_order"),
        QStringLiteral("left_default_view_mode"),
        QStringLiteral("right_default_view_mode"),
        QStringLiteral("left_icon_size"),
        QStringLiteral("right_icon_size"),
    };
    return keys;
}

// settingTarget refuses these names as single settings, since the font travels as one item for
// each platform.
const QStringList& SyncItems::fontKeys() {
    static const QStringList keys = {QStringLiteral("font_family"), QStringLiteral("font_size")};
    return keys;
}

const QStringList& SyncItems::excludedGeneralKeys() {
    static const QStringList keys = {QStringLiteral("external_editor"), QStringLiteral("ffmpeg_path"),
                                     QStringLiteral("skip_transfer_preparation")};
    return keys;
}

// Changes the table it is given and returns that same table, so pass one that nothing else relies
// on. A blank or non-text path stays as it is.
TomlTablePtr SyncItems::portableKeyPath(const TomlTablePtr& table, const QString& platform,
                                        const QString& homeDirectory) {
    const TomlValue path = table->value("ssh_key_path");
    if (path.isString() && !path.string().trimmed().isEmpty())
        table->set("ssh_key_path", SyncPlatform::portablePath(path.string(), homeDirectory, platform));
    return table;
}

// Computes the identity of a favourite and the value that travels with it. ok stays false, with an
// empty key, when the path is blank.
SyncFavoriteDescription SyncItems::describeFavorite(const FavoriteLocation& favorite, const QString& platform,
                                                    const QString& homeDirectory) {
    SyncFavoriteDescription out;
    const QString path = favorite.path.trimmed();
    if (path.isEmpty())
        return out;
    FavoriteLocation copy = favorite;
    if (favorite.locationType == FavoriteLocationType::Ftp) {
        // The connection name is folded but the path keeps its letter case: connection "Srv" with
        // path " /Pub " gives "favorite/ftp:srv:/Pub".
        out.key = QStringLiteral("favorite/ftp:") + SyncKeys::nameKey(favorite.connectionName) +
                  QLatin1Char(':') + path;
        copy.path = path;
    } else {
        const QString portable = SyncPlatform::portablePath(path, homeDirectory, platform);
        // A portable path gets one key shared by all computers. Any other path means something
        // only on its own platform, so the platform goes into both the key and the platforms list.
        // Platform "linux" with the text "/mnt/data" would give "favorite/local@linux:/mnt/data".
        if (SyncPlatform::isPortable(portable)) {
            out.key = QStringLiteral("favorite/local:") + portable;
        } else {
            out.key = QStringLiteral("favorite/local@") + platform + QLatin1Char(':') + portable;
            out.platforms = QStringList{platform};
        }
        // The value must carry the same path as the key, because favoriteElement derives the key
        // from the value again and drops a mismatch.
        copy.path = portable;
    }
    out.ok = true;
    out.value = TomlValue(copy.toTable());
    return out;
}

// Builds the items in a fixed sequence of groups, each group in the order of its settings list.
// The Settings passed in is only read; tables that need changes are cloned or newly made.
QList<SyncItem> SyncItems::fromSettings(const Settings& settings, const QString& platform,
                                        const QString& homeDirectory,
                                        const std::optional<SyncPasswords>& passwords) {
    ItemList add;
    for (const FtpConnectionInfo& connection : settings.connections) {
        // A blank name would give a key with an empty id, which apply refuses.
        if (connection.name.trimmed().isEmpty())
            continue;
        add.add(SyncKeys::connectionKey(connection.name), SyncCategory::Connections,
                TomlValue(portableKeyPath(connection.toTable(), platform, homeDirectory)));
    }
    for (const QString& category : settings.connectionCategories) {
        // Normalized the same way as in categoryElement, so the exported key passes the check on
        // the receiving side.
        const QString name = SavedCategories::normalize(TomlValue(category));
        if (!name.isEmpty())
            add.add(QStringLiteral("connection-category/") + SyncKeys::nameKey(name),
                    SyncCategory::Connections, TomlValue(name));
    }
    // Passwords are items of their own in the Passwords category, so connections can be sent
    // without them.
    if (passwords) {
        for (const FtpConnectionInfo& connection : settings.connections) {
            if (connection.name.trimmed().isEmpty())
                continue;
            // The lookup uses the name exactly as saved, while the item key uses the folded one. A
            // missing password and an empty one look alike here, and neither makes an item.
            const QString password = passwords->value(connection.name);
            if (password.isEmpty())
                continue;
            const TomlTablePtr table = TomlTable::create();
            table->set("name", connection.name);
            table->set("password", password);
            add.add(SyncKeys::passwordKey(connection.name), SyncCategory::Passwords, TomlValue(table));
        }
    }
    for (const TerminalConnectionInfo& terminal : settings.terminals) {
        if (terminal.name.trimmed().isEmpty())
            continue;
        add.add(QStringLiteral("terminal/") + SyncKeys::nameKey(terminal.name), SyncCategory::Terminals,
                TomlValue(portableKeyPath(terminal.toTable(), platform, homeDirectory)));
    }
    for (const QString& category : settings.terminalCategories) {
        const QString name = SavedCategories::normalize(TomlValue(category));
        if (!name.isEmpty())
            add.add(QStringLiteral("terminal-category/") + SyncKeys::nameKey(name), SyncCategory::Terminals,
                    TomlValue(name));
    }
    for (const FavoriteLocation& favorite : settings.favorites) {
        SyncFavoriteDescription described = describeFavorite(favorite, platform, homeDirectory);
        if (described.ok)
            add.add(described.key, SyncCategory::Favorites, described.value, described.platforms);
    }
    // The two tables as Settings::toDocument writes them, without copying the rest of
    // the document (thousands of connections would be copied only to be dropped).
    const TomlTablePtr general = TomlValues::cloneTable(sectionOf(settings.document, "general"));
    // Must be read before writeTo, which may put a language into the table. If the user never
    // chose one, the value read earlier is put back or the key removed, so a default is not sent
    // out as a choice.
    const TomlValue languageAsRead = general->value("language");
    settings.general.writeTo(general);
    if (!settings.hasExplicitLanguage) {
        if (languageAsRead.isMissing())
            general->remove("language");
        else
            general->set("language", languageAsRead);
    }
    const TomlTablePtr panels = TomlValues::cloneTable(sectionOf(settings.document, "panels"));
    settings.panels.writeTo(panels);
    addSettings(add, general, QStringLiteral("general"), generalKeys(), SyncCategory::ProgramSettings);
    addSettings(add, panels, QStringLiteral("panels"), panelKeys(), SyncCategory::ProgramSettings);
    // These share the "setting/general/" key form with the other general settings but carry their
    // own category, so they can be selected separately.
    addSettings(add, general, QStringLiteral("general"), {QStringLiteral("language")},
                SyncCategory::Language);
    addSettings(add, general, QStringLiteral("general"), {QStringLiteral("theme")}, SyncCategory::Theme);

    const TomlTablePtr font = TomlTable::create();
    // A null family is turned into an empty, non-null text so that the item has a family value
    // either way.
    font->set("family", settings.general.fontFamily.isNull() ? QString(QLatin1String(""))
                                                             : settings.general.fontFamily.trimmed());
    font->set("size", double(GeneralSettings::normalizeFontSize(settings.general.fontSize)));
    // The platform is in the key, so the fonts of different platforms are separate items and do
    // not overwrite each other.
    add.add(QStringLiteral("font/") + platform, SyncCategory::Font, TomlValue(font), QStringList{platform});

    // All gestures form a single item. A removed gesture thus travels as its absence from the
    // table, since apply replaces the whole set.
    const TomlTablePtr shortcuts = TomlTable::create();
    for (auto it = settings.shortcuts.gestures.cbegin(); it != settings.shortcuts.gestures.cend(); ++it)
        shortcuts->set(it.key(), it.value());
    // Keyed by shortcut group instead of by platform, so platforms in the same group share one
    // item.
    add.add(SyncKeys::shortcutsKey(platform), SyncCategory::Shortcuts, TomlValue(shortcuts),
            SyncPlatform::shortcutPlatforms(platform));
    return add.take();
}

// Splits a setting key into section and name and decides whether it may be written.
// "setting/general/theme" gives section "general" and name "theme", accepted. Section and name can
// be filled even when accepted is false, so callers have to test accepted.
SyncSettingTarget SyncItems::settingTarget(const QString& entryKey) {
    SyncSettingTarget out;
    if (SyncKeys::kindOf(entryKey) != QLatin1String("setting"))
        return out;
    const QString id = SyncKeys::idOf(entryKey);
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    // Both parts must be non-empty. For "general/" the slash is at 7 and the size is 8, so 8 >= 8
    // refuses it; a missing slash gives -1 and a leading one 0.
    if (slash <= 0 || slash + 1 >= id.size())
        return out;
    out.section = id.left(slash);
    out.name = id.mid(slash + 1);
    // General settings are accepted unless listed as refused, so names absent from generalKeys(),
    // such as "language", get through. Panel settings work the other way round, and any other
    // section is refused.
    if (out.section == QLatin1String("general"))
        out.accepted = !excludedGeneralKeys().contains(out.name) && !fontKeys().contains(out.name);
    else if (out.section == QLatin1String("panels"))
        out.accepted = panelKeys().contains(out.name);
    return out;
}

// Works in two passes over the entries, in their order, so for repeated keys the later entry has
// the last word. Plain settings go first because they are written into the document that the
// result is built from.
Settings SyncItems::apply(const Settings& settings, const QList<SyncPackageEntry>& entries,
                          const QString& platform, const QString& homeDirectory) {
    const TomlTablePtr document = settings.toDocument();
    for (const SyncPackageEntry& entry : entries) {
        // A deleted setting does not reset anything; the current value stays.
        if (entry.deleted || SyncKeys::kindOf(entry.key) != QLatin1String("setting"))
            continue;
        const SyncSettingTarget target = settingTarget(entry.key);
        if (!target.accepted || !isSettingScalar(entry.value))
            continue;
        TomlValues::ensureTable(document, target.section)->set(target.name, entry.value);
    }
    // Over the fresh copy itself; a language written here makes the settings name it
    // explicitly, as a file would.
    Settings result(document);

    const auto nameKeyOf = [](const auto& element) { return SyncKeys::nameKey(element.name); };
    KeyedList<FtpConnectionInfo> connections(result.connections, nameKeyOf);
    KeyedList<TerminalConnectionInfo> terminals(result.terminals, nameKeyOf);
    KeyedList<QString> connectionCategories(result.connectionCategories, &SyncKeys::nameKey);
    KeyedList<QString> terminalCategories(result.terminalCategories, &SyncKeys::nameKey);
    // Favourites are indexed by their full key as this computer would export them. One with a
    // blank path gets an empty key, which matches no favourite entry, so it stays untouched.
    KeyedList<FavoriteLocation> favorites(result.favorites, [&](const FavoriteLocation& favorite) {
        return describeFavorite(favorite, platform, homeDirectory).key;
    });
    // Entries of kind "setting" were handled above and those of kind "password" have no branch, so
    // both pass through without effect here.
    for (const SyncPackageEntry& entry : entries) {
        const QString kind = SyncKeys::kindOf(entry.key);
        const QString id = SyncKeys::idOf(entry.key);
        if (kind == QLatin1String("font")) {
            if (entry.deleted || !entry.value.isTable())
                continue;
            const TomlValue family = entry.value.table()->value("family");
            // A missing or non-text family clears the font family, and an unreadable size goes
            // through normalizeFontSize as 0.
            result.general.fontFamily =
                family.isString() ? family.string().trimmed() : QString(QLatin1String(""));
            result.general.fontSize = GeneralSettings::normalizeFontSize(
                TomlValues::doubleOf(entry.value.table()->value("size"), 0));
        } else if (kind == QLatin1String("favorite")) {
            // Uses the whole entry key where the other lists use the id, because describeFavorite
            // produces keys with the "favorite/" prefix included.
            applyKeyed(favorites, entry.key, entry.deleted, favoriteElement(entry, platform, homeDirectory));
        } else if (kind == QLatin1String("terminal")) {
            applyKeyed(terminals, id, entry.deleted,
                       namedElement<TerminalConnectionInfo>(id, entry, &TerminalConnectionInfo::fromTable));
        } else if (kind == QLatin1String("connection")) {
            applyKeyed(connections, id, entry.deleted,
                       namedElement<FtpConnectionInfo>(id, entry, &FtpConnectionInfo::fromTable));
        } else if (kind == QLatin1String("shortcuts")) {
            if (entry.deleted || !entry.value.isTable())
                continue;
            // Cleared only after the value proved to be a table, so a malformed entry leaves the
            // present shortcuts alone. An empty gesture text is kept; an empty action or a value
            // that is not text is skipped.
            result.shortcuts.gestures.clear();
            for (const auto& [action, gesture] : entry.value.table()->entries()) {
                if (!action.isEmpty() && gesture.isString())
                    result.shortcuts.gestures.insert(action, gesture.string().trimmed());
            }
        } else if (kind == QLatin1String("terminal-category")) {
            applyKeyed(terminalCategories, id, entry.deleted, categoryElement(id, entry));
        } else if (kind == QLatin1String("connection-category")) {
            applyKeyed(connectionCategories, id, entry.deleted, categoryElement(id, entry));
        }
    }
    // The keyed lists hold copies, so nothing done to them reaches the result until these
    // assignments.
    result.connections = connections.take();
    result.terminals = terminals.take();
    result.connectionCategories = connectionCategories.take();
    result.terminalCategories = terminalCategories.take();
    result.favorites = favorites.take();
    return result;
}

} // namespace qb
