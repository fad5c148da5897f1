/*
 * Opens the properties dialog of a directory and stores the disc-template mark the user accepts.
 * The flow looks up the mark saved for the path, puts it into a view model, waits for the dialog
 * and then writes the model's mark back through the frame's window. The model is held by a shared
 * pointer, so what was edited can still be read once the dialog has closed.
 */
#include "app/controllers/DiscTemplatesController.h"

#include "app/controllers/IDiscTemplateDialogs.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/Exception.h"
#include "core/configuration/DirectoryMarks.h"

namespace qb {

DiscTemplatesController::DiscTemplatesController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                                 IDiscTemplateDialogs* functionDialogs, QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs) {
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
}

// For a normalised "/home/docs" the last slash is at index 5 and "docs" is returned; for "/"
// nothing follows the slash, so the whole path is kept.
QString DiscTemplatesController::directoryName(const QString& path) {
    const QString normalized = DirectoryMarks::normalize(path);
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? normalized : normalized.mid(slash + 1);
    return last.isEmpty() ? normalized : last;
}

Task<void> DiscTemplatesController::showDirectoryPropertiesAsync(FilePanelViewModel* panel,
                                                                 std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (!panel->fileSystem() || !panel->fileSystem()->capabilities().local)
        co_return;
    if (entry && !entry->isDir())
        co_return;
    const QString path = entry ? entry->path : panel->path();
    const QString name = entry ? entry->name : directoryName(path);
    const std::optional<DirectoryMark> existing =
        DirectoryMarks::find(frame_.window()->directoryMarks(), path);
    auto model = std::make_shared<DirectoryPropertiesViewModel>(name, path, existing);
    auto showing = functionDialogs_->showDirectoryPropertiesAsync(model);
    const bool accepted = co_await std::move(showing);
    // A dismissed dialog or a model that cannot be accepted leaves the stored marks alone; focus
    // is restored in both cases.
    if (accepted && model->canAccept())
        frame_.window()->setDirectoryMark(model->toMark());
    frame_.dialogs()->restoreActivePanelFocus();
}

} // namespace qb
