#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/panels/DirectorySummary.h"
#include "core/panels/PanelColumn.h"

#include <QString>
#include <optional>

namespace qb {

// The display texts of one panel row. Row 0 is the summary row (no entry), which
// also stands for the way up when the directory has a parent.
struct PanelRow {
    QString name;
    QString size;
    QString modified;
    QString permissions;
    std::optional<FileEntry> entry;
    bool isParent = false;

    bool isSummary() const noexcept { return !entry.has_value(); }
    bool operator==(const PanelRow&) const = default;
    QString toString() const;

    // With an access error the row shows its text in place of the totals: a
    // directory that could not be read is not an empty one.
    static PanelRow forSummary(bool hasParent, const std::optional<DirectorySummary>& summary, SizeUnit unit,
                               const QString& accessError = QString());
    // The name text shows control characters as visible stand-ins (DisplayName);
    // the entry keeps the real name.
    static PanelRow forEntry(const FileEntry& entry, SizeUnit unit);
    // "yyyy-MM-dd HH:mm" of the time as the entry holds it; empty without a time.
    static QString formatDate(const std::optional<QDateTime>& time);
    // The text of a column; an unknown column is ArgumentOutOfRangeException.
    const QString& text(PanelColumn column) const;
};

} // namespace qb
