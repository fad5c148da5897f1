#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include "app/viewmodels/ManageSavedRecordsViewModel.h"
#include <QList>
#include <QString>
#include <optional>

namespace qb {

// The terminal manager's working copy of the saved SSH and Telnet connections: connect,
// add, edit and delete. Its caller saves the copy when it changed and then opens the
// terminal chosen. The add, edit and delete commands of a panel's Terminals list use it
// too, without a window. UI thread only.
class TerminalManageViewModel final : public ManageSavedRecordsViewModel<TerminalConnectionInfo> {
    Q_OBJECT

public:
    // None: a new terminal; the accepted terminal, or none when cancelled.
    using Editor = RecordEditor;

    explicit TerminalManageViewModel(QList<TerminalConnectionInfo> connections, QObject* parent = nullptr);

    // A missing editor is an argument error naming "editor". An error of the editor or
    // the notifier ends the operation with the list unchanged.
    Task<void> addAsync(Editor editor, DuplicateNotifier notifier = {});
    Task<void> editSelectedAsync(Editor editor, DuplicateNotifier notifier = {});
    // A missing name is an argument error naming "name".
    bool hasDuplicateName(const QString& name, int skip) const override;
};

} // namespace qb
