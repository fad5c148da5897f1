#pragma once

#include "app/viewmodels/MessageRequest.h"

#include <QString>

#include <memory>
#include <optional>

class QObject;

namespace qb {

class CommandRegistry;
class FilePanelViewModel;
class IDelayScheduler;
class ShortcutMap;

// What Help, About and System Information use of their window: the live shortcut map
// Help is built from, the commands (Help hands over to the shortcut editor), the message
// box, the panel the focus goes back to, and the scheduler System Information ticks on.
class IHelpWindow {
public:
    virtual ~IHelpWindow() = default;

    virtual const ShortcutMap& shortcutMap() const = 0;
    virtual CommandRegistry& commands() const = 0;
    virtual void showMessage(const QString& title, const QString& text, MessageIcon icon = MessageIcon::None,
                             const std::optional<QString>& link = std::nullopt) = 0;
    virtual FilePanelViewModel* activePanel() const = 0;
    virtual void requestPanelFocus(FilePanelViewModel* panel) = 0;
    virtual const std::shared_ptr<IDelayScheduler>& scheduler() const = 0;
    // True once the window is being closed.
    virtual bool isDisposed() const = 0;
    // The window as a QObject: the parent of the flow.
    virtual QObject* windowObject() = 0;
};

} // namespace qb
