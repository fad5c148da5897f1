/*
 * Builds TOML values and keeps a table's entries in order, next to a hash from key to position.
 * Lookups take the position from the hash and index the vector with it, so every change has to
 * update both, or a key would answer with another entry's value.
 */
#include "core/configuration/TomlValue.h"

namespace qb {

// A null pointer leaves the value Missing, so code that has seen kind Table can use the pointer.
TomlValue::TomlValue(TomlTablePtr table) {
    if (table) {
        kind_ = TomlKind::Table;
        table_ = std::move(table);
    }
}

TomlValue::TomlValue(TomlArrayPtr array) {
    if (array) {
        kind_ = TomlKind::Array;
        array_ = std::move(array);
    }
}

TomlValue TomlValue::dateTime(const QString& literal) {
    TomlValue value;
    value.kind_ = TomlKind::DateTime;
    value.text_ = literal;
    return value;
}

qsizetype TomlTable::indexOf(const QString& key) const {
    return index_.value(key, -1);
}

TomlValue TomlTable::value(const QString& key) const {
    const qsizetype index = indexOf(key);
    return index < 0 ? TomlValue() : entries_[size_t(index)].second;
}

void TomlTable::set(const QString& key, TomlValue value) {
    // Storing a missing value deletes the key.
    if (value.isMissing()) {
        remove(key);
        return;
    }
    const qsizetype index = indexOf(key);
    if (index < 0) {
        // The size before the append is the new entry's position, so this line must come first.
        index_.insert(key, size());
        entries_.emplace_back(key, std::move(value));
        return;
    }
    TomlValue& slot = entries_[size_t(index)].second;
    if (value.comments().isEmpty())
        value.setComments(slot.comments());
    slot = std::move(value);
}

bool TomlTable::remove(const QString& key) {
    const qsizetype index = indexOf(key);
    if (index < 0)
        return false;
    entries_.erase(entries_.begin() + index);
    index_.remove(key);
    // Later entries have moved down by one: removing position 1 of four renumbers the entries now
    // at 1 and 2.
    for (size_t i = size_t(index); i < entries_.size(); ++i)
        index_[entries_[i].first] = qsizetype(i);
    return true;
}

void TomlTable::clear() {
    entries_.clear();
    index_.clear();
}

QStringList TomlTable::keys() const {
    QStringList out;
    out.reserve(size());
    for (const Entry& entry : entries_)
        out.append(entry.first);
    return out;
}

} // namespace qb
