#pragma once

#include "app/controllers/ITransferExecutionDialogs.h"

#include <QString>
#include <optional>

namespace qb {

// The main window as seen by the file-operations controller: the execution dialogs
// plus the one-line name prompt it owns.
class IFileOperationDialogs : public virtual ITransferExecutionDialogs {
public:
    // The entered text, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askTextAsync(QString title, QString prompt,
                                                             QString defaultText) = 0;
};

} // namespace qb
