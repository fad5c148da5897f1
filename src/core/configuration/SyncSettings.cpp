/*
 * Converts the sync preferences to and from their TOML table and works out which categories take
 * part in a sync. The constructor, reading, writing and copying walk the same
 * SyncCategories::all() list, so each category in it has its own entry and key.
 */
#include "core/configuration/SyncSettings.h"

#include "core/configuration/SectionReads.h"
#include "core/sync/SyncCategories.h"

namespace qb {

using namespace sectionreads;

SyncSettings::SyncSettings() {
    for (SyncCategory category : SyncCategories::all())
        enabled.insert(category, true);
}

SyncSettings SyncSettings::fromTable(const TomlTablePtr& table) {
    SyncSettings s;
    s.lastExport = textOr(table, "last_export", QString());
    s.lastExportFile = textOr(table, "last_export_file", QString());
    s.lastImport = textOr(table, "last_import", QString());
    s.lastImportFile = textOr(table, "last_import_file", QString());
    s.showPeerDrives = boolOr(table, "show_peer_drives", true);
    s.shareFiles = boolOr(table, "share_files", false);
    // A category without a key counts as enabled, so files written before it existed include it.
    for (SyncCategory category : SyncCategories::all())
        s.enabled.insert(category, boolOr(table, SyncCategories::name(category), true));
    return s;
}

void SyncSettings::writeTo(const TomlTablePtr& table) const {
    table->set("show_peer_drives", showPeerDrives);
    table->set("share_files", shareFiles);
    for (SyncCategory category : SyncCategories::all())
        table->set(SyncCategories::name(category), isEnabled(category));
    const std::pair<const char*, const QString*> history[] = {
        {"last_export", &lastExport},
        {"last_export_file", &lastExportFile},
        {"last_import", &lastImport},
        {"last_import_file", &lastImportFile},
    };
    // An empty history text removes its key, clearing an older value from the table; on reading,
    // the missing key gives an empty text again.
    for (const auto& [key, value] : history) {
        if (value->isEmpty())
            table->remove(QString::fromLatin1(key));
        else
            table->set(QString::fromLatin1(key), *value);
    }
}

QSet<SyncCategory> SyncSettings::selected() const {
    QSet<SyncCategory> out;
    for (SyncCategory category : SyncCategories::all()) {
        if (isEnabled(category))
            out.insert(category);
    }
    // Passwords go along only with their connections: with Passwords on and Connections off,
    // neither is selected, though the stored choice stays on.
    if (!isEnabled(SyncCategory::Connections))
        out.remove(SyncCategory::Passwords);
    return out;
}

// Copies the choices but not the four last export and import texts, which remain this object's own
// history.
void SyncSettings::copySelectionFrom(const SyncSettings& other) {
    showPeerDrives = other.showPeerDrives;
    shareFiles = other.shareFiles;
    for (SyncCategory category : SyncCategories::all())
        enabled.insert(category, other.isEnabled(category));
}

} // namespace qb
