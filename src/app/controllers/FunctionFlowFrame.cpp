/*
 * Gathers the entries a flow works on and carries its messages, status texts, focus changes and
 * working window to the window and the dialogs it was given. The constructor refuses null for
 * both, so the methods use the pointers unchecked; they are raw and not owned, so both objects
 * must outlive the frame. The two message methods differ only in their icon and end once the
 * awaited box does.
 */
#include "app/controllers/FunctionFlowFrame.h"

#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/Exception.h"

namespace qb {

namespace {

constexpr int statusSeconds = 3;

} // namespace

FunctionFlowFrame::FunctionFlowFrame(IFunctionWindow* window, ITransferDialogs* dialogs)
    : window_(window), dialogs_(dialogs) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
}

QList<FileEntry> FunctionFlowFrame::entrySetOf(const FilePanelViewModel& panel) {
    QList<FileEntry> entries = panel.selectedEntries();
    if (entries.isEmpty()) {
        if (const std::optional<FileEntry> cursor = panel.entryUnderCursor())
            entries << *cursor;
    }
    // This comes after the fallback, so a cursor resting on ".." gives an empty list, and callers
    // must expect one.
    entries.removeIf([](const FileEntry& entry) { return entry.name == QLatin1String(".."); });
    return entries;
}

Task<void> FunctionFlowFrame::showWarningAsync(QString title, QString text) {
    auto box = dialogs_->showMessageAsync(std::move(title), std::move(text), std::nullopt, 0, -1,
                                          MessageIcon::Warning);
    co_await std::move(box);
}

Task<void> FunctionFlowFrame::showCriticalAsync(QString title, QString text) {
    auto box = dialogs_->showMessageAsync(std::move(title), std::move(text), std::nullopt, 0, -1,
                                          MessageIcon::Critical);
    co_await std::move(box);
}

// A flow reaches these only while its window is open: the window's close ends every
// await of the flow with OperationCanceled, and a flow that catches it rethrows while
// TaskScope::isStopping() before it tells anything.
void FunctionFlowFrame::showStatus(const QString& text) {
    window_->showStatus(text, statusSeconds);
}

void FunctionFlowFrame::restoreFocus() {
    dialogs_->restoreActivePanelFocus();
}

FunctionsWorkingWindow FunctionFlowFrame::openWorkingWindow(OperationScope& operation, const QString& title,
                                                            const QString& message) {
    // The model is shown before the window is returned, so a caller gets a working window that was
    // already handed to the dialogs.
    FunctionsWorkingWindow working = FunctionsWorkingWindow::open(operation, title, message);
    dialogs_->showPreparation(working.model);
    return working;
}

} // namespace qb
