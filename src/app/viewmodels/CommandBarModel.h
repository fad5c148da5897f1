#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <utility>

namespace qb {

class CommandBarItem;
class FilePanelViewModel;
class ShortcutMap;

// The function-key row of a main window: ten buttons whose captions and enabled
// states follow the active panel (a panel showing a list turns F3 into "info" and F7
// into "category"), and whose shortcut texts follow the window's shortcut map.
class CommandBarModel final : public QObject {
    Q_OBJECT

public:
    // Key number and caption key of the ten buttons, in order.
    static const QList<std::pair<int, QString>>& functionKeyTable();

    explicit CommandBarModel(QObject* parent = nullptr);

    const QList<CommandBarItem*>& items() const { return items_; }
    // active is the active panel; canTransfer whether both panels show files.
    void update(const FilePanelViewModel* active, bool canTransfer);
    void updateShortcuts(const ShortcutMap& map);
    void retranslate();

private:
    QList<CommandBarItem*> items_;
};

} // namespace qb
