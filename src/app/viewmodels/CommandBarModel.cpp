#include "app/viewmodels/CommandBarModel.h"

#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "core/shortcuts/ShortcutAction.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutMap.h"

namespace qb {

const QList<std::pair<int, QString>>& CommandBarModel::functionKeyTable() {
    static const QList<std::pair<int, QString>> table{
        {1, QStringLiteral("command.help")},     {2, QStringLiteral("command.menu")},
        {3, QStringLiteral("command.view")},     {4, QStringLiteral("command.edit")},
        {5, QStringLiteral("command.copy")},     {6, QStringLiteral("command.move")},
        {7, QStringLiteral("command.folder")},   {8, QStringLiteral("command.delete")},
        {9, QStringLiteral("command.terminal")}, {10, QStringLiteral("command.exit")},
    };
    return table;
}

CommandBarModel::CommandBarModel(QObject* parent) : QObject(parent) {
    for (const auto& [number, key] : functionKeyTable())
        items_.append(new CommandBarItem(number, key, this));
}

void CommandBarModel::update(const FilePanelViewModel* active, bool canTransfer) {
    const bool files = active && active->content() == PanelContent::Files;
    bool onItem = false;
    bool topLevel = true;
    if (!files) {
        const PanelItemsViewModel* list = active->items();
        const std::optional<PanelItem> item = list->itemUnderCursor();
        onItem = item && (item->kind == PanelItemKind::Item || item->kind == PanelItemKind::Category);
        topLevel = list->category().isEmpty();
    }
    const bool defaultEnabled = files || onItem;
    for (CommandBarItem* item : items_) {
        QString key = functionKeyTable()[item->number() - 1].second;
        bool enabled = true;
        switch (item->number()) {
        case 3:
            key = files ? QStringLiteral("command.view") : QStringLiteral("command.info");
            enabled = defaultEnabled;
            break;
        case 4:
        case 8:
            enabled = defaultEnabled;
            break;
        case 5:
        case 6:
            enabled = canTransfer;
            break;
        case 7:
            key = files ? QStringLiteral("command.folder") : QStringLiteral("command.category");
            enabled = files || topLevel;
            break;
        default:
            break;
        }
        item->setIsEnabled(enabled);
        item->setTextKey(key);
    }
}

void CommandBarModel::updateShortcuts(const ShortcutMap& map) {
    // No gesture gives the empty text, never a null one (which setShortcut refuses).
    const QString none(QLatin1String(""));
    for (CommandBarItem* item : items_) {
        const std::optional<ShortcutAction> action = ShortcutActions::forFunctionKey(item->number());
        const QString text =
            action ? ShortcutGesture::displayTextOf(map.get(action->id), map.isMacOS()) : none;
        item->setShortcut(text.isNull() ? none : text);
    }
}

void CommandBarModel::retranslate() {
    for (CommandBarItem* item : items_)
        item->retranslate();
}

} // namespace qb
