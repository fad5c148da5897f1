#pragma once

#include <QString>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class DownloadProgressViewModel;
class EditViewModel;
class PreviewViewModel;

// What the preview controller needs of its main window: the preview and edit windows,
// modal over it and awaited until they close, the download window, shown without
// waiting, and the name prompt of a new file.
class IPreviewDialogs {
public:
    virtual ~IPreviewDialogs() = default;

    // Completes when the window has closed; the window disposes the model it shows
    // last (stepping may replace the given one).
    virtual Task<void> showPreviewAsync(std::shared_ptr<PreviewViewModel> model) = 0;
    // Returns at once; the model's finish closes the window.
    virtual void showDownload(std::shared_ptr<DownloadProgressViewModel> model) = 0;
    // Completes when the edit window has closed; the window disposes the model.
    virtual Task<void> showEditAsync(std::shared_ptr<EditViewModel> model) = 0;
    // The one-line name prompt of a new file: the entered text, or none when cancelled.
    virtual Task<std::optional<QString>> askTextAsync(QString title, QString prompt,
                                                             QString defaultText) = 0;
};

} // namespace qb
