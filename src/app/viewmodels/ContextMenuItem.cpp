/*
 * Builds menu entries as plain values: enabled commands, sub-menus that own their children, and
 * one shared separator.
 */
#include "app/viewmodels/ContextMenuItem.h"

namespace qb {

ContextMenuItem::ContextMenuItem(QString label, Action action)
    : label_(std::move(label)), action_(std::move(action)), enabled_(true) {}

ContextMenuItem ContextMenuItem::command(QString label, Action action) {
    return ContextMenuItem(std::move(label), std::move(action));
}

ContextMenuItem ContextMenuItem::submenu(QString label, QList<ContextMenuItem> children) {
    ContextMenuItem item;
    item.label_ = std::move(label);
    // Read before the move below, which may leave the list empty and so disable a filled sub-menu.
    item.enabled_ = !children.isEmpty();
    item.children_ = std::move(children);
    return item;
}

const ContextMenuItem& ContextMenuItem::separator() {
    static const ContextMenuItem item;
    return item;
}

} // namespace qb
