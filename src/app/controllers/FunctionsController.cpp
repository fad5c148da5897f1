// The Functions controller's frame, the directory-properties flow and the media scopes
// of the context menu.

#include "app/controllers/FunctionsController.h"

#include "app/controllers/IFunctionDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/viewmodels/EntryMenuScopes.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/Exception.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/preview/VideoFiles.h"

#include <algorithm>

namespace qb {

namespace {

constexpr int statusSeconds = 3;

} // namespace

// The pointers are checked in parameter order, so with several nulls the exception names the
// first. None of the three is owned; they have to outlive the controller.
FunctionsController::FunctionsController(MainWindowViewModel* window, ITransferDialogs* dialogs,
                                         IFunctionDialogs* functionDialogs, QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs), functionDialogs_(functionDialogs) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
}

QList<FileEntry> FunctionsController::entrySetOf(const FilePanelViewModel& panel) {
    QList<FileEntry> entries = panel.selectedEntries();
    if (entries.isEmpty()) {
        if (const std::optional<FileEntry> cursor = panel.entryUnderCursor())
            entries << *cursor;
    }
    // Filtering last means that a selection holding nothing but ".." ends empty and does not fall
    // back to the cursor entry.
    entries.removeIf([](const FileEntry& entry) { return entry.name == QLatin1String(".."); });
    return entries;
}

Task<void> FunctionsController::showWarningAsync(QString title, QString text) {
    auto box = dialogs_->showMessageAsync(std::move(title), std::move(text), std::nullopt, 0, -1,
                                          MessageIcon::Warning);
    co_await std::move(box);
}

Task<void> FunctionsController::showCriticalAsync(QString title, QString text) {
    auto box = dialogs_->showMessageAsync(std::move(title), std::move(text), std::nullopt, 0, -1,
                                          MessageIcon::Critical);
    co_await std::move(box);
}

void FunctionsController::showStatus(const QString& text) {
    if (!window_->isDisposed()) // a flow may end after its window closed
        window_->showStatus(text, statusSeconds);
}

void FunctionsController::restoreFocus() {
    if (!window_->isDisposed()) // a flow may end after its window closed
        dialogs_->restoreActivePanelFocus();
}

// For "/srv/data" the last slash is at 4, so the text from 5 on, "data", is the name. A normalised
// "/" leaves nothing after its slash and is returned whole, as is a path without a slash.
QString FunctionsController::directoryName(const QString& path) {
    const QString normalized = DirectoryMarks::normalize(path);
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? normalized : normalized.mid(slash + 1);
    return last.isEmpty() ? normalized : last;
}

Task<void> FunctionsController::showDirectoryPropertiesAsync(FilePanelViewModel* panel,
                                                                    std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The file system may be null, so it is tested before its capabilities are read.
    if (!panel->fileSystem() || !panel->fileSystem()->capabilities().local)
        co_return;
    if (entry && !entry->isDir())
        co_return;
    // Path and name are worked out before the dialog is awaited. The panel is not touched after
    // that, so it need not outlive the dialog.
    const QString path = entry ? entry->path : panel->path();
    const QString name = entry ? entry->name : directoryName(path);
    const std::optional<DirectoryMark> existing =
        DirectoryMarks::find(window_->settings().directoryMarks, path);
    auto model = std::make_shared<DirectoryPropertiesViewModel>(name, path, existing);
    auto showing = functionDialogs_->showDirectoryPropertiesAsync(model);
    const bool accepted = co_await std::move(showing);
    // A yes from the dialog is not enough: the model has to hold acceptable values too before a
    // mark is built from it. The focus goes back on either answer.
    if (accepted && model->canAccept())
        window_->setDirectoryMark(model->toMark());
    dialogs_->restoreActivePanelFocus();
}

// Directories are ruled out first, so a folder named "clips.mp4" does not count, while "A.MP4"
// does because case is ignored.
bool FunctionsController::isMp4(const FileEntry& entry) {
    if (entry.isDir())
        return false;
    return entry.extension().compare(QLatin1String(".mp4"), Qt::CaseInsensitive) == 0;
}

namespace {

// A selection replaces the given entry altogether: with a video and a text file selected the video
// test fails, even if the entry itself is a video. A null panel counts as having no selection.
bool scopeHolds(const FilePanelViewModel* panel, const std::optional<FileEntry>& entry,
                bool (*test)(const FileEntry&)) {
    const QList<FileEntry> selected = panel ? panel->selectedEntries() : QList<FileEntry>();
    // std::all_of is true for an empty range, so without this check an empty selection would pass
    // every test and the entry would not be looked at.
    if (!selected.isEmpty())
        return std::all_of(selected.begin(), selected.end(), test);
    return entry && test(*entry);
}

} // namespace

bool FunctionsController::isVideoScope(const FilePanelViewModel* panel,
                                       const std::optional<FileEntry>& entry) {
    return scopeHolds(panel, entry, &VideoFiles::isVideoFile);
}

bool FunctionsController::isAudioExtractionScope(const FilePanelViewModel* panel,
                                                 const std::optional<FileEntry>& entry) {
    return scopeHolds(panel, entry, &FunctionsController::isMp4);
}

// The lambdas capture nothing and call static methods only, so the scopes stay usable after the
// controller is gone.
EntryMenuScopes FunctionsController::entryMenuScopes() {
    EntryMenuScopes scopes;
    scopes.isVideoScope = [](FilePanelViewModel* panel, const FileEntry& entry) {
        return isVideoScope(panel, entry);
    };
    scopes.isAudioExtractionScope = [](FilePanelViewModel* panel, const FileEntry& entry) {
        return isAudioExtractionScope(panel, entry);
    };
    return scopes;
}

} // namespace qb
