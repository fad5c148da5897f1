#pragma once

#include "app/viewmodels/SearchFormats.h"
#include "core/CancellationToken.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchChangeItem.h"
#include "core/transfers/TransferOptions.h"
#include "core/transfers/TransferRecords.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include "app/viewmodels/Task.h"

namespace qb {

class FileMinifierCatalog;
class FilePanelViewModel;
class ISearchDialogs;
class ITransferExecutionDialogs;
class ISearchWindow;
class SearchChangesViewModel;
class SearchViewModel;
class TransferController;
class TransferPreparationViewModel;

// Between a main window and its two search tools: opens the file search and the search
// for changed files for the active panel (one model each, kept for the window's life),
// takes a panel to an activated result, and copies found changes into the panel that
// was inactive when the changes window was opened: plan (behind a cancellable working
// window), one question, the optional review, the copy through the transfer controller
// with optional minification, and the status. UI thread only; each copy registers with
// the operation host as a long operation of the window.
class SearchController final : public QObject {
    Q_OBJECT

public:
    // Missing arguments are argument errors naming "window", "dialogs", "searchDialogs"
    // and "transfers".
    SearchController(ISearchWindow* window, ITransferExecutionDialogs* dialogs,
                     ISearchDialogs* searchDialogs, TransferController* transfers, QObject* parent = nullptr);
    ~SearchController() override;

    SearchViewModel* searchModel() const { return searchModel_; }
    SearchChangesViewModel* changesModel() const { return changesModel_; }

    Task<void> openSearchAsync();
    Task<void> openSearchChangesAsync();
    Task<void> activateFileAsync(FilePanelViewModel* panel, SearchFileActivation activation);
    Task<void> copyChangesAsync(QList<SearchChangeItem> changes, bool review);
    Task<QList<SearchChangeCopyPlanItem>>
    buildCopyPlanAsync(QList<SearchChangeItem> changes, FileSystemPtr destinationFileSystem,
                       QString destinationRoot, std::shared_ptr<TransferPreparationViewModel> preparation,
                       CancellationToken token);
    // targetFolder: the target panel's folder as it was listed when the copy was asked
    // for; the copy writes below it only while it is still that folder.
    Task<bool> copyPlanAsync(FileSystemPtr sourceFileSystem, FileSystemPtr targetFileSystem,
                             FilePanelViewModel* targetPanel, TransferTargetFolder targetFolder,
                             QList<SearchChangeCopyPlanItem> items,
                             std::shared_ptr<const FileMinifierCatalog> minifiers, CancellationToken token);

    // A null catalog is an argument error naming "minifiers".
    static QString minificationStatusText(const MinificationTotals& totals,
                                          const FileMinifierCatalog* minifiers);
    // Cancels the searches and waits for their workers: the window is going.
    void shutdown();

private:
    Task<void> showErrorAsync(QString title, QString message);

    ISearchWindow* window_;
    ITransferExecutionDialogs* dialogs_;
    ISearchDialogs* searchDialogs_;
    QPointer<TransferController> transfers_;
    SearchViewModel* searchModel_ = nullptr;
    QPointer<FilePanelViewModel> searchPanel_;
    SearchChangesViewModel* changesModel_ = nullptr;
    QPointer<FilePanelViewModel> sourcePanel_;
    QPointer<FilePanelViewModel> targetPanel_;
};

} // namespace qb
