#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace qb {

// One entry of a context menu, independent of the toolkit: a caption, what choosing it
// does, whether it can be chosen, and the entries of its sub-menu. An empty caption
// marks a separator. The window turns a list of these into a pop-up menu.
class ContextMenuItem {
public:
    using Action = std::function<void()>;

    // An enabled command entry.
    ContextMenuItem(QString label, Action action);
    static ContextMenuItem command(QString label, Action action);
    // Enabled exactly when it has children.
    static ContextMenuItem submenu(QString label, QList<ContextMenuItem> children);
    static const ContextMenuItem& separator();

    const QString& label() const { return label_; }
    const Action& action() const { return action_; }
    bool isEnabled() const { return enabled_; }
    bool isSeparator() const { return label_.isEmpty(); }
    const QList<ContextMenuItem>& children() const { return children_; }

private:
    ContextMenuItem() = default;

    QString label_;
    Action action_;
    bool enabled_ = false;
    QList<ContextMenuItem> children_;
};

} // namespace qb
