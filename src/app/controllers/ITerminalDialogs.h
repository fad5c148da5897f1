#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include <QString>
#include <QStringList>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class TerminalManageViewModel;

// The window's seam for the saved SSH and Telnet terminals: the terminal dialog, the
// terminal manager and the category-name prompt, all modal over the main window.
class ITerminalDialogs {
public:
    virtual ~ITerminalDialogs() = default;

    // The terminal dialog with the window's terminal categories and key picker: the
    // accepted connection, or none when cancelled.
    virtual Task<std::optional<TerminalConnectionInfo>>
    showTerminalConnectionAsync(std::optional<TerminalConnectionInfo> connection) = 0;
    // The terminal manager over the model; completes when it closed.
    virtual Task<void> showManageTerminalsAsync(TerminalManageViewModel* model) = 0;
    // The category-name prompt with its duplicate rule: the trimmed name, or none.
    virtual Task<std::optional<QString>> askCategoryNameAsync(QString title, QStringList categories,
                                                                     std::optional<QString> currentName) = 0;
};

} // namespace qb
