#pragma once

#include "app/controllers/FunctionFlowFrame.h"
#include "app/controllers/MediaRunner.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace qb {

class FilePanelViewModel;
class IFunctionWindow;
class IMediaDialogs;
class ITransferDialogs;
class IVideoConverter;
class MediaDialogViewModel;

// The flow video conversion and audio extraction share, from the active panel's entry
// set to the media runner's batch: the files of the entry set the flow takes, from the
// local disk only, ffmpeg found (or asked for) before the options dialog, and the batch
// of the closed dialog. Each flow keeps its own files, dialog, refusal texts and the
// settings that name and build each file's ffmpeg run.
class MediaFlowController : public QObject {
    Q_OBJECT

public:
    // Null arguments are argument errors naming "window", "dialogs", "functionDialogs"
    // and "media". Each flow takes this constructor as its own.
    MediaFlowController(IFunctionWindow* window, ITransferDialogs* dialogs, IMediaDialogs* functionDialogs,
                        MediaRunner* media, QObject* parent = nullptr);

protected:
    // The catalog keys of the Warning boxes that refuse a flow before ffmpeg is looked
    // for. Without a no-files key an entry set the flow does not take gives the focus
    // back without a box.
    struct Refusals {
        QString titleKey;
        QString noFilesKey;
        QString localOnlyKey;
    };

    // What the options dialog starts from once ffmpeg has been found.
    struct DialogStart {
        QPointer<FilePanelViewModel> panel;
        FileSystemPtr fileSystem;
        std::shared_ptr<IVideoConverter> converter;
        QList<FileEntry> files;
        QString sourceDirectory;
        std::optional<QString> otherDirectory;

        // The batch of the files and choices of the closed dialog.
        std::shared_ptr<MediaRunner::Run> runOf(const MediaDialogViewModel& dialog) const;
    };

    // Checks the entry set, finds ffmpeg, asks for the options, then runs the batch.
    Task<void> runFlowAsync();

    IMediaDialogs* functionDialogs() const { return functionDialogs_; }

private:
    virtual Refusals refusals() const = 0;
    // The files of the entry set the flow takes; none refuse it.
    virtual QList<FileEntry> mediaFiles(const QList<FileEntry>& entrySet) const = 0;
    // Shows the flow's options for the files; the batch, named and built by the choices,
    // once the user confirmed work the dialog allows, else null.
    virtual Task<std::shared_ptr<MediaRunner::Run>> askAsync(DialogStart start) = 0;

    FunctionFlowFrame frame_;
    IMediaDialogs* functionDialogs_;
    MediaRunner* media_;
};

} // namespace qb
