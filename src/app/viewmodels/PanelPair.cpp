/*
 * Holds both panels, tracks the active one and moves file systems between them. Activation comes
 * through setActive, which the panels also reach by the callbacks handed to them at construction;
 * activateLeft has to run first, as setActive switches the previously active panel off. Replacing
 * and swapping ask isShown before disconnectAsync closes a connection, so one that the other panel
 * still uses stays open. The coroutines watch the panels through QPointer, as a panel may go
 * during an await.
 */
#include "app/viewmodels/PanelPair.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/RemoteFileSystems.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace qb {

PanelPair::PanelPair(FileSystemPtr fileSystem, std::shared_ptr<IDelayScheduler> scheduler,
                     const QString& homeDirectory, QObject* parent)
    : QObject(parent) {
    // The panels keep these callbacks and may call them while the pair is being destroyed.
    left_ =
        new FilePanelViewModel(PanelSide::Left, fileSystem, whileAlive(this, [this] { setActive(left_); }),
                               scheduler, homeDirectory, this);
    right_ =
        new FilePanelViewModel(PanelSide::Right, fileSystem, whileAlive(this, [this] { setActive(right_); }),
                               scheduler, homeDirectory, this);
}

// Compares the pointers, not the places: two separate connections to one host count as different
// file systems here.
bool PanelPair::isShown(const FileSystemPtr& fileSystem) const {
    return (left_ && left_->fileSystem() == fileSystem) || (right_ && right_->fileSystem() == fileSystem);
}

void PanelPair::activateLeft() {
    active_ = left_;
    left_->setIsActive(true);
}

void PanelPair::setActive(FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (panel != left_ && panel != right_)
        throw ArgumentException(QStringLiteral("panel"), QStringLiteral("Panel nie należy do tego okna."));
    if (panel == active_) {
        panel->setIsActive(true);
        return;
    }
    // The old panel goes off before the new one goes on, and active_ is already changed when the
    // signal leaves, so a listener that asks active() gets the new panel.
    active_->setIsActive(false);
    active_ = panel;
    panel->setIsActive(true);
    Q_EMIT activeChanged();
}

Task<void> PanelPair::disconnectAsync(FileSystemPtr fileSystem) {
    if (!fileSystem || !RemoteFileSystems::isSftpOrFtp(fileSystem.get()))
        co_return;
    // The lambda keeps its own FileSystemPtr, so the object lasts until the close has ended even
    // if no panel holds it any more.
    auto closing = WorkerTask::run(nullptr, CancellationToken::none(), [fileSystem] {
        try {
            RemoteFileSystems::disconnect(fileSystem);
        } catch (const std::exception&) {
            // The user already left this connection; a failing close is of no interest.
        }
        return true;
    });
    co_await std::move(closing);
}

Task<bool> PanelPair::replaceFileSystemAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                             QString path) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    QPointer<FilePanelViewModel> guard(panel);
    // Read before the switch; afterwards the panel reports the new file system and the old one
    // could no longer be found for closing.
    const FileSystemPtr previous = panel->fileSystem();
    auto switching = panel->setFileSystemAsync(fileSystem, path);
    const bool switched = co_await std::move(switching);
    if (!switched) {
        // The switch failed, so the new connection belongs to no panel and is closed, unless it is
        // the one the panel had before or the other panel shows it.
        if (fileSystem != previous && !isShown(fileSystem)) {
            auto closing = disconnectAsync(fileSystem);
            co_await std::move(closing);
        }
        co_return false;
    }
    // The other panel may still show the previous file system (a shared paired
    // computer, or the one left after a failed swap): its connection stays open then.
    if (previous != fileSystem && !isShown(previous)) {
        auto closing = disconnectAsync(previous);
        co_await std::move(closing);
    }
    if (guard)
        guard->setContent(PanelContent::Files);
    co_return true;
}

