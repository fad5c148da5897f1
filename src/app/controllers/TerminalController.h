#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include "app/viewmodels/Task.h"

#include <memory>
#include <optional>

namespace qb {

class ITerminalDialogs;
class ITransferExecutionDialogs;
class ITerminalWindow;
class TerminalLauncher;
class TerminalManageViewModel;

// The one place where a window's commands on its saved SSH and Telnet terminals become
// changes of the settings and terminal windows. Opening a terminal checks the host and
// user (nothing that a client could read as an option, nothing but name characters),
// finds the client program, builds its argument list and hands it to the launcher,
// which never passes it through a shell; the outcome goes to the status line or a
// message box. Every change of the list works on a copy of the saved one and hands the
// result whole to the window, which saves the "terminals" section and refreshes the
// panels. Dialogs are reached through the window's seams only. UI thread only; each
// operation is one short coroutine that waits on the user, never on the terminal.
class TerminalController final : public QObject {
    Q_OBJECT

public:
    // The first three are required: argument errors naming "window", "dialogs" and
    // "terminalDialogs". No launcher: one that searches PATH on the running system.
    TerminalController(ITerminalWindow* window, ITransferExecutionDialogs* dialogs,
                       ITerminalDialogs* terminalDialogs, std::shared_ptr<TerminalLauncher> launcher = {},
                       QObject* parent = nullptr);
    ~TerminalController() override;

    const std::shared_ptr<TerminalLauncher>& launcher() const { return launcher_; }

    // Index-based operations do nothing (false, none) for an index outside the saved list.
    Task<void> openSavedConnectionAsync(int index);
    Task<void> openConnectionAsync(TerminalConnectionInfo info);
    // Saves the manager's changes before it opens the terminal chosen there; the focus
    // goes back to the active panel in every case.
    Task<void> manageTerminalsAsync();
    // category: "" at the top level (a null text is an argument error naming "category").
    Task<bool> addConnectionAsync(QString category);
    Task<bool> editConnectionAsync(int index);
    Task<bool> deleteConnectionAsync(int index);
    Task<std::optional<QString>> addCategoryAsync();
    // The new name, or none when nothing changed (an unlisted category, cancel, the same text).
    Task<std::optional<QString>> renameCategoryAsync(QString category);
    Task<bool> deleteCategoryAsync(QString category);
    // "" is the main list; a null text is an argument error naming "category".
    bool moveToCategory(int index, const QString& category);
    Task<void> notifyDuplicateAsync(QString name);
    // Saves the model's list when it changed; true when it did.
    bool saveChanges(const TerminalManageViewModel& model);

private:
    Task<void> showErrorAsync(QString text, bool critical);
    std::unique_ptr<TerminalManageViewModel> savedModel(int index) const;
    Task<void> runEditorAsync(TerminalManageViewModel* model, bool add,
                                     std::optional<TerminalConnectionInfo> seed);

    ITerminalWindow* window_;
    ITransferExecutionDialogs* dialogs_;
    ITerminalDialogs* terminalDialogs_;
    std::shared_ptr<TerminalLauncher> launcher_;
};

} // namespace qb
