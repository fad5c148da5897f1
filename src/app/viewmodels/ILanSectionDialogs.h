#pragma once

#include <QString>
#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class PairingViewModel;

// The window that owns the LAN section of the sync tab: it asks the section's yes/no
// questions and shows the pairing dialog over itself. The settings window is the one
// implementation; tests use fakes.
class ILanSectionDialogs {
public:
    virtual ~ILanSectionDialogs() = default;
    // True only when the user chose the confirming button (Cancel is the default).
    virtual Task<bool> confirmAsync(QString title, QString text, QString confirmText) = 0;
    // Shows the pairing dialog over the model, modal to this window, until it closes.
    virtual Task<void> showPairingAsync(std::shared_ptr<PairingViewModel> model) = 0;
};

} // namespace qb