Task<void> PanelPair::swapAsync(std::function<void()> swapped) {
    if (swapRunning_)
        co_return;
    // Set before the first await, so a second request arriving while this one is suspended already
    // finds it.
    swapRunning_ = true;
    try {
        // swapOnceAsync has several early exits; running it from here lets the flag be cleared in
        // one place for each of them.
        auto swapping = swapOnceAsync(std::move(swapped));
        co_await std::move(swapping);
    } catch (...) {
        // A closing window ends the await here too, while the pair still lives.
        swapRunning_ = false;
        throw;
    }
    swapRunning_ = false;
}

Task<void> PanelPair::swapOnceAsync(std::function<void()> swapped) {
    QPointer<FilePanelViewModel> left(left_);
    QPointer<FilePanelViewModel> right(right_);
    const auto cursorName = [](const FilePanelViewModel* panel) -> std::optional<QString> {
        const std::optional<FileEntry> entry = panel->entryUnderCursor();
        return entry ? std::optional<QString>(entry->name) : std::nullopt;
    };
    // Both sides are recorded before anything moves: the first switch overwrites the left panel's
    // state, which the second switch and the way back still need.
    const FileSystemPtr leftFileSystem = left->fileSystem();
    const QString leftPath = left->path();
    const std::optional<QString> leftCursor = cursorName(left);
    const PanelContent leftContent = left->content();
    const FileSystemPtr rightFileSystem = right->fileSystem();
    const QString rightPath = right->path();
    const std::optional<QString> rightCursor = cursorName(right);
    const PanelContent rightContent = right->content();

    // A failed switch puts its own panel back; a failure of the second one also puts
    // the first one back, so that no file system is left in no panel.
    auto first = left->setFileSystemAsync(rightFileSystem, rightPath, rightCursor);
    const bool leftMoved = co_await std::move(first);
    // With the left panel not moved, the right one has not been touched either, so there is
    // nothing to undo.
    if (!leftMoved || !left || !right)
        co_return;
    auto second = right->setFileSystemAsync(leftFileSystem, leftPath, leftCursor);
    const bool rightMoved = co_await std::move(second);
    if (!left || !right)
        co_return;
    if (!rightMoved) {
        // The left panel already holds the right one's file system, so it returns to its recorded
        // place and cursor.
        auto back = left->setFileSystemAsync(leftFileSystem, leftPath, leftCursor);
        const bool restored = co_await std::move(back);
        // The way back failed as well. The left file system is closed only if neither panel shows
        // it; when both panels shared it from the start, it stays open.
        if (!restored && !isShown(leftFileSystem)) {
            auto closing = disconnectAsync(leftFileSystem);
            co_await std::move(closing);
        }
        co_return;
    }
    // The content kinds are exchanged only now, so a failed swap leaves them as they were.
    left->setContent(rightContent);
    right->setContent(leftContent);
    if (swapped)
        swapped();
}

Task<void> PanelPair::refreshAsync() {
    QPointer<FilePanelViewModel> left(left_);
    QPointer<FilePanelViewModel> right(right_);
    if (left && left->content() == PanelContent::Files) {
        auto task = left->refreshKeepingMarksAsync();
        co_await std::move(task);
    }
    // Checked after the left panel's refresh has ended, as the right panel may have gone or turned
    // to another content during that await.
    if (right && right->content() == PanelContent::Files) {
        auto task = right->refreshKeepingMarksAsync();
        co_await std::move(task);
    }
}

void PanelPair::pushDirectoryMarks(const QList<DirectoryMark>& marks) {
    for (FilePanelViewModel* panel : {left_, right_}) {
        // Equal marks are skipped, so a panel rebuilds its disc template only when its marks
        // really changed.
        if (panel->directoryMarks() != marks) {
            panel->setDirectoryMarks(marks);
            panel->refreshDiscTemplate();
        }
    }
}

void PanelPair::dispose() {
    left_->dispose();
    right_->dispose();
}

} // namespace qb
