#include "app/controllers/ITransferExecutionDialogs.h"

#include "core/loc/Loc.h"

namespace qb {

QCoro::Task<bool> ITransferExecutionDialogs::askYesNoAsync(QString title, QString message, MessageIcon icon) {
    const QStringList buttons{Loc::tr(QStringLiteral("common.yes")), Loc::tr(QStringLiteral("common.no"))};
    const int answer = co_await showMessageAsync(std::move(title), std::move(message), buttons, 1, 1, icon);
    co_return answer == 0;
}

} // namespace qb
