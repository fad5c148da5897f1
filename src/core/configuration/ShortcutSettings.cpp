#include "core/configuration/ShortcutSettings.h"

namespace qb {

ShortcutSettings ShortcutSettings::fromTable(const TomlTablePtr& table) {
    ShortcutSettings s;
    if (!table)
        return s;
    for (const auto& [key, value] : table->entries()) {
        if (!key.isEmpty() && value.isString())
            s.gestures.insert(key, value.string().trimmed());
    }
    return s;
}

void ShortcutSettings::writeTo(const TomlTablePtr& table) const {
    table->clear();
    // QMap orders its keys by QString's operator<, which is ordinal over UTF-16.
    for (auto it = gestures.cbegin(); it != gestures.cend(); ++it)
        table->set(it.key(), it.value());
}

} // namespace qb
