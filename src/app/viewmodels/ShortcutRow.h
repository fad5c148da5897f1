#pragma once

#include "core/shortcuts/ShortcutAction.h"

#include <QObject>
#include <QString>
#include <optional>

namespace qb {

// One row of the shortcut editor's list: a group heading or an action with its
// shortcut text. The texts are set by ShortcutsViewModel; a row only holds them.
class ShortcutRow final : public QObject {
    Q_OBJECT

public:
    ShortcutRow(QString groupKey, std::optional<ShortcutAction> action, QObject* parent = nullptr);

    const QString& groupKey() const { return groupKey_; }
    const std::optional<ShortcutAction>& action() const { return action_; }
    bool isAction() const { return action_.has_value(); }
    bool isGroup() const { return !action_.has_value(); }

    const QString& label() const { return label_; }
    void setLabel(const QString& value);
    const QString& shortcutText() const { return shortcutText_; }
    void setShortcutText(const QString& value);
    bool hasShortcut() const { return hasShortcut_; }
    void setHasShortcut(bool value);
    bool isChanged() const { return isChanged_; }
    void setIsChanged(bool value);
    QString toString() const { return label_; }

Q_SIGNALS:
    void changed();

private:
    QString groupKey_;
    std::optional<ShortcutAction> action_;
    QString label_ = QString(QLatin1String(""));
    QString shortcutText_ = QString(QLatin1String(""));
    bool hasShortcut_ = false;
    bool isChanged_ = false;
};

} // namespace qb
