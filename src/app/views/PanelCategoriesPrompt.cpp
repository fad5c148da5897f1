// The category-name prompt of PanelCategories: it shows windows, so it lives with the
// views; the controllers reach it through the window's connection seam.
#include "app/controllers/PanelCategories.h"

#include "app/views/MessageWindow.h"
#include "app/views/TextInputWindow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QWidget>

namespace qb {

Task<std::optional<QString>> PanelCategories::askNameAsync(QWidget* owner, QString title,
                                                           QStringList categories,
                                                           std::optional<QString> currentName) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    // The prompt belongs to the owner: it ends when the owner goes.
    QString start = currentName.value_or(QStringLiteral(""));
    for (;;) {
        auto asking = TextInputWindow::showAsync(owner, title,
                                                 Loc::tr(QStringLiteral("dialog.category.prompt")), start);
        const std::optional<QString> answer = co_await std::move(asking);
        const QString name = answer ? answer->trimmed() : QStringLiteral("");
        if (name.isEmpty())
            co_return std::nullopt;
        if (!isDuplicate(categories, name, currentName))
            co_return name;
        auto notice = MessageWindow::showAsync(
            owner, Loc::tr(QStringLiteral("error.category_exists")),
            Loc::tr(QStringLiteral("error.category_exists_text"), {{QStringLiteral("name"), name}}), {}, 0,
            -1, MessageIcon::Critical);
        co_await std::move(notice);
        start = name;
    }
}

} // namespace qb
