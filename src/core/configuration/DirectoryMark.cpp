/*
 * Converts one directory mark between its TOML table and an immutable-style value. Reading
 * normalises the path, resolves the disc template and keeps a clone of the table; writing starts
 * from that clone and replaces just the known keys, so foreign keys pass through. The with-methods
 * return changed copies that carry the same source table along.
 */
#include "core/configuration/DirectoryMark.h"

#include "core/Exception.h"
#include "core/burning/DiscPresets.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/configuration/TomlValues.h"

namespace qb {

std::optional<DiscPreset> DiscTemplate::knownPreset() const {
    return DiscPresets::find(preset);
}

DiscTemplate DiscTemplate::fromPreset(const DiscPreset& preset) {
    return DiscTemplate{preset.id, preset.bytes};
}

QString DiscTemplate::toString() const {
    const auto known = knownPreset();
    return QStringLiteral("DiscTemplate { Preset = %1, CapacityBytes = %2, KnownPreset = %3 }")
        .arg(preset)
        .arg(capacityBytes)
        .arg(known ? known->toString() : QString());
}

DirectoryMark::DirectoryMark(QString path, std::optional<DiscTemplate> discTemplate, TomlTablePtr sourceTable)
    : path_(DirectoryMarks::normalize(path)), discTemplate_(std::move(discTemplate)),
      sourceTable_(sourceTable ? TomlValues::cloneTable(sourceTable) : nullptr) {}

DirectoryMark DirectoryMark::withDiscTemplate(std::optional<DiscTemplate> discTemplate) const {
    DirectoryMark copy = *this;
    copy.discTemplate_ = std::move(discTemplate);
    return copy;
}

DirectoryMark DirectoryMark::withPath(QString path) const {
    DirectoryMark copy = *this;
    copy.path_ = DirectoryMarks::normalize(path);
    return copy;
}

// Makes isEmpty() false for a mark without a template whose table holds foreign keys, so
// DirectoryMarks::set keeps such an entry instead of dropping it.
bool DirectoryMark::hasUnknownKeys() const {
    if (!sourceTable_)
        return false;
    for (const auto& [key, value] : sourceTable_->entries()) {
        if (key != QLatin1String("path") && key != QLatin1String("disc_template") &&
            key != QLatin1String("disc_capacity_bytes"))
            return true;
    }
    return false;
}

DirectoryMark DirectoryMark::fromTable(const TomlTablePtr& table) {
    if (!table)
        throw ArgumentNullException(QStringLiteral("table"));
    DirectoryMark mark;
    mark.path_ =
        DirectoryMarks::normalize(TomlValues::stringOf(table->value("path"), QString(QLatin1String(""))));
    const TomlValue name = table->value("disc_template");
    if (name.isString() && !name.string().trimmed().isEmpty()) {
        // A known preset supplies its own byte count, and the stored disc_capacity_bytes is not
        // consulted.
        if (const auto preset = DiscPresets::find(name.string())) {
            mark.discTemplate_ = DiscTemplate::fromPreset(*preset);
        } else {
            qint64 capacity = 0;
            // A free name needs a positive capacity: " MyDisc " with 5000 gives "mydisc" and 5000,
            // while with 0 the mark gets no template.
            if (TomlValues::tryToLong(table->value("disc_capacity_bytes"), capacity) && capacity > 0)
                mark.discTemplate_ = DiscTemplate{name.string().trimmed().toLower(), capacity};
        }
    }
    mark.sourceTable_ = TomlValues::cloneTable(table);
    return mark;
}

TomlTablePtr DirectoryMark::toTable() const {
    // Works on a clone, so the mark's own table stays as it was read.
    TomlTablePtr table = sourceTable_ ? TomlValues::cloneTable(sourceTable_) : TomlTable::create();
    table->set("path", path_);
    if (discTemplate_) {
        table->set("disc_template", discTemplate_->preset);
        table->set("disc_capacity_bytes", discTemplate_->capacityBytes);
    } else {
        // The clone may still hold the old template; left there, a cleared template would return
        // on the next read.
        table->remove("disc_template");
        table->remove("disc_capacity_bytes");
    }
    return table;
}

} // namespace qb
