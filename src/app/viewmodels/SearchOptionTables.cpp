/*
 * Maps the indexes of the form's lists to search values. Each table is a function-local static,
 * built on the first call and kept from then on, and every lookup by index goes through pick. The
 * order of a table is its contract with the form: moving an entry changes what a selected index
 * means.
 */
#include "app/viewmodels/SearchOptionTables.h"

namespace qb {

namespace {

// The lower bound is tested first, so -1 never reaches at(); the fallback needs a table with at
// least one entry.
template <typename T> T pick(const QList<T>& table, int index) {
    return index >= 0 && index < table.size() ? table.at(index) : table.first();
}

} // namespace

// The three mode tables differ in order and length, so an index is valid for its own list only: 1
// means Contains here, StartsWith for extensions and Exact for contents.
const QList<TextMatchMode>& SearchOptionTables::nameModes() {
    static const QList<TextMatchMode> table{TextMatchMode::Wildcard, TextMatchMode::Contains,
                                            TextMatchMode::StartsWith, TextMatchMode::EndsWith,
                                            TextMatchMode::Exact};
    return table;
}

const QList<TextMatchMode>& SearchOptionTables::extensionModes() {
    static const QList<TextMatchMode> table{TextMatchMode::Contains, TextMatchMode::StartsWith,
                                            TextMatchMode::EndsWith, TextMatchMode::Exact,
                                            TextMatchMode::Wildcard};
    return table;
}

// With three entries, index 3 falls back to Contains, though it is a mode of its own in the other
// two tables.
const QList<TextMatchMode>& SearchOptionTables::contentModes() {
    static const QList<TextMatchMode> table{TextMatchMode::Contains, TextMatchMode::Exact,
                                            TextMatchMode::Wildcard};
    return table;
}

TextMatchMode SearchOptionTables::nameModeAt(int index) {
    return pick(nameModes(), index);
}

TextMatchMode SearchOptionTables::extensionModeAt(int index) {
    return pick(extensionModes(), index);
}

TextMatchMode SearchOptionTables::contentModeAt(int index) {
    return pick(contentModes(), index);
}

SearchEntryType SearchOptionTables::typeAt(int index) {
    static const QList<SearchEntryType> table{SearchEntryType::Both, SearchEntryType::File,
                                              SearchEntryType::Directory, SearchEntryType::Symlink,
                                              SearchEntryType::Other};
    return pick(table, index);
}

// Index 4 is past the end and gives GreaterThan.
CompareOperator SearchOptionTables::operatorAt(int index) {
    static const QList<CompareOperator> table{CompareOperator::GreaterThan, CompareOperator::LessThan,
                                              CompareOperator::Equal, CompareOperator::NotEqual};
    return pick(table, index);
}

SizeUnit SearchOptionTables::sizeUnitAt(int index) {
    static const QList<SizeUnit> table{SizeUnit::Bytes, SizeUnit::Kilobytes, SizeUnit::Megabytes,
                                       SizeUnit::Gigabytes};
    return pick(table, index);
}

HiddenFilter SearchOptionTables::hiddenAt(int index) {
    static const QList<HiddenFilter> table{HiddenFilter::All, HiddenFilter::Visible, HiddenFilter::Hidden};
    return pick(table, index);
}

} // namespace qb
