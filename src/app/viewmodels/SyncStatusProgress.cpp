/*
 * Forwards progress texts to the settings model through a QPointer, which becomes null when the
 * model is destroyed; a null owner is refused at construction.
 */
#include "app/viewmodels/SyncStatusProgress.h"

#include "app/viewmodels/SettingsViewModel.h"
#include "core/Exception.h"

namespace qb {

SyncStatusProgress::SyncStatusProgress(SettingsViewModel* owner) : owner_(owner) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
}

void SyncStatusProgress::report(const QString& text) const {
    if (owner_)
        owner_->setSyncStatusText(text);
}

} // namespace qb
