#pragma once

#include "core/configuration/TomlValue.h"
#include "core/sync/SyncCategory.h"

#include <QMap>
#include <QSet>

namespace qb {

// The "sync" section: which categories settings sync exports and shows, the LAN
// sharing switches, and when and where the last export and import went.
class SyncSettings {
public:
    SyncSettings();

    QMap<SyncCategory, bool> enabled;
    bool showPeerDrives = true;
    bool shareFiles = false;
    QString lastExport;
    QString lastExportFile;
    QString lastImport;
    QString lastImportFile;

    static SyncSettings fromTable(const TomlTablePtr& table);
    void writeTo(const TomlTablePtr& table) const;

    bool isEnabled(SyncCategory category) const { return enabled.value(category, true); }
    // Passwords travel only with their connections.
    QSet<SyncCategory> selected() const;
    // The switches, not the export and import history.
    void copySelectionFrom(const SyncSettings& other);
};

} // namespace qb
