/*
 * Keeps the category names of a section clean and unique. Reading collects the text entries of the
 * stored list and merges them through combine with the names that items use; writing stores the
 * list it is given without merging, so callers run combine first.
 */
#include "core/configuration/SavedCategories.h"

#include "core/Exception.h"
#include "core/configuration/SectionReads.h"

namespace qb {

QString SavedCategories::normalize(const TomlValue& value) {
    return value.isString() ? value.string().trimmed() : QString(QLatin1String(""));
}

// An empty category matches nothing, not even an item without a category.
bool SavedCategories::matches(const QString& itemCategory, const QString& category) {
    if (category.isEmpty())
        return false;
    return itemCategory.trimmed().compare(category.trimmed(), Qt::CaseInsensitive) == 0;
}

int SavedCategories::indexOf(const QStringList& categories, const QString& name) {
    for (int i = 0; i < categories.size(); ++i) {
        if (matches(categories[i], name))
            return i;
    }
    return -1;
}

// The listed names go first, so their spelling and order win. Listed "Work" with used " work " and
// "Home" gives "Work", "Home".
QStringList SavedCategories::combine(const QStringList& listed, const QStringList& used) {
    QStringList out;
    for (const QStringList* list : {&listed, &used}) {
        for (const QString& name : *list) {
            const QString normalized = name.trimmed();
            if (!normalized.isEmpty() && indexOf(out, normalized) < 0)
                out.append(normalized);
        }
    }
    return out;
}

QStringList SavedCategories::read(const TomlTablePtr& section, const QStringList& used) {
    QStringList listed;
    const TomlValue categories = sectionreads::valueOf(section, "categories");
    if (categories.isArray()) {
        // Blank and repeated names may pass here, because combine removes them.
        for (const TomlValue& element : categories.array()->values()) {
            if (element.isString())
                listed.append(element.string());
        }
    }
    return combine(listed, used);
}

void SavedCategories::writeTo(const TomlTablePtr& section, const QStringList& categories) {
    if (!section)
        throw ArgumentNullException(QStringLiteral("section"));
    if (categories.isEmpty()) {
        section->remove("categories");
        return;
    }
    section->set("categories", TomlValue(sectionreads::stringArray(categories)));
}

} // namespace qb
