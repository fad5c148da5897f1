#pragma once

#include "core/shortcuts/ShortcutGesture.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QKeyEvent;
class QWidget;

namespace qb {

// Runs one main window's keyboard shortcuts. Keys are matched the way the shortcut model
// names them (QtKeyMap: digits and punctuation by their physical key, so Ctrl+1 stays
// Ctrl+1 on AZERTY), which QShortcut's character matching cannot do.
//
// It watches the application's key events and keeps to keys meant for its own window:
// a dialog, a menu or another main window keeps its keys. The focused widget has the
// first word: a text box (the path box, the filter, the rename editor) that claims a key
// through the toolkit's shortcut-override question keeps it, as it would from a
// QShortcut. Panel bindings count only for keys meant for a widget inside that panel,
// and win over window bindings of the same key.
class KeyRouter final : public QObject {
    Q_OBJECT

public:
    // The window is required; the router lives as long as its parent.
    KeyRouter(QWidget* window, bool isMacOS, QObject* parent = nullptr);
    ~KeyRouter() override;

    void setIsMacOS(bool value) { isMacOS_ = value; }
    void addWindowBinding(const ShortcutGesture& gesture, std::function<void()> run);
    // A permanent binding survives clearBindings().
    void addPanelBinding(QWidget* panel, const ShortcutGesture& gesture, std::function<void()> run,
                         bool permanent = false);
    // Removes every binding but the permanent ones.
    void clearBindings();
    int windowBindingCount() const;
    int panelBindingCount(bool includePermanent = false) const;

    // The binding a key event for receiver would run, or nullptr.
    const std::function<void()>* bindingFor(QWidget* receiver, const QKeyEvent& event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        QPointer<QWidget> panel; // null for a window binding
        ShortcutGesture gesture;
        std::function<void()> run;
        bool permanent = false;
    };

    QPointer<QWidget> window_;
    bool isMacOS_;
    QList<Binding> bindings_;
};

} // namespace qb
