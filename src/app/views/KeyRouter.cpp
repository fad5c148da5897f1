/*
 * Filters the key events of the whole application and runs the bound action when a key reaches a
 * widget of one window. A bound key usually passes twice: the ShortcutOverride event is accepted
 * to reserve it, then the KeyPress that follows runs the action. Both passes use the same lookup
 * and ask the widget the same question. Bindings sit in one list in the order they were added,
 * which also decides between equal ones.
 */
#include "app/views/KeyRouter.h"

#include "app/platform/QtKeyMap.h"
#include "core/Exception.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace qb {

namespace {

// Asks the widget the toolkit's question "do you use this key yourself?" without
// passing it through any event filter, this router's included.
bool widgetClaims(QWidget* widget, const QKeyEvent& key) {
    QKeyEvent probe(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.nativeScanCode(),
                    key.nativeVirtualKey(), key.nativeModifiers(), key.text(), key.isAutoRepeat(),
                    ushort(key.count()));
    // A new event starts out accepted, so without this every widget would seem to claim the key.
    probe.ignore();
    // event() is protected in QWidget but public in QObject, hence the cast.
    static_cast<QObject*>(widget)->event(&probe);
    return probe.isAccepted();
}

} // namespace

KeyRouter::KeyRouter(QWidget* window, bool isMacOS, QObject* parent)
    : QObject(parent), window_(window), isMacOS_(isMacOS) {
    // Checked before the filter is installed, so a failed construction leaves no filter behind.
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    qApp->installEventFilter(this);
}

KeyRouter::~KeyRouter() {
    // The application object may already be gone when the router is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

void KeyRouter::addWindowBinding(const ShortcutGesture& gesture, std::function<void()> run) {
    // Nothing checks for duplicates: with two window bindings for one gesture, bindingFor() finds
    // the one added first.
    bindings_.append({nullptr, gesture, std::move(run), false});
}

void KeyRouter::addPanelBinding(QWidget* panel, const ShortcutGesture& gesture, std::function<void()> run,
                                bool permanent) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    bindings_.append({panel, gesture, std::move(run), permanent});
}

void KeyRouter::clearBindings() {
    // Window bindings are stored as not permanent, so all of them go; only panel bindings can
    // stay.
    bindings_.removeIf([](const Binding& binding) { return !binding.permanent; });
}

int KeyRouter::windowBindingCount() const {
    return int(std::count_if(bindings_.cbegin(), bindings_.cend(),
                             [](const Binding& binding) { return binding.panel.isNull(); }));
}

int KeyRouter::panelBindingCount(bool includePermanent) const {
    return int(
        std::count_if(bindings_.cbegin(), bindings_.cend(), [includePermanent](const Binding& binding) {
            return !binding.panel.isNull() && (includePermanent || !binding.permanent);
        }));
}

// The result points into the binding list and is valid only until that list changes, so a caller
// that runs it must copy it first.
const std::function<void()>* KeyRouter::bindingFor(QWidget* receiver, const QKeyEvent& event) const {
    // A dialog is its own window() even when this window is its parent, so its keys stop here.
    if (!receiver || !window_ || receiver->window() != window_)
        return nullptr;
    const std::optional<ShortcutGesture> gesture = QtKeyMap::fromKeyEvent(event, isMacOS_);
    if (!gesture)
        return nullptr;
    const Binding* windowBinding = nullptr;
    for (const Binding& binding : bindings_) {
        if (!(binding.gesture == *gesture))
            continue;
        if (binding.panel.isNull()) {
            // A window match is only remembered, as a panel match may still follow. With a gesture
            // bound first to the window and later to a panel, a key inside the panel runs the
            // panel's action and a key elsewhere runs the window's.
            if (!windowBinding)
                windowBinding = &binding;
        } else if (binding.panel == receiver || binding.panel->isAncestorOf(receiver)) {
            return &binding.run;
        }
    }
    return windowBinding ? &windowBinding->run : nullptr;
}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    // The application filter also sees events sent to objects that are not widgets, such as the
    // native window's QWindow; those pass through.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const std::function<void()>* run = bindingFor(widget, *key);
    // The widget is asked only when a binding exists, so other keys cause no extra probe event.
    if (!run || widgetClaims(widget, *key))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Accepted, the key comes back as a key press, which runs the binding below;
        // the menus' own key equivalents never see it.
        key->accept();
        return true;
    }
    const std::function<void()> action = *run; // the binding may replace the list
    action();
    // The key press ends here and the widget does not receive it.
    return true;
}

} // namespace qb
