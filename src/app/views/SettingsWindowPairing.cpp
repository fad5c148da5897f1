// The pairing dialog shown over the settings window for its LAN section.

#include "app/viewmodels/PairingViewModel.h"
#include "app/views/PairingWindow.h"
#include "app/views/SettingsWindow.h"
#include "core/Exception.h"

namespace qb {

Task<void> SettingsWindow::showPairingAsync(std::shared_ptr<PairingViewModel> model) {
    if (!model)
        throw ArgumentNullException(QStringLiteral("model"));
    // Modal over this window until it closes; the section disposes the model again
    // afterwards, which returns at once.
    auto showing = PairingWindow::showAsync(this, std::move(model));
    co_await std::move(showing);
}

} // namespace qb
