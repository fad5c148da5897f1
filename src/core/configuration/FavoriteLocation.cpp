/*
 * Reads and writes one favourite place as a TOML table, trimming its texts on reading but writing
 * the fields as they stand.
 */
#include "core/configuration/FavoriteLocation.h"

#include "core/Exception.h"
#include "core/configuration/TomlValues.h"

namespace qb {

FavoriteLocation FavoriteLocation::fromTable(const TomlTablePtr& table) {
    if (!table)
        throw ArgumentNullException(QStringLiteral("table"));
    FavoriteLocation location;
    location.name = TomlValues::stringOf(table->value("name"), QString(QLatin1String(""))).trimmed();
    location.path = TomlValues::stringOf(table->value("path"), QString(QLatin1String(""))).trimmed();
    const TomlValue type = table->value("location_type");
    // Only the text "ftp", trimmed and in any case, selects Ftp: " FTP " does, while "sftp", a
    // missing key or a non-string gives Local.
    location.locationType = type.isString() && type.string().trimmed().toLower() == QLatin1String("ftp")
                                ? FavoriteLocationType::Ftp
                                : FavoriteLocationType::Local;
    location.connectionName =
        TomlValues::stringOf(table->value("connection_name"), QString(QLatin1String(""))).trimmed();
    return location;
}

TomlTablePtr FavoriteLocation::toTable() const {
    // Starts from a new table, so keys other than these four are not carried over from the table
    // read.
    TomlTablePtr table = TomlTable::create();
    table->set("name", name);
    table->set("path", path);
    table->set("location_type", locationType == FavoriteLocationType::Ftp ? "ftp" : "local");
    table->set("connection_name", connectionName);
    return table;
}

} // namespace qb
