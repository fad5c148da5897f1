#pragma once

#include "app/controllers/FunctionFlowFrame.h"
#include "app/viewmodels/Task.h"
#include "core/CancellationToken.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveOptions.h"
#include "core/archives/ArchiveTypes.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <exception>
#include <memory>

namespace qb {

class CompressViewModel;
class FilePanelViewModel;
class ICompressDialogs;
class IFunctionWindow;
class ITransferDialogs;
class TransferPreparationViewModel;

// Compress: the options dialog, the checks and questions, one archive (or one per
// entry) built beside the entries behind the working window, and the outcome on the
// status line. Nothing is replaced without a question, and a target nobody could look
// at builds nothing.
class CompressController final : public QObject {
    Q_OBJECT

public:
    // What the scan before packing found; written by the worker, read by the progress
    // handler on the UI thread.
    struct PackTotals {
        std::atomic<qint64> bytes{0};
        std::atomic<qint32> count{0};
    };

    // Null arguments are argument errors naming "window", "dialogs" and "functionDialogs".
    CompressController(IFunctionWindow* window, ITransferDialogs* dialogs, ICompressDialogs* functionDialogs,
                       QObject* parent = nullptr);

    // Packs the entry set into one archive, or one archive per entry, beside them.
    Task<void> compressAsync();
    // Writes the packing progress into the working window.
    static void updateCompressProgress(TransferPreparationViewModel* preparation,
                                       const ArchiveProgress& report, qint32 totalCount, qint64 totalBytes,
                                       QChar separator, double elapsedSeconds);
    // The suggested archive name without extension. A null panel is an argument error
    // naming "panel".
    static QString defaultCompressName(const FilePanelViewModel* panel, const QList<FileEntry>& entries);
    // The name cut at its last dot, unless that dot is its first or last character.
    static QString pathStem(const QString& name);

private:
    // How a packing run ended, and what to tell and select after it.
    struct Outcome {
        bool cancelled = false;
        std::exception_ptr failure;
        QString failedName;
        QString title;
        QPointer<FilePanelViewModel> panel;
        FileSystemPtr fileSystem;
        QString directory;
        QString select;
        QString doneText;
    };
    // A user's Cancel or the failure is told; after success the panels showing the
    // folder list it again, the cursor on the new archive.
    Task<void> reportAsync(Outcome outcome);
    Task<void> compressSeparatelyAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                       QList<FileEntry> entries, std::shared_ptr<CompressViewModel> model);
    Task<void> packAsync(FileSystemPtr fileSystem, QList<FileEntry> entries, ArchiveFormat format,
                         ArchiveOptions options, QString targetPath,
                         std::shared_ptr<TransferPreparationViewModel> preparation, CancellationToken token);

    FunctionFlowFrame frame_;
    ICompressDialogs* functionDialogs_;
};

} // namespace qb
