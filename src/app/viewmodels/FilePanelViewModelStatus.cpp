// FilePanelViewModel: summary row, disk space, disc template and the texts around the
// list. Split from FilePanelViewModel.cpp by responsibility.
#include "app/viewmodels/FilePanelViewModel.h"

#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/burning/DiscImageSize.h"
#include "core/burning/DiscPresets.h"
#include "core/burning/DiscTemplateTexts.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/drives/DriveList.h"
#include "core/drives/IDiskSpaceSource.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QPointer>

namespace qb {

namespace {

// Fills in what surrounds the rows: the summary, the disk space line, the disc template usage and
// the info and title texts. The three slow values share one pattern: a refresh raises a generation
// number, a coroutine does the work through WorkerTask, and its result is stored only if the
// number is still the same. Summary and disc scans are also cancelled when replaced, while a disk
// space query is left to finish and its result ignored. Setters compare before they signal, so
// repeated values cause no updates in the views.
constexpr qint64 shownPurgeableMinimum = 1048576;

} // namespace

void FilePanelViewModel::setContent(PanelContent value) {
    if (content_ == value)
        return;
    content_ = value;
    // Rename and filter belong to the file list, so leaving it drops the edit without committing
    // and removes the filter. Both calls do nothing when there is nothing to end.
    if (value != PanelContent::Files) {
        finishInlineRename(false);
        clearFilter();
    }
    // The view mode, disconnect button, title, disk space and template usage are signalled along
    // with the content, although their own fields have not changed here, so that bindings read
    // them again for the new content.
    Q_EMIT contentChanged();
    Q_EMIT isIconsViewChanged();
    Q_EMIT isDisconnectVisibleChanged();
    Q_EMIT contentTitleChanged();
    Q_EMIT diskSpaceChanged();
    Q_EMIT templateUsageChanged();
}

// The file list has no title of its own. For the other contents the selected category is appended
// after an arrow, but only if both parts have text.
QString FilePanelViewModel::contentTitle() const {
    QString title;
    switch (content_) {
    case PanelContent::Connections:
        title = Loc::tr(QStringLiteral("ftp.connections.title"));
        break;
    case PanelContent::Terminals:
        title = Loc::tr(QStringLiteral("terminal.manage.title"));
        break;
    case PanelContent::Files:
        return QString();
    }
    if (!title.isEmpty() && !items_->category().isEmpty())
        title += QStringLiteral(" \u203A ") + items_->category();
    return title;
}

void FilePanelViewModel::setSizeDisplayUnit(SizeUnit value) {
    if (listing_.sizeUnit() == value)
        return;
    listing_.setSizeUnit(value);
    publishRows();
}

void FilePanelViewModel::setSummarySizeUnit(SizeUnit value) {
    if (listing_.summarySizeUnit() == value)
        return;
    listing_.setSummarySizeUnit(value);
    publishRows();
}

void FilePanelViewModel::setSummaryRecursiveLocal(bool value) {
    if (summaryRecursiveLocal_ == value)
        return;
    summaryRecursiveLocal_ = value;
    refreshSummary();
}

void FilePanelViewModel::setSummaryRecursiveNetwork(bool value) {
    if (summaryRecursiveNetwork_ == value)
        return;
    summaryRecursiveNetwork_ = value;
    refreshSummary();
}

void FilePanelViewModel::setSummaryRecursiveRemote(bool value) {
    if (summaryRecursiveRemote_ == value)
        return;
    summaryRecursiveRemote_ = value;
    refreshSummary();
}

void FilePanelViewModel::setIsNetworkPath(std::function<bool(const QString&)> isNetworkPath) {
    // An empty function is ignored, so the present callback stays; scanSummaryAsync calls it
    // without testing it first.
    if (isNetworkPath)
        isNetworkPath_ = std::move(isNetworkPath);
}

// --- Summary row ------------------------------------------------------------------

bool FilePanelViewModel::mayScanRecursively() const {
    if (isRemote_)
        return summaryRecursiveRemote_;
    if (isLocalFileSystem())
        return summaryRecursiveLocal_ || summaryRecursiveNetwork_;
    return summaryRecursiveLocal_;
}

// Shows the directly listed entries at once and lets a recursive scan replace them later. Call it
// again when the entries, the path or a recursion setting changes, since the scan works on copies
// taken here.
void FilePanelViewModel::refreshSummary() {
    const quint32 generation = ++summaryGeneration_;
    if (summaryCancellation_) {
        summaryCancellation_->cancel();
        summaryCancellation_.reset();
    }
    const DirectorySummary direct = DirectorySummary::of(listing_.entries());
    if (!mayScanRecursively()) {
        listing_.setSummary(direct);
        publishRows();
        return;
    }
    // The scanning flag is set on a copy. The untouched direct summary goes along as the fallback,
    // so a failed or skipped scan does not leave the row looking busy.
    DirectorySummary provisional = direct;
    provisional.scanning = true;
    listing_.setSummary(provisional);
    publishRows();
    summaryCancellation_ = std::make_shared<CancellationSource>();
    scanSummaryAsync(fileSystem_, path_, showHiddenFiles_, direct, generation, summaryCancellation_);
}

Task<void> FilePanelViewModel::scanSummaryAsync(FileSystemPtr fileSystem, QString path, bool showHidden,
                                                DirectorySummary fallback, quint32 generation,
                                                std::shared_ptr<CancellationSource> source) {
    const CancellationToken token = source->token();
    DirectorySummary result = fallback;
    try {
        bool count;
        if (fileSystem && fileSystem->capabilities().local && !isRemote_) {
            // The callback is copied into the worker's lambda, so the pool does not read a panel
            // field that setIsNetworkPath could change meanwhile. The check itself runs on the
            // pool because asking about a mount may block.
            const auto isNetworkPath = isNetworkPath_;
            auto probe = WorkerTask::run(this, CancellationToken::none(),
                                         [isNetworkPath, path] { return isNetworkPath(path); });
            const bool network = co_await std::move(probe);
            // With only the network setting on and a path that is not on a network, count is
            // false: nothing is scanned and the fallback replaces the provisional summary.
            count = network ? summaryRecursiveNetwork_ : summaryRecursiveLocal_;
        } else {
            count = mayScanRecursively();
        }
        if (count) {
            auto scan =
                WorkerTask::run(this, token, [fileSystem, path, showHidden](const CancellationToken& token) {
                    return DirectorySummary::scan(fileSystem.get(), path, showHidden, token);
                });
            result = co_await std::move(scan);
        }
    } catch (const OperationCanceled&) {
        co_return;
    } catch (...) {
        // An error raised after cancellation is treated as part of the cancellation. Any other
        // failure shows the direct summary instead of none.
        if (token.isCancellationRequested())
            co_return;
        result = fallback;
    }
    // A scan that finished just before it was cancelled still arrives here, and the number keeps
    // it from overwriting the summary of a newer refresh.
    if (generation != summaryGeneration_)
        co_return;
    listing_.setSummary(result);
    publishRows();
}

// --- Disk space -------------------------------------------------------------------

void FilePanelViewModel::setDiskSpaceSource(std::shared_ptr<IDiskSpaceSource> source) {
    diskSpaceSource_ = std::move(source);
    // Answers from the previous source are made stale and the running state is forgotten, so the
    // next refresh asks the new source even for the same path. The value on display stays until
    // then.
    ++diskSpaceGeneration_;
    diskSpacePathInQuery_.reset();
    diskSpaceQueryRunning_ = false;
}

void FilePanelViewModel::setDiskSpace(std::optional<DiskSpaceInfo> value) {
    if (diskSpace_ == value)
        return;
    diskSpace_ = value;
    Q_EMIT diskSpaceChanged();
    Q_EMIT diskSpaceTextChanged();
}

void FilePanelViewModel::refreshDiskSpace() {
    if (diskSpaceSource_ && isLocalFileSystem()) {
        // Repeated refreshes of one path share the query already under way. A different path
        // starts its own at once, and the raised generation makes the older answer stale.
        if (diskSpaceQueryRunning_ && diskSpacePathInQuery_ == path_)
            return;
        const quint32 generation = ++diskSpaceGeneration_;
        diskSpacePathInQuery_ = path_;
        queryDiskSpaceAsync(diskSpaceSource_, path_, generation);
        return;
    }
    // Without a source or a local file system there is nothing to ask. The raised generation also
    // keeps a late answer for the previous path from bringing the old numbers back.
    ++diskSpaceGeneration_;
    diskSpacePathInQuery_.reset();
    diskSpaceQueryRunning_ = false;
    setDiskSpace(std::nullopt);
}

Task<void> FilePanelViewModel::queryDiskSpaceAsync(std::shared_ptr<IDiskSpaceSource> source, QString path,
                                                   quint32 generation) {
    diskSpaceQueryRunning_ = true;
    std::optional<DiskSpaceInfo> result;
    try {
        auto query =
            WorkerTask::run(this, CancellationToken::none(), [source, path] { return source->query(path); });
        result = co_await std::move(query);
    } catch (...) {
        // Stopping has to be passed on to the scope; other failures simply leave the disk space
        // unknown, which clears the text.
        if (TaskScope::isStopping())
            throw;
        result.reset();
    }
    // A stale query leaves the flag to the newer one that replaced it.
    if (generation != diskSpaceGeneration_)
        co_return;
    diskSpaceQueryRunning_ = false;
    setDiskSpace(result);
}

QString FilePanelViewModel::diskSpaceText() const {
    if (!diskSpace_)
        return QString();
    // Purgeable space is mentioned from 1048576 bytes on: at 1048575 the plain text is used. The
    // tooltip applies the same limit, so text and tooltip appear together.
    const bool purgeable = diskSpace_->purgeableBytes >= shownPurgeableMinimum;
    return Loc::tr(purgeable ? QStringLiteral("panel.disk_space_purgeable")
                             : QStringLiteral("panel.disk_space"),
                   {{QStringLiteral("used"), DriveList::formatDriveSize(diskSpace_->usedBytes())},
                    {QStringLiteral("total"), DriveList::formatDriveSize(diskSpace_->totalBytes)},
                    {QStringLiteral("percent"), QString::number(diskSpace_->usedPercent())},
                    {QStringLiteral("free"), DriveList::formatDriveSize(diskSpace_->freeBytes)},
                    {QStringLiteral("purgeable"), DriveList::formatDriveSize(diskSpace_->purgeableBytes)}});
}

QString FilePanelViewModel::diskSpaceToolTip() const {
    if (!diskSpace_ || diskSpace_->purgeableBytes < shownPurgeableMinimum)
        return QString();
    return Loc::tr(QStringLiteral("panel.disk_space_purgeable_tooltip"));
}

// --- Disc template ----------------------------------------------------------------

void FilePanelViewModel::setDirectoryMarks(const QList<DirectoryMark>& value) {
    if (directoryMarks_ == value)
        return;
    directoryMarks_ = value;
    refreshDiscTemplate();
}

void FilePanelViewModel::setTemplateUsage(std::optional<DiscTemplateUsage> value) {
    if (templateUsage_ == value)
        return;
    templateUsage_ = std::move(value);
    Q_EMIT templateUsageChanged();
    Q_EMIT discTemplateTextChanged();
}

// Finds the disc template mark that covers the current path and measures the marked directory,
// which need not be the panel's own path. Without such a mark the usage is removed and no scan
// starts.
void FilePanelViewModel::refreshDiscTemplate() {
    const quint32 generation = ++discGeneration_;
    if (discCancellation_) {
        discCancellation_->cancel();
        discCancellation_.reset();
    }
    std::optional<DirectoryMark> mark;
    if (isLocalFileSystem())
        mark = DirectoryMarks::findDiscTemplate(directoryMarks_, path_);
    if (!mark || !mark->discTemplate()) {
        setTemplateUsage(std::nullopt);
        return;
    }
    const DiscTemplate discTemplate = *mark->discTemplate();
    std::optional<DiscImageEstimate> estimate;
    // Moving about under the same marked directory keeps the last estimate on display while it is
    // measured again. An estimate made for another directory is not reused.
    if (templateUsage_ && templateUsage_->directoryPath == mark->path())
        estimate = templateUsage_->estimate;
    const qint64 spare = DiscPresets::spareBytesFor(discTemplate.preset, bdSpareAreas_);
    // The usage is published as scanning before the work starts, because progress updates are
    // accepted only while that flag is set.
    setTemplateUsage(DiscTemplateUsage{mark->path(), discTemplate, estimate, true, spare});
    discCancellation_ = std::make_shared<CancellationSource>();
    // Progress is asked for only when there is no earlier estimate. Otherwise the partial sums of
    // the new scan would replace a complete figure and make it drop and climb again.
    scanDiscTemplateAsync(fileSystem_, mark->path(), discTemplate, spare, !estimate.has_value(), generation,
                          discCancellation_);
}

Task<void> FilePanelViewModel::scanDiscTemplateAsync(FileSystemPtr fileSystem, QString directory,
                                                     DiscTemplate discTemplate, qint64 spareBytes,
                                                     bool reportProgress, quint32 generation,
                                                     std::shared_ptr<CancellationSource> source) {
    const CancellationToken token = source->token();
    std::shared_ptr<ThrottledProgress<DiscImageEstimate>> progress;
    if (reportProgress) {
        // The estimate's progress may be reported after the panel has gone.
        progress = std::make_shared<ThrottledProgress<DiscImageEstimate>>(whileAlive(
            this, [this, generation, directory, discTemplate, spareBytes](const DiscImageEstimate& estimate) {
                // Progress can arrive late. The generation refuses reports of a replaced scan, and
                // the scanning flag refuses those that come after this scan's final result.
                if (generation == discGeneration_ && templateUsage_ && templateUsage_->scanning)
                    setTemplateUsage(DiscTemplateUsage{directory, discTemplate, estimate, true, spareBytes});
            }));
    }
    std::optional<DiscImageEstimate> estimate;
    try {
        auto estimation =
            WorkerTask::run(this, token, [fileSystem, directory, progress](const CancellationToken& token) {
                // The sink stays empty when no progress is wanted. Otherwise the lambda shares
                // ownership of the throttle, which keeps it alive as long as the estimate may
                // report.
                ProgressSink<DiscImageEstimate> sink;
                if (progress)
                    sink = [progress](const DiscImageEstimate& value) { progress->report(value); };
                return DiscImageSize::estimateDirectory(*fileSystem, directory, sink, token);
            });
        estimate = co_await std::move(estimation);
    } catch (const OperationCanceled&) {
        co_return;
    } catch (...) {
        if (token.isCancellationRequested())
            co_return;
        // A failed estimate still ends the scan: the usage is published without a figure and with
        // scanning off, so the panel does not wait for ever.
        estimate.reset();
    }
    if (generation != discGeneration_)
        co_return;
    setTemplateUsage(DiscTemplateUsage{directory, discTemplate, estimate, false, spareBytes});
}

QString FilePanelViewModel::discTemplateText() const {
    return templateUsage_ ? DiscTemplateTexts::line(*templateUsage_) : QString();
}

QString FilePanelViewModel::discTemplateToolTip() const {
    return templateUsage_ ? DiscTemplateTexts::toolTip(*templateUsage_) : QString();
}

// Made for a bar, so it stops at 100: content that needs 130 percent of the disc gives 100, and a
// missing estimate gives 0.
int FilePanelViewModel::discTemplatePercent() const {
    if (!templateUsage_ || !templateUsage_->estimate)
        return 0;
    return std::min(templateUsage_->usedPercent(), 100);
}

// --- Texts ------------------------------------------------------------------------

void FilePanelViewModel::setInfoText(const QString& text) {
    if (infoText_ == text)
        return;
    infoText_ = text;
    Q_EMIT infoTextChanged();
}

// Chooses one of three texts: loading progress first, then the entry under the cursor, then the
// number of visible entries. A filter therefore lowers the count. Call it after changes to the
// cursor, the filter or the loading state.
void FilePanelViewModel::updateInfo() {
    if (isLoading_) {
        // The count is left out until something has been loaded, so the text starts as a lone
        // ellipsis and not as zero items.
        setInfoText(loadedCount_ > 0 ? Loc::formatItemCount(loadedCount_) + QStringLiteral(" …")
                                     : QStringLiteral("…"));
        return;
    }
    if (const std::optional<FileEntry> entry = entryUnderCursor()) {
        setInfoText(DisplayName::of(entry->name) + QStringLiteral("  |  ") + entry->permissions +
                    QStringLiteral("  |  ") + entry->owner + QLatin1Char(':') + entry->group);
        return;
    }
    setInfoText(Loc::formatItemCount(listing_.visibleEntries().size()));
}

void FilePanelViewModel::setDisconnectShortcutText(const QString& value) {
    if (disconnectShortcutText_ == value)
        return;
    disconnectShortcutText_ = value;
    Q_EMIT disconnectShortcutTextChanged();
    recomputeDisconnectToolTip();
}

// Rebuilt both for a new shortcut and for a new language. A shortcut text of "F8" adds " (F8)" to
// the translated action name, from which the menu markup has been stripped; without a shortcut the
// name stands alone.
void FilePanelViewModel::recomputeDisconnectToolTip() {
    QString text = MenuText::strip(Loc::tr(QStringLiteral("action.disconnect")));
    if (!disconnectShortcutText_.isEmpty())
        text += QStringLiteral(" (") + disconnectShortcutText_ + QLatin1Char(')');
    if (disconnectToolTip_ == text)
        return;
    disconnectToolTip_ = text;
    Q_EMIT disconnectToolTipChanged();
}

// The listing's rows are invalidated first, because publishRows copies them into the row objects
// and would otherwise hand out texts made with the old format. The disk space and template texts
// are built when read, so a signal is enough for them.
void FilePanelViewModel::refreshSizeTexts() {
    listing_.invalidateRows();
    publishRows();
    Q_EMIT diskSpaceTextChanged();
    Q_EMIT discTemplateTextChanged();
}

// Stored texts, such as the info line and the disconnect tooltip, have to be built again, while
// the title is computed on reading and needs only its signal.
void FilePanelViewModel::retranslate() {
    refreshSizeTexts();
    updateInfo();
    Q_EMIT contentTitleChanged();
    recomputeDisconnectToolTip();
}

} // namespace qb
