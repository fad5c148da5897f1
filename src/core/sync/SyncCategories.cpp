/*
 * Translates sync categories to their stored names and back. The switch holds the one mapping, and
 * parsing walks the category list and compares against it, so a new category must be added to both
 * the list and the switch before its name can be parsed.
 */
#include "core/sync/SyncCategories.h"

#include "core/Exception.h"

namespace qb {

const QList<SyncCategory>& SyncCategories::all() {
    static const QList<SyncCategory> categories = {
        SyncCategory::Connections,     SyncCategory::Passwords,
        SyncCategory::Terminals,       SyncCategory::Favorites,
        SyncCategory::ProgramSettings, SyncCategory::Language,
        SyncCategory::Theme,           SyncCategory::Font,
        SyncCategory::Shortcuts,
    };
    return categories;
}

QString SyncCategories::name(SyncCategory category) {
    switch (category) {
    case SyncCategory::Connections:
        return QStringLiteral("connections");
    case SyncCategory::Passwords:
        return QStringLiteral("passwords");
    case SyncCategory::Terminals:
        return QStringLiteral("terminals");
    case SyncCategory::Favorites:
        return QStringLiteral("favorites");
    case SyncCategory::ProgramSettings:
        // The stored name differs from the enumerator here, so names cannot be derived from the
        // enumerators.
        return QStringLiteral("settings");
    case SyncCategory::Language:
        return QStringLiteral("language");
    case SyncCategory::Theme:
        return QStringLiteral("theme");
    case SyncCategory::Font:
        return QStringLiteral("font");
    case SyncCategory::Shortcuts:
        return QStringLiteral("shortcuts");
    }
    // Reached when a number outside 0 to 8 was cast to the enum; the error carries that number.
    throw ArgumentOutOfRangeException(QStringLiteral("category"), QString::number(int(category)),
                                      QStringLiteral("Unknown settings-sync category."));
}

bool SyncCategories::tryParse(const QString& name, SyncCategory& category) {
    for (const SyncCategory candidate : all()) {
        // The qualifier is needed because the parameter hides the method of the same name.
        if (SyncCategories::name(candidate) == name) {
            category = candidate;
            return true;
        }
    }
    // Test the answer, not the category: "Theme" with a capital gives false and Connections, the
    // same category that "connections" gives with true.
    category = SyncCategory::Connections;
    return false;
}

} // namespace qb
