// The pairing dialog shown over the settings window for its LAN section.

#include "app/viewmodels/PairingViewModel.h"
#include "app/views/SettingsWindow.h"
#include "core/Exception.h"

namespace qb {

QCoro::Task<void> SettingsWindow::showPairingAsync(std::shared_ptr<PairingViewModel> model) {
    if (!model)
        throw ArgumentNullException(QStringLiteral("model"));
    // The pairing window is not part of this build yet.
    throw InvalidOperationException(QStringLiteral("The pairing window is not available."));
    co_return;
}

} // namespace qb
