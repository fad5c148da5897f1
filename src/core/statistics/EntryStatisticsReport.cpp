/*
 * Turns finished statistics records into translated label and value rows, and those rows into
 * plain text. The row builders append in display order, drop rows that would have nothing to tell,
 * and pass sizes, dates and owners through the shared format helpers. No state is kept between
 * calls, but texts come from Loc and the size step from ByteUnits at the moment of the call, so
 * rows built earlier don't follow a later change of either.
 */
#include "core/statistics/EntryStatisticsReport.h"

#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"

#include <QStringList>

namespace qb {

namespace {

const QString dash = QStringLiteral("—");

// Joins the key to the dialog's prefix, so "type.file" looks up "dialog.entry_stats.type.file".
// Keys are read as Latin-1.
QString label(const char* key) { return Loc::tr(QStringLiteral("dialog.entry_stats.") + QLatin1String(key)); }

// Builds an ordinary row: not a heading, and with no subdirectory to open.
EntryStatisticsRow row(const char* key, const QString& value) { return {label(key), value, false, std::nullopt}; }

} // namespace

// Divides by the current kilo until the value drops below it, counting the steps as the unit
// index. With a kilo of 1024, 1536 bytes takes one step and becomes 1.5 with unit 1, KB.
QString EntryStatisticsReport::formatSize(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    const double kilo = static_cast<double>(ByteUnits::kilo());
    double value = static_cast<double>(bytes);
    int unit = 0;
    // The limit of 4 keeps the index inside units, so larger values stay in TB however big the
    // number gets. A negative count never enters the loop and is printed as bytes.
    while (value >= kilo && unit < 4) {
        value /= kilo;
        ++unit;
    }
    // Undivided counts are printed from the integer, with no decimals.
    if (unit == 0)
        return QString::number(bytes) + QStringLiteral(" B");
    return ByteUnits::formatDecimal(value, 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString EntryStatisticsReport::formatFullSize(qint64 bytes) {
    // Below one kilo the short form already is the exact byte count, so adding it again would only
    // repeat the number.
    if (bytes < ByteUnits::kilo())
        return formatSize(bytes);
    return Loc::tr(QStringLiteral("dialog.entry_stats.size_with_bytes"),
                   {{QStringLiteral("human"), formatSize(bytes)}, {QStringLiteral("bytes"), ByteUnits::groupDigits(bytes)}});
}

// Converts to local time before printing, in a fixed numeric pattern that doesn't change with the
// language.
QString EntryStatisticsReport::formatDate(const std::optional<QDateTime>& time) {
    if (!time)
        return dash;
    return time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString EntryStatisticsReport::fileTypeLabel(FileType type) {
    switch (type) {
    case FileType::File:
        return label("type.file");
    case FileType::Directory:
        return label("type.directory");
    case FileType::Symlink:
        return label("type.symlink");
    default:
        return label("type.other");
    }
}

// Each half falls back to a dash on its own, so an owner "anna" without a group gives "anna / —".
QString EntryStatisticsReport::ownerGroup(const QString& owner, const QString& group) {
    return (owner.isEmpty() ? dash : owner) + QStringLiteral(" / ") + (group.isEmpty() ? dash : group);
}

// An empty name falls back to the path, so the title still tells which directory was measured.
QString EntryStatisticsReport::title(const DirectoryStatistics& statistics) {
    return Loc::tr(QStringLiteral("dialog.entry_stats.title_directory"),
                   {{QStringLiteral("name"), statistics.name.isEmpty() ? statistics.path : statistics.name}});
}

QString EntryStatisticsReport::title(const FileStatistics& statistics) {
    return Loc::tr(QStringLiteral("dialog.entry_stats.title_file"),
                   {{QStringLiteral("name"), statistics.name.isEmpty() ? statistics.path : statistics.name}});
}

// The symlink, other and unreadable counts appear only when above zero, while the hidden count is
// shown even at zero.
QList<EntryStatisticsRow> EntryStatisticsReport::directoryRows(const DirectoryStatistics& s) {
    QList<EntryStatisticsRow> rows;
    rows.append(row("name", s.name));
    rows.append(row("total_size", formatFullSize(s.totalSize)));
    rows.append(row("file_count", QString::number(s.fileCount)));
    rows.append(row("directory_count", QString::number(s.directoryCount)));
    rows.append(row("direct_children",
                    Loc::tr(QStringLiteral("dialog.entry_stats.direct_children_value"),
                            {{QStringLiteral("files"), s.directFileCount},
                             {QStringLiteral("directories"), s.directDirectoryCount}})));
    // The check prevents a division by zero in a tree without files. The division is on integers
    // and drops the remainder: 10 bytes in 3 files gives 3 B.
    rows.append(row("average_file_size", s.fileCount < 1 ? dash : formatSize(s.totalSize / s.fileCount)));
    rows.append(row("max_depth", QString::number(s.maxDepth)));
    if (!s.largestFile.isEmpty())
        rows.append(row("largest_file", s.largestFile + QStringLiteral(" (") + formatSize(s.largestFileSize) + QLatin1Char(')')));
    if (!s.newestFile.isEmpty())
        rows.append(row("newest_file", s.newestFile + QStringLiteral(" (") + formatDate(s.newestFileTime) + QLatin1Char(')')));
    if (!s.oldestFile.isEmpty())
        rows.append(row("oldest_file", s.oldestFile + QStringLiteral(" (") + formatDate(s.oldestFileTime) + QLatin1Char(')')));
    rows.append(row("hidden_count", QString::number(s.hiddenCount)));
    if (s.symlinkCount > 0)
        rows.append(row("symlink_count", QString::number(s.symlinkCount)));
    if (s.otherCount > 0)
        rows.append(row("other_count", QString::number(s.otherCount)));
    if (s.unreadableCount > 0)
        rows.append(row("unreadable_count", QString::number(s.unreadableCount)));
    // All extensions share one row, joined by commas in the order the record lists them; files
    // without an extension get a translated placeholder.
    if (!s.extensions.isEmpty()) {
        QStringList items;
        for (const auto& extension : s.extensions) {
            items.append(Loc::tr(QStringLiteral("dialog.entry_stats.extension_item"),
                                 {{QStringLiteral("extension"),
                                   extension.extension.isEmpty() ? label("extension_none") : extension.extension},
                                  {QStringLiteral("count"), extension.count},
                                  {QStringLiteral("size"), formatSize(extension.size)}}));
        }
        rows.append(row("extensions", items.join(QStringLiteral(", "))));
    }
    rows.append(row("modified", formatDate(s.modified)));
    if (!s.permissions.isEmpty())
        rows.append(row("permissions", s.permissions));
    if (!s.owner.isEmpty() || !s.group.isEmpty())
        rows.append(row("owner", ownerGroup(s.owner, s.group)));
    rows.append(row("path", s.path));
    if (!s.directorySizes.isEmpty()) {
        // The heading's value serves as the title of the size column for the subdirectory rows
        // below it.
        rows.append({label("directory_sizes"), label("recursive_size"), true, std::nullopt});
        for (const auto& size : s.directorySizes) {
            QString value = formatFullSize(size.totalSize);
            // A size that misses unlisted directories is wrapped in a translated phrase, so it
            // isn't read as the full total.
            if (!size.isComplete)
                value = Loc::tr(QStringLiteral("dialog.entry_stats.incomplete_size"), {{QStringLiteral("size"), value}});
            // The relative path is passed twice: as the visible label and as the target to open on
            // activation.
            rows.append({size.relativePath, value, false, size.relativePath});
        }
    }
    return rows;
}

QList<EntryStatisticsRow> EntryStatisticsReport::fileRows(const FileStatistics& s) {
    QList<EntryStatisticsRow> rows;
    rows.append(row("name", s.name));
    rows.append(row("type", fileTypeLabel(s.fileType)));
    rows.append(row("extension", s.extension.isEmpty() ? label("extension_none") : s.extension));
    rows.append(row("size", formatFullSize(s.size)));
    // Zero stands for unknown, so the row is left out instead of claiming that no disk space is
    // used.
    if (s.diskSize != 0)
        rows.append(row("disk_size", formatFullSize(s.diskSize)));
    rows.append(row("modified", formatDate(s.modified)));
    // Creation and access times are dropped when unset, unlike the modified row above, which stays
    // and shows a dash.
    if (s.created)
        rows.append(row("created", formatDate(s.created)));
    if (s.accessed)
        rows.append(row("accessed", formatDate(s.accessed)));
    if (!s.permissions.isEmpty())
        rows.append(row("permissions", s.permissions));
    if (!s.owner.isEmpty() || !s.group.isEmpty())
        rows.append(row("owner", ownerGroup(s.owner, s.group)));
    rows.append(row("hidden", Loc::tr(s.isHidden ? QStringLiteral("common.yes") : QStringLiteral("common.no"))));
    if (!s.linkTarget.isEmpty())
        rows.append(row("link_target", s.linkTarget));
    rows.append(row("path", s.path));
    return rows;
}

// Puts the title, the path and an empty line before the rows, one per line. Heading rows go
// through the same toString and come out as "label: value" too.
QString EntryStatisticsReport::reportText(const QString& title, const QString& path,
                                          const QList<EntryStatisticsRow>& rows) {
    QStringList lines{title, path, QString()};
    for (const auto& row : rows)
        lines.append(row.toString());
    return lines.join(QLatin1Char('\n'));
}

} // namespace qb
