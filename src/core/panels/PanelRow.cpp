/*
 * Turns file data into the ready texts of a panel row, which text() then hands out by reference.
 * forSummary leaves entry empty and forEntry fills it, and that alone is what isSummary() goes by.
 * Sizes pass through SizeDisplayUnits, while names and error texts pass through DisplayName.
 */
#include "core/panels/PanelRow.h"

#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelColumns.h"
#include "core/panels/SizeDisplayUnits.h"

namespace qb {

// The arg call with all the strings fills the markers in one pass, so a file name that holds %2 is
// printed as it is and not taken for a marker.
QString PanelRow::toString() const {
    return QStringLiteral("PanelRow { Name = %1, Size = %2, Modified = %3, Permissions = %4, Entry = %5, "
                          "IsParent = %6, IsSummary = %7 }")
        .arg(name, size, modified, permissions, entry ? entry->toString() : QStringLiteral("null"),
             isParent ? QStringLiteral("true") : QStringLiteral("false"),
             isSummary() ? QStringLiteral("true") : QStringLiteral("false"));
}

PanelRow PanelRow::forSummary(bool hasParent, const std::optional<DirectorySummary>& summary, SizeUnit unit,
                              const QString& accessError) {
    PanelRow row;
    row.name = hasParent ? QStringLiteral("/..") : QStringLiteral("/");
    if (!accessError.isEmpty()) {
        // The error takes the modified text and size stays empty. With neither an error nor a
        // summary, both stay empty.
        row.modified = DisplayName::of(accessError);
    } else if (summary) {
        row.size = SizeDisplayUnits::formatTotal(summary->bytes, unit);
        if (summary->scanning)
            row.size += QStringLiteral(" \u2026");
        row.modified =
            Loc::formatFileCount(summary->files) + QStringLiteral(", ") + Loc::formatDirectoryCount(summary->directories);
    }
    row.isParent = hasParent;
    return row;
}

PanelRow PanelRow::forEntry(const FileEntry& entry, SizeUnit unit) {
    PanelRow row;
    const bool dir = entry.isDir();
    row.name.reserve(entry.name.size() + 1);
    // Either kind gets exactly one prefix character, so the name itself starts at index 1 in every
    // entry row.
    row.name += dir ? QLatin1Char('/') : QLatin1Char(' ');
    row.name += DisplayName::of(entry.name);
    row.size = dir ? QStringLiteral("<DIR>") : SizeDisplayUnits::format(entry.size, unit);
    row.modified = formatDate(entry.modified);
    row.permissions = entry.permissions;
    row.entry = entry;
    return row;
}

QString PanelRow::formatDate(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid())
        return {};
    // Written by hand: QDateTime::toString parses its pattern on every call, which
    // shows up when a listing of 100,000 entries builds its rows.
    const QDate date = time->date();
    const QTime clock = time->time();
    // 4+1+2+1+2+1+2+1+2 = 16 characters without a terminator; the QString below is given the
    // length instead.
    char16_t buffer[16];
    auto put2 = [](char16_t* at, int value) {
        at[0] = char16_t(u'0' + value / 10);
        at[1] = char16_t(u'0' + value % 10);
    };
    // Four digits hold 0 to 9999. Beyond that the arithmetic below would yield characters that are
    // not digits, so Qt formats those years.
    int year = date.year();
    if (year < 0 || year > 9999)
        return time->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // For 2024 the digits are 2024 / 1000 = 2, 20 % 10 = 0, 202 % 10 = 2 and 2024 % 10 = 4.
    buffer[0] = char16_t(u'0' + year / 1000);
    buffer[1] = char16_t(u'0' + year / 100 % 10);
    buffer[2] = char16_t(u'0' + year / 10 % 10);
    buffer[3] = char16_t(u'0' + year % 10);
    buffer[4] = u'-';
    put2(buffer + 5, date.month());
    buffer[7] = u'-';
    put2(buffer + 8, date.day());
    buffer[10] = u' ';
    put2(buffer + 11, clock.hour());
    buffer[13] = u':';
    put2(buffer + 14, clock.minute());
    return QString(reinterpret_cast<const QChar*>(buffer), 16);
}

const QString& PanelRow::text(PanelColumn column) const {
    switch (column) {
    case PanelColumn::Name:
        return name;
    case PanelColumn::Size:
        return size;
    case PanelColumn::Modified:
        return modified;
    case PanelColumn::Permissions:
        return permissions;
    }
    // Reached only by a value outside the enumerators above, such as one cast from an integer.
    PanelColumns::throwUnknown(column);
}

} // namespace qb
