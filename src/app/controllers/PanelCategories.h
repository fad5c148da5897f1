#pragma once

#include "app/viewmodels/Task.h"
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace qb {

class ITransferExecutionDialogs;

// What the saved connections and the saved terminals share about their categories: the
// name prompt that refuses a name already listed (trimmed, any letter case) and asks
// again, the question before a category goes, the list edits of a rename and a removal,
// where a move of an item goes, and the status text after it. No state; the lists given
// are never changed.
class PanelCategories {
public:
    // The trimmed name, or none when cancelled or left blank. A missing owner is an
    // argument error naming "dialogs". It shows windows: defined with the views
    // (PanelCategoriesPrompt.cpp).
    static Task<std::optional<QString>>
    askNameAsync(QWidget* owner, QString title, QStringList categories, std::optional<QString> currentName);
    // The rule askNameAsync applies: whether the cleaned name is taken by another category.
    static bool isDuplicate(const QStringList& categories, const QString& name,
                            const std::optional<QString>& currentName);
    // Yes only. A missing seam is an argument error naming "dialogs".
    static Task<bool> confirmDeleteAsync(ITransferExecutionDialogs* dialogs, QString name, int count);
    static QStringList renamed(const QStringList& categories, int position, const QString& name);
    static QStringList removed(const QStringList& categories, int position);
    // The target as listed, "" for the main list, or none when the move does not apply.
    static std::optional<QString> moveTarget(const QStringList& categories, const QString& current,
                                             const QString& category);
    static QString movedStatus(const QString& name, const QString& category);
};

} // namespace qb
