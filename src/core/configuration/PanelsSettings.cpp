/*
 * Converts the panels section between a TOML table and plain public fields. Reading starts from an
 * object full of defaults and lets usable values from the table replace them, so a partial section
 * still gives a complete object. View modes and icon sizes pass through the normalizers on the way
 * in and again on the way out. View states are cloned in both directions, so this object and the
 * document do not share those tables.
 */
#include "core/configuration/PanelsSettings.h"

#include "core/configuration/SectionReads.h"
#include "core/configuration/UserHome.h"
#include "core/panels/PanelIconSizes.h"
#include "core/panels/PanelSortSettings.h"

#include <QVariant>

namespace qb {

using namespace sectionreads;

namespace {

// Text is taken as it stands, without a check against the known columns. Integers and booleans go
// through PanelSortSettings and come back as a column name, so the field always holds text. A
// missing value or one of another kind gives the fallback.
QString sortColumnOf(const TomlValue& value, const QString& fallback) {
    if (value.isString())
        return value.string();
    if (value.isInteger())
        return PanelSortSettings::columnName(PanelSortSettings::normalizeColumn(QVariant(value.integer())));
    if (value.isBool())
        return PanelSortSettings::columnName(PanelSortSettings::normalizeColumn(QVariant(value.boolean())));
    return fallback;
}

// Trimming serves only the blank test; a kept entry retains its outer spaces. For example, the
// array "/a ", "  ", 3 gives the single entry "/a ".
QStringList historyOf(const TomlValue& value) {
    QStringList out;
    if (!value.isArray())
        return out;
    for (const TomlValue& element : value.array()->values()) {
        if (element.isString() && !element.string().trimmed().isEmpty())
            out.append(element.string());
    }
    return out;
}

// A value that is not a table gives a new empty one, so a state that was never stored does not
// read as null.
TomlTablePtr viewStateOf(const TomlValue& value) {
    return value.isTable() ? TomlValues::cloneTable(value.table()) : TomlTable::create();
}

} // namespace

// rightPath copies leftPath, which works because members are initialized in declaration order and
// leftPath is declared first.
PanelsSettings::PanelsSettings()
    : leftPath(UserHome::directory()), rightPath(leftPath), leftViewState(TomlTable::create()),
      rightViewState(TomlTable::create()) {}

QString PanelsSettings::normalizeViewMode(const QString& text) {
    return PanelViewModes::normalize(text) == PanelViewMode::Icons ? QStringLiteral("icons")
                                                                   : QStringLiteral("list");
}

QString PanelsSettings::normalizeIconSize(const QString& text) {
    return PanelIconSizes::settingsValue(PanelIconSizes::normalize(text));
}

PanelsSettings PanelsSettings::fromTable(const TomlTablePtr& table) {
    PanelsSettings s;
    if (!table)
        return s;
    s.leftPath = textOr(table, "left_path", s.leftPath);
    s.rightPath = textOr(table, "right_path", s.rightPath);
    const TomlValue splitter = table->value("splitter_sizes");
    if (splitter.isArray()) {
        // Once the key holds an array, the default 500, 500 is gone: an empty array gives an empty
        // list, and elements that tryToInt rejects are left out.
        s.splitterSizes.clear();
        for (const TomlValue& element : splitter.array()->values()) {
            int size = 0;
            if (TomlValues::tryToInt(element, size))
                s.splitterSizes.append(size);
        }
    }
    // A missing key is passed on as empty text, which leaves the choice of default to the
    // normalizer.
    s.leftDefaultViewMode = normalizeViewMode(textOr(table, "left_default_view_mode", QString()));
    s.rightDefaultViewMode = normalizeViewMode(textOr(table, "right_default_view_mode", QString()));
    s.leftIconSize = normalizeIconSize(textOr(table, "left_icon_size", QString()));
    s.rightIconSize = normalizeIconSize(textOr(table, "right_icon_size", QString()));
    s.leftDefaultSortColumn = sortColumnOf(table->value("left_default_sort_column"), s.leftDefaultSortColumn);
    s.rightDefaultSortColumn =
        sortColumnOf(table->value("right_default_sort_column"), s.rightDefaultSortColumn);
    s.leftDefaultSortOrder = textOr(table, "left_default_sort_order", s.leftDefaultSortOrder);
    s.rightDefaultSortOrder = textOr(table, "right_default_sort_order", s.rightDefaultSortOrder);
    s.leftHistory = historyOf(table->value("left_history"));
    s.rightHistory = historyOf(table->value("right_history"));
    s.leftViewState = viewStateOf(table->value("left_view_state"));
    s.rightViewState = viewStateOf(table->value("right_view_state"));
    return s;
}

// Sets only the keys of this section and leaves others in the table alone. The table must not be
// null.
void PanelsSettings::writeTo(const TomlTablePtr& table) const {
    table->set("left_path", leftPath);
    table->set("right_path", rightPath);
    table->set("splitter_sizes", TomlValue(intArray(splitterSizes)));
    table->set("left_default_sort_column", leftDefaultSortColumn);
    table->set("left_default_sort_order", leftDefaultSortOrder);
    table->set("right_default_sort_column", rightDefaultSortColumn);
    table->set("right_default_sort_order", rightDefaultSortOrder);
    table->set("left_view_state", TomlValue(TomlValues::cloneTable(leftViewState)));
    table->set("right_view_state", TomlValue(TomlValues::cloneTable(rightViewState)));
    table->set("left_history", TomlValue(stringArray(leftHistory)));
    table->set("right_history", TomlValue(stringArray(rightHistory)));
    // The fields are public and may hold any text by now, so they are normalized again before they
    // reach the document.
    table->set("left_default_view_mode", normalizeViewMode(leftDefaultViewMode));
    table->set("right_default_view_mode", normalizeViewMode(rightDefaultViewMode));
    table->set("left_icon_size", normalizeIconSize(leftIconSize));
    table->set("right_icon_size", normalizeIconSize(rightIconSize));
}

} // namespace qb
