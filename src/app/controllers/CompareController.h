#pragma once

#include "app/controllers/CompareActionOutcome.h"
#include "app/controllers/FunctionFlowFrame.h"
#include "app/viewmodels/Task.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "core/compare/DirectorySyncPlan.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferScan.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class ICompareDialogs;
class IFunctionWindow;
class ITransferDialogs;
class TransferPreparationViewModel;

// Directory compare of the two panels: the options dialog, the compare behind the
// cancellable working window, then the result window until no difference is left or it
// closes without an action. A synchronisation or deletion from it (CompareControllerActions.cpp)
// brings the result up to date without comparing again. Left and right are always the
// window's left and right panels, whichever is active.
class CompareController final : public QObject {
    Q_OBJECT

public:
    // Null arguments are argument errors naming "window", "dialogs" and "functionDialogs".
    CompareController(IFunctionWindow* window, ITransferDialogs* dialogs, ICompareDialogs* functionDialogs,
                      QObject* parent = nullptr);

    Task<void> compareDirectoriesAsync();
    // Copies the rows' entries both ways (the newer file wins; replacing asks first).
    Task<CompareActionOutcome> synchronizeCompareRowsAsync(FileSystemPtr left, FileSystemPtr right,
                                                           DirectoryCompareResult result,
                                                           QList<DirectoryDifference> rows);
    // Deletes the rows' entries on the side or sides the user picks.
    Task<CompareActionOutcome> deleteCompareRowsAsync(FileSystemPtr left, FileSystemPtr right,
                                                      DirectoryCompareResult result,
                                                      QList<DirectoryDifference> rows);
    // The result after deletions: a row whose entry is gone on one side only becomes a
    // row missing there, with the other side's value read again.
    Task<DirectoryCompareResult> remainingAfterDeleteAsync(DirectoryCompareResult result,
                                                           QSet<QString> deletedLeft,
                                                           QSet<QString> deletedRight, FileSystemPtr left,
                                                           FileSystemPtr right);
    // Opens a result row's directory in the active panel with the cursor on its name.
    Task<void> selectCompareResultPathAsync(QString relativePath);
    Task<void> refreshComparedPanelsAsync();

    static std::shared_ptr<TransferPreparationViewModel> createComparePreparation(bool showLog);
    static std::shared_ptr<ThrottledProgress<DirectoryCompareProgress>>
    createCompareProgress(const std::shared_ptr<TransferPreparationViewModel>& preparation);
    static QString comparePhaseKey(DirectoryComparePhase phase);
    // Planner progress: the key's text with its two counts, and the path.
    static std::shared_ptr<ThrottledProgress<DirectoryPlanProgress>>
    createCompareActionProgress(const std::shared_ptr<TransferPreparationViewModel>& preparation,
                                const QString& messageKey);
    static QString syncQuestionText(const DirectorySyncPlan& plan);
    static QString syncNothingText(const DirectorySyncPlan& plan);
    static std::optional<QString> skippedText(const DirectorySyncPlan& plan);
    static QString skipReasonText(DirectorySyncSkipReason reason);
    // The first ten names, one per line, then "... (+n)" for the rest.
    static QString formatCompareNames(const QStringList& names);
    // The scanned files announced to the copy window; without replace, those of the
    // replacing items are left out.
    static QList<FileEntry> scannedFiles(const TransferScan& scan, const QList<DirectorySyncItem>& items,
                                         bool replace);
    static QList<TransferItem> transferItems(const QList<DirectorySyncItem>& items);
    static bool isDirectoryOn(const DirectoryDifference& difference, CompareSide side);
    static bool isSameOrUnderFsPath(const QString& path, const QString& root);
    static void attachCompareLog(const QList<FileSystemPtr>& remotes,
                                 const std::function<void(const QString&)>& log);

private:
    FunctionFlowFrame frame_;
    ICompareDialogs* functionDialogs_;
};

} // namespace qb
