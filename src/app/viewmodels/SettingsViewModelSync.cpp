// The sync tab's state of SettingsViewModel: the last export and import lines, the
// one-at-a-time runner of sync operations and the commands of the file buttons.

#include "app/viewmodels/Command.h"
#include "app/viewmodels/ISettingsSyncController.h"
#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/MessageRequest.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/SyncTexts.h"
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/ExceptionText.h"
#include "core/configuration/SyncSettings.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"

#include <QDateTime>
#include <QPointer>
#include <QTimeZone>

namespace qb {

namespace {

// Only a forward slash separates. With no slash lastIndexOf gives -1, so mid(0) returns the whole
// text; for "/home/a.qb" it gives 5 and mid(6) returns "a.qb".
QString fileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// An empty time means nothing was recorded and gives an empty line, which is what makes
// hasLastExport() or hasLastImport() false.
QString infoLine(const char* key, const QString& time, const QString& file) {
    if (time.isEmpty())
        return QString(QLatin1String(""));
    // The dereference relies on time being a plain QString: it becomes a filled optional, so
    // syncStamp() does not take its nullopt branch here.
    return Loc::tr(QString::fromLatin1(key), {{QStringLiteral("date"), *SettingsViewModel::syncStamp(time)},
                                              {QStringLiteral("file"), fileNameOf(file)}});
}

} // namespace

void SettingsViewModel::setSyncController(ISettingsSyncController* controller) {
    syncController_ = controller;
    // canRunSync() reads the controller, so commands that already exist must be told to ask again.
    // They are created on first request and may still be null here.
    if (exportToFileCommand_)
        exportToFileCommand_->raiseCanExecuteChanged();
    if (importFromFileCommand_)
        importFromFileCommand_->raiseCanExecuteChanged();
}

void SettingsViewModel::setSyncDialogs(ISyncDialogs* dialogs) {
    syncDialogs_ = dialogs;
    if (exportToFileCommand_)
        exportToFileCommand_->raiseCanExecuteChanged();
    if (importFromFileCommand_)
        importFromFileCommand_->raiseCanExecuteChanged();
}

void SettingsViewModel::setLan(std::shared_ptr<LanSyncSectionViewModel> lan) {
    // Stored before attaching, so lan() already returns the new section while attach() runs. A
    // null section simply clears the field.
    lan_ = std::move(lan);
    if (lan_)
        lan_->attach(this);
}

bool SettingsViewModel::showsKeychainHint() const {
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

void SettingsViewModel::setIsSyncBusy(bool value) {
    if (isSyncBusy_ == value)
        return;
    // The field changes before the signal and the commands' refresh, because listeners and
    // canRunSync() read it back at once.
    isSyncBusy_ = value;
    notify(QStringLiteral("IsSyncBusy"), {QStringLiteral("IsNotSyncBusy")});
    if (exportToFileCommand_)
        exportToFileCommand_->raiseCanExecuteChanged();
    if (importFromFileCommand_)
        importFromFileCommand_->raiseCanExecuteChanged();
}

void SettingsViewModel::setCanCancelSync(bool value) {
    if (canCancelSync_ == value)
        return;
    canCancelSync_ = value;
    notify(QStringLiteral("CanCancelSync"));
    if (cancelSyncCommand_)
        cancelSyncCommand_->raiseCanExecuteChanged();
}

void SettingsViewModel::setSyncStatusText(const QString& text) {
    if (syncStatusText_ == text)
        return;
    syncStatusText_ = text;
    notify(QStringLiteral("SyncStatusText"), {QStringLiteral("HasSyncStatus")});
}

// An unchanged text raises nothing. Any change also announces HasLastExport, even when one
// non-empty line replaces another.
void SettingsViewModel::setLastExportText(const QString& text) {
    if (lastExportText_ == text)
        return;
    lastExportText_ = text;
    notify(QStringLiteral("LastExportText"), {QStringLiteral("HasLastExport")});
}

void SettingsViewModel::setLastImportText(const QString& text) {
    if (lastImportText_ == text)
        return;
    lastImportText_ = text;
    notify(QStringLiteral("LastImportText"), {QStringLiteral("HasLastImport")});
}

// The runner itself checks only the dialogs and the busy flag; the controller is required here
// because the file buttons work through it.
bool SettingsViewModel::canRunSync() const {
    return syncController_ && syncDialogs_ && !isSyncBusy_;
}

// The raw times and paths are kept beside the finished lines, so updateSyncInfoTexts() can rebuild
// the lines later without a SyncSettings object.
void SettingsViewModel::showSyncInfo(const SyncSettings& sync) {
    lastExport_ = sync.lastExport;
    lastExportFile_ = sync.lastExportFile;
    lastImport_ = sync.lastImport;
    lastImportFile_ = sync.lastImportFile;
    updateSyncInfoTexts();
}

void SettingsViewModel::updateSyncInfoTexts() {
    setLastExportText(infoLine("settings.sync.last_export", lastExport_, lastExportFile_));
    setLastImportText(infoLine("settings.sync.last_import", lastImport_, lastImportFile_));
}

std::optional<QString> SettingsViewModel::syncStamp(const std::optional<QString>& stored) {
    if (!stored)
        return std::nullopt;
    const QString text = stored->trimmed();
    QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!instant.isValid())
        instant = QDateTime::fromString(text, Qt::ISODate);
    // The stored text is returned untrimmed; trimming serves only the parsing.
    if (!instant.isValid())
        return *stored;
    // A time written without an offset is UTC, as the sync section stores it.
    if (instant.timeSpec() == Qt::LocalTime)
        instant = QDateTime(instant.date(), instant.time(), QTimeZone::utc());
    return SyncTexts::localTime(instant);
}

Task<void> SettingsViewModel::runSyncAsync(SyncOperation operation, bool mayCancel) {
    if (!operation)
        throw ArgumentNullException(QStringLiteral("operation"));
    if (!syncDialogs_ || isSyncBusy_)
        co_return;
    // The runner belongs to this model: an await that ends because the window closes
    // ends while the model lives, so the busy state is reset below however it ended.
    auto source = std::make_shared<CancellationSource>();
    // The member lets cancelSync() reach the running operation, while the local pointer keeps the
    // source alive for the check in the catch block after the await.
    syncSource_ = source;
    // Set before the first await, so a second call made while the operation is suspended returns
    // at the check above.
    setIsSyncBusy(true);
    setCanCancelSync(mayCancel);
    std::exception_ptr failure;
    try {
        auto task = operation(*this, *syncDialogs_, source->token());
        co_await std::move(task);
    } catch (const OperationCanceled&) {
        // Only a stop asked for through this source is swallowed. A cancellation from elsewhere,
        // such as the window's close, is kept as a failure and passed on to the caller.
        if (!source->isCancellationRequested())
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is held back until this cleanup is done. Busy is cleared last because its signal
    // re-enables the commands: a run started from a listener then finds everything reset, and no
    // remaining step here can wipe its new source or cancel flag.
    syncSource_.reset();
    setCanCancelSync(false);
    setSyncStatusText(QString(QLatin1String("")));
    setIsSyncBusy(false);
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> SettingsViewModel::runSyncAsync(PlainSyncOperation operation) {
    // This must be tested here, since the wrapping lambda below is never empty and would pass the
    // other overload's check. An empty operation ends quietly here instead of throwing.
    if (!operation)
        co_return;
    // The operation gets no token, so mayCancel is false and the cancel command stays disabled
    // during the run.
    auto task = runSyncAsync([operation](SettingsViewModel& model, ISyncDialogs& dialogs,
                                         CancellationToken) { return operation(model, dialogs); },
                             false);
    co_await std::move(task);
}

void SettingsViewModel::cancelSync() {
    // This only requests the stop; the busy state and the source are reset by runSyncAsync() once
    // the operation has really ended. With nothing running there is no source and the call does
    // nothing.
    if (syncSource_)
        syncSource_->cancel();
}

Task<void> SettingsViewModel::exportToFileAsync() {
    ISettingsSyncController* controller = syncController_;
    // A settings window may be shown without the sync controller.
    if (!controller)
        co_return;
    // The controller is captured by value, so a later setSyncController() does not change which
    // one this export uses.
    auto task = runSyncAsync([controller](SettingsViewModel& model, ISyncDialogs& dialogs) {
        return controller->exportAsync(model, dialogs);
    });
    co_await std::move(task);
}

Task<void> SettingsViewModel::importFromFileAsync() {
    ISettingsSyncController* controller = syncController_;
    // A settings window may be shown without the sync controller.
    if (!controller)
        co_return;
    auto task = runSyncAsync([controller](SettingsViewModel& model, ISyncDialogs& dialogs) {
        return controller->importAsync(model, dialogs);
    });
    co_await std::move(task);
}

void SettingsViewModel::close() {
    // Unlike cancelSync(), this does not mark the sync source as cancelled, so runSyncAsync()
    // rethrows the OperationCanceled and runCommand() drops it.
    tasks_.cancel();
}

void SettingsViewModel::runCommand(bool isExport) {
    // Started and left to run, owned by this model: the window's close ends it, and a
    // failure, which only an await that ended in time brings, finds the model there.
    // Nothing may escape it.
    [](SettingsViewModel* self, bool isExport) -> Task<void> {
        std::exception_ptr failure;
        try {
            if (isExport) {
                auto task = self->exportToFileAsync();
                co_await std::move(task);
            } else {
                auto task = self->importFromFileAsync();
                co_await std::move(task);
            }
        } catch (const OperationCanceled&) {
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        const QString title =
            Loc::tr(isExport ? QStringLiteral("sync.export.title") : QStringLiteral("sync.import.title"));
        const QString message = exceptionText(failure, QStringLiteral("unknown error"));
        TransferLog& log = self->log_ ? *self->log_ : TransferLog::shared();
        // The log gets the bare message after the title; the window gets the same message set into
        // a translated sentence.
        log.write(title + QStringLiteral(": ") + message, QStringLiteral("error"));
        const QString key =
            isExport ? QStringLiteral("sync.export.error") : QStringLiteral("sync.import.write_error");
        Q_EMIT self->messageRequested(MessageRequest{
            title, Loc::tr(key, {{QStringLiteral("error"), message}}), MessageIcon::Critical, std::nullopt});
    }(this, isExport);
}

Command* SettingsViewModel::exportToFileCommand() {
    // Created on first request and then reused, so the setters above refresh the same object the
    // window is bound to.
    if (!exportToFileCommand_)
        exportToFileCommand_ =
            new Command([this](const QVariant&) { runCommand(true); }, [this] { return canRunSync(); }, this);
    return exportToFileCommand_;
}

Command* SettingsViewModel::importFromFileCommand() {
    if (!importFromFileCommand_)
        importFromFileCommand_ = new Command([this](const QVariant&) { runCommand(false); },
                                             [this] { return canRunSync(); }, this);
    return importFromFileCommand_;
}

Command* SettingsViewModel::cancelSyncCommand() {
    // It depends on canCancelSync_ alone, which is why setCanCancelSync() refreshes this command
    // and setIsSyncBusy() does not.
    if (!cancelSyncCommand_)
        cancelSyncCommand_ =
            new Command([this](const QVariant&) { cancelSync(); }, [this] { return canCancelSync_; }, this);
    return cancelSyncCommand_;
}

} // namespace qb
