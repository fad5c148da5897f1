#include "app/controllers/FunctionsController.h"

#include "app/controllers/IFunctionDialogs.h"
#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/Exception.h"
#include "core/configuration/DirectoryMarks.h"

#include <QPointer>

namespace qb {

FunctionsController::FunctionsController(MainWindowViewModel* window, ITransferExecutionDialogs* dialogs,
                                         IFunctionDialogs* functionDialogs, QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs), functionDialogs_(functionDialogs) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
}

QString FunctionsController::directoryName(const QString& path) {
    const QString normalized = DirectoryMarks::normalize(path);
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? normalized : normalized.mid(slash + 1);
    return last.isEmpty() ? normalized : last;
}

QCoro::Task<void> FunctionsController::showDirectoryPropertiesAsync(FilePanelViewModel* panel,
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
        DirectoryMarks::find(window_->settings().directoryMarks, path);
    auto model = std::make_shared<DirectoryPropertiesViewModel>(name, path, existing);
    QPointer<FunctionsController> self(this);
    auto showing = functionDialogs_->showDirectoryPropertiesAsync(model);
    const bool accepted = co_await std::move(showing);
    if (!self)
        co_return;
    if (accepted && model->canAccept())
        window_->setDirectoryMark(model->toMark());
    dialogs_->restoreActivePanelFocus();
}

} // namespace qb
