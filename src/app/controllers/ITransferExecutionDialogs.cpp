/*
 * Supplies the answers a window inherits when it does not override them: the yes/no question goes
 * through its own message box, while the password and clipboard requests complete at once.
 */
#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/controllers/ITransferDialogs.h"

#include "core/loc/Loc.h"

namespace qb {

Task<bool> ITransferExecutionDialogs::askYesNoAsync(QString title, QString message, MessageIcon icon) {
    const QStringList buttons{Loc::tr(QStringLiteral("common.yes")), Loc::tr(QStringLiteral("common.no"))};
    auto asking = showMessageAsync(std::move(title), std::move(message), buttons, 1, 1, icon);
    const int answer = co_await std::move(asking);
    // Yes is index 0; No, or a box closed without a button, gives false.
    co_return answer == 0;
}

Task<std::optional<QString>>
ITransferDialogs::askArchivePasswordAsync(std::shared_ptr<ArchivePasswordViewModel>) {
    co_return std::nullopt;
}

Task<void> ITransferDialogs::copyToClipboardAsync(QString) {
    co_return;
}

} // namespace qb
