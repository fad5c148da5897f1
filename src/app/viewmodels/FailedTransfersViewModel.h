#pragma once

#include "core/transfers/TransferRecords.h"

#include <QList>
#include <QString>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class IFileSaveDialog;
class TransferLog;

// The model of the failed-files window shown after a copy or move: a header with the
// count, the items as one text (source, destination, error; three lines each) and
// saving that text to a file of the user's choice. It never changes: the list is a
// copy taken when the run ended.
class FailedTransfersViewModel {
public:
    // No log: the process-wide transfer log. serverInvolved: a side of the transfer was a
    // server, so the log also holds its conversation, which the hint then names.
    explicit FailedTransfersViewModel(QList<FailedTransfer> failedFiles, const TransferLog* log = nullptr,
                                      bool serverInvolved = true);

    QString title() const;
    QString message() const;
    QString keyboardHint() const;
    // The log is on and has not stopped itself after a write error.
    bool logHintVisible() const;
    QString logHint() const;
    QString reportText() const;
    const QList<FailedTransfer>& failedFiles() const { return failedFiles_; }

    // None when saved or when no file was chosen; otherwise the error text to show.
    // A null dialog is an argument error naming "dialog". Failures other than
    // input/output, access and argument errors reach the caller.
    Task<std::optional<QString>> saveAsync(IFileSaveDialog* dialog) const;

private:
    QList<FailedTransfer> failedFiles_;
    const TransferLog* log_;
    bool serverInvolved_;
};

} // namespace qb
