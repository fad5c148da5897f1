// The keyboard of MainWindow: the key bindings made from the shortcut map, run by the
// window's KeyRouter, and the keys shown beside the menu items.

#include "app/platform/QtKeyMap.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/KeyRouter.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "core/shortcuts/ShortcutActions.h"

#include <QAction>

namespace qb {

int MainWindow::windowKeyBindingCount() const {
    return keyRouter_ ? keyRouter_->windowBindingCount() : 0;
}

int MainWindow::panelKeyBindingCount() const {
    return keyRouter_ ? keyRouter_->panelBindingCount() : 0;
}

void MainWindow::applyShortcuts() {
    const bool isMacOS = viewModel_->shortcutMap().isMacOS();
    if (!keyRouter_) {
        keyRouter_ = new KeyRouter(this, isMacOS, this);
        // Shift+Tab switches panels whatever the map says; it is bound once, for good.
        const std::optional<ShortcutGesture> backTab = ShortcutGesture::tryParse(QStringLiteral("Shift+Tab"));
        for (FilePanelView* view : {leftView_, rightView_}) {
            keyRouter_->addPanelBinding(
                view, *backTab, [this] { viewModel_->commands().command(QStringLiteral("switch_panel"))->execute(); }, true);
        }
    }
    keyRouter_->setIsMacOS(isMacOS);
    keyRouter_->clearBindings();
    for (const ShortcutBinding& binding : viewModel_->shortcutBindings()) {
        // A gesture Qt cannot name cannot be typed either: it gets no binding.
        if (QtKeyMap::toKeySequence(binding.gesture, isMacOS).isEmpty())
            continue;
        Command* command = binding.command;
        const QVariant parameter = binding.parameter;
        auto run = [command, parameter] { command->execute(parameter); };
        if (binding.panelScope) {
            keyRouter_->addPanelBinding(leftView_, binding.gesture, run);
            keyRouter_->addPanelBinding(rightView_, binding.gesture, run);
        } else {
            keyRouter_->addWindowBinding(binding.gesture, run);
        }
    }
    applyMenuGestures();
}

void MainWindow::applyMenuGestures() {
    // The key is shown after a tab in the caption rather than set as the item's
    // shortcut, so that the bindings above stay the only ones and never clash.
    const ShortcutMap& map = viewModel_->shortcutMap();
    for (auto it = menuIndex_.cbegin(); it != menuIndex_.cend(); ++it) {
        const QKeySequence sequence = QtKeyMap::toKeySequence(map.get(it.key()), map.isMacOS());
        for (QAction* item : it.value()) {
            QString text = item->text();
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            if (tab >= 0)
                text.truncate(tab);
            if (!sequence.isEmpty())
                text += QLatin1Char('\t') + sequence.toString(QKeySequence::NativeText);
            item->setText(text);
        }
    }
    auto gestureOf = [this](PanelContent content) {
        const ShortcutMap& shortcuts = viewModel_->shortcutMap();
        return QtKeyMap::toKeySequence(shortcuts.get(ShortcutActions::panelContentId(content)),
                                       shortcuts.isMacOS());
    };
    leftView_->setContentGestureOf(gestureOf);
    rightView_->setContentGestureOf(gestureOf);
}

} // namespace qb
