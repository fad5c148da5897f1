/*
 * Reads and writes the four window geometry keys. Each read hands intOr the struct's own default
 * as fallback, and writeTo uses the same key names, so values survive a round trip.
 */
#include "core/configuration/WindowSettings.h"

#include "core/configuration/SectionReads.h"

namespace qb {

using namespace sectionreads;

WindowSettings WindowSettings::fromTable(const TomlTablePtr& table) {
    WindowSettings s;
    s.width = intOr(table, "width", s.width);
    s.height = intOr(table, "height", s.height);
    s.x = intOr(table, "x", s.x);
    s.y = intOr(table, "y", s.y);
    return s;
}

void WindowSettings::writeTo(const TomlTablePtr& table) const {
    table->set("width", width);
    table->set("height", height);
    table->set("x", x);
    table->set("y", y);
}

} // namespace qb
