/*
 * Answers the questions that come up when a category list is edited or an item is moved between
 * categories, working only on the lists and names passed in. Name lookups go through
 * SavedCategories, so the duplicate test and the move target follow one matching rule. List edits
 * return a changed copy for the caller to store. A move is first resolved to a target, and the
 * status text is then chosen by whether that target is empty.
 */
#include "app/controllers/PanelCategories.h"

#include "app/controllers/ITransferExecutionDialogs.h"
#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/loc/Loc.h"

namespace qb {

// A rename may keep its own name or change only its letter case: a listed name that matches
// currentName is no duplicate. Without currentName any listed match counts.
bool PanelCategories::isDuplicate(const QStringList& categories, const QString& name,
                                  const std::optional<QString>& currentName) {
    if (SavedCategories::indexOf(categories, name) < 0)
        return false;
    return !currentName || !SavedCategories::matches(*currentName, name);
}

Task<bool> PanelCategories::confirmDeleteAsync(ITransferExecutionDialogs* dialogs, QString name,
                                                      int count) {
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    const QString question =
        count != 0
            ? Loc::tr(QStringLiteral("dialog.delete_category.question_items"),
                      {{QStringLiteral("name"), name}, {QStringLiteral("count"), QString::number(count)}})
            : Loc::tr(QStringLiteral("dialog.delete_category.question"), {{QStringLiteral("name"), name}});
    auto asking = dialogs->askYesNoAsync(Loc::tr(QStringLiteral("dialog.delete_category.title")), question,
                                         MessageIcon::Warning);
    const bool yes = co_await std::move(asking);
    co_return yes;
}

// A position outside the list, such as -1 from a failed lookup, gives back an unchanged copy.
QStringList PanelCategories::renamed(const QStringList& categories, int position, const QString& name) {
    QStringList out = categories;
    if (position >= 0 && position < out.size())
        out[position] = name;
    return out;
}

QStringList PanelCategories::removed(const QStringList& categories, int position) {
    QStringList out = categories;
    if (position >= 0 && position < out.size())
        out.removeAt(position);
    return out;
}

// With categories {Work} and current Work, the target "work" gives none, since the item is already
// there, and a blank target gives "". A null target is an argument error, not the main list.
std::optional<QString> PanelCategories::moveTarget(const QStringList& categories, const QString& current,
                                                   const QString& category) {
    if (category.isNull())
        throw ArgumentNullException(QStringLiteral("category"));
    if (!category.trimmed().isEmpty()) {
        const int index = SavedCategories::indexOf(categories, category);
        if (index < 0 || SavedCategories::matches(current, categories[index]))
            return std::nullopt;
        return categories[index];
    }
    // An item whose category is no longer listed counts as being on the main list already, so
    // moving it there gives none.
    if (SavedCategories::indexOf(categories, current) >= 0)
        return QStringLiteral("");
    return std::nullopt;
}

QString PanelCategories::movedStatus(const QString& name, const QString& category) {
    if (category.isEmpty())
        return Loc::tr(QStringLiteral("status.item_moved_to_main_list"), {{QStringLiteral("name"), name}});
    return Loc::tr(QStringLiteral("status.item_moved_to_category"),
                   {{QStringLiteral("name"), name}, {QStringLiteral("category"), category}});
}

} // namespace qb
