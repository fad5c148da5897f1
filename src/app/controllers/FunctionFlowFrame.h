#pragma once

#include "app/controllers/FunctionsWorkingWindow.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"

#include <QList>
#include <QString>

namespace qb {

class FilePanelViewModel;
class IFunctionWindow;
class ITransferDialogs;
class OperationScope;

// The frame every Functions flow shares, held by each flow's controller: the entry set
// of the active panel (the selection in row order, else the cursor entry), a Warning box
// for a refusal before any work and a Critical box for a failed one, a status text for
// three seconds, the focus back on the active panel, and the cancellable working window.
// It owns nothing and reaches the window through its two seams; after the window has
// been disposed the status line and the focus are left alone.
class FunctionFlowFrame {
public:
    // Null arguments are argument errors naming "window" and "dialogs".
    FunctionFlowFrame(IFunctionWindow* window, ITransferDialogs* dialogs);

    IFunctionWindow* window() const { return window_; }
    ITransferDialogs* dialogs() const { return dialogs_; }

    // The selection in row order, else the cursor entry; never "..".
    static QList<FileEntry> entrySetOf(const FilePanelViewModel& panel);

    Task<void> showWarningAsync(QString title, QString text);
    Task<void> showCriticalAsync(QString title, QString text);
    void showStatus(const QString& text);
    void restoreFocus();
    // Opens the working window of the operation and shows it over the main window.
    FunctionsWorkingWindow openWorkingWindow(OperationScope& operation, const QString& title,
                                             const QString& message);

private:
    IFunctionWindow* window_;
    ITransferDialogs* dialogs_;
};

} // namespace qb
