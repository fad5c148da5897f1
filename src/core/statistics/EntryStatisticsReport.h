#pragma once

#include "core/statistics/EntryStatisticsRecords.h"

#include <QList>
#include <QString>
#include <optional>

namespace qb {

struct EntryStatisticsRow {
    QString label;
    QString value;
    bool isHeading = false;
    // For a subdirectory-size row: the subdirectory the window opens on activation.
    std::optional<QString> relativePath;

    bool operator==(const EntryStatisticsRow&) const = default;
    QString toString() const { return label + QStringLiteral(": ") + value; }
};

// What the statistics window shows and copies, in the current language.
class EntryStatisticsReport {
public:
    static QString title(const DirectoryStatistics& statistics);
    static QString title(const FileStatistics& statistics);
    static QList<EntryStatisticsRow> directoryRows(const DirectoryStatistics& statistics);
    static QList<EntryStatisticsRow> fileRows(const FileStatistics& statistics);
    static QString reportText(const QString& title, const QString& path, const QList<EntryStatisticsRow>& rows);

    static QString formatSize(qint64 bytes);
    static QString formatFullSize(qint64 bytes);
    static QString formatDate(const std::optional<QDateTime>& time);
    static QString fileTypeLabel(FileType type);
    static QString ownerGroup(const QString& owner, const QString& group);
};

} // namespace qb
