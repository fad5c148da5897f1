#pragma once

#include <memory>
#include <qcoro/qcorotask.h>

namespace qb {

class DownloadProgressViewModel;
class PreviewViewModel;

// What the preview controller needs of its main window: the preview window, modal
// over it, awaited until it closes, and the download window, shown without waiting.
class IPreviewDialogs {
public:
    virtual ~IPreviewDialogs() = default;

    // Completes when the window has closed; the window disposes the model it shows
    // last (stepping may replace the given one).
    virtual QCoro::Task<void> showPreviewAsync(std::shared_ptr<PreviewViewModel> model) = 0;
    // Returns at once; the model's finish closes the window.
    virtual void showDownload(std::shared_ptr<DownloadProgressViewModel> model) = 0;
};

} // namespace qb
