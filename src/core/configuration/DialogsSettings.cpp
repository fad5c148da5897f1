/*
 * Reads and writes the column widths of two dialog tables, each as an integer array under its own
 * key. The same rule holds both ways: a list counts only if it has as many widths as its default
 * list and none is below the minimum; otherwise the whole default takes its place. Bad widths in
 * memory are therefore not written out either.
 */
#include "core/configuration/DialogsSettings.h"

#include "core/configuration/SectionReads.h"

namespace qb {

using namespace sectionreads;

namespace {

QList<int> widthsOf(const TomlValue& value, const QList<int>& fallback) {
    if (!value.isArray() || value.array()->size() != fallback.size())
        return fallback;
    QList<int> widths;
    for (const TomlValue& element : value.array()->values()) {
        int width = 0;
        // One bad element rejects the whole list: 220, 20, 90, 150 gives the four defaults,
        // because 20 is below 24.
        if (!TomlValues::tryToInt(element, width) || width < DialogsSettings::minimumWidth)
            return fallback;
        widths.append(width);
    }
    return widths;
}

// Returns the defaults without correcting the caller's list, so the object in memory keeps its
// widths.
QList<int> writable(const QList<int>& widths, const QList<int>& fallback) {
    if (widths.size() != fallback.size())
        return fallback;
    for (int width : widths) {
        if (width < DialogsSettings::minimumWidth)
            return fallback;
    }
    return widths;
}

} // namespace

// The length of this list is also the number of columns accepted, so adding a column here makes
// stored lists of the old length fall back to the defaults.
const QList<int>& DialogsSettings::defaultSearchChangesColumnWidths() {
    static const QList<int> widths{220, 430, 90, 150};
    return widths;
}

const QList<int>& DialogsSettings::defaultSearchChangesReviewColumnWidths() {
    static const QList<int> widths{70, 180, 160, 180, 180};
    return widths;
}

DialogsSettings DialogsSettings::fromTable(const TomlTablePtr& table) {
    DialogsSettings s;
    s.searchChangesColumnWidths =
        widthsOf(valueOf(table, "search_changes_column_widths"), defaultSearchChangesColumnWidths());
    s.searchChangesReviewColumnWidths = widthsOf(valueOf(table, "search_changes_review_column_widths"),
                                                 defaultSearchChangesReviewColumnWidths());
    return s;
}

void DialogsSettings::writeTo(const TomlTablePtr& table) const {
    table->set("search_changes_column_widths",
               TomlValue(intArray(writable(searchChangesColumnWidths, defaultSearchChangesColumnWidths()))));
    table->set("search_changes_review_column_widths",
               TomlValue(intArray(
                   writable(searchChangesReviewColumnWidths, defaultSearchChangesReviewColumnWidths()))));
}

} // namespace qb
