#pragma once

#include "app/controllers/IPreviewDialogs.h"

#include <QObject>

class QWidget;

namespace qb {

// The preview seam of a main window: the preview and edit windows, modal over it and
// awaited until they close, the download window, shown while the reader goes on, and
// the name prompt of a new file.
//
// A child of the window: its flows run in the window's task scope, and it outlives the
// controller that holds it.
class MainWindowPreviewDialogs final : public QObject, public IPreviewDialogs {
    Q_OBJECT

public:
    // window: the owner of the dialogs (and of this object).
    explicit MainWindowPreviewDialogs(QWidget* window);

    Task<void> showPreviewAsync(std::shared_ptr<PreviewViewModel> model) override;
    void showDownload(std::shared_ptr<DownloadProgressViewModel> model) override;
    Task<void> showEditAsync(std::shared_ptr<EditViewModel> model) override;
    Task<std::optional<QString>> askTextAsync(QString title, QString prompt, QString defaultText) override;

private:
    QWidget* window_;
};

} // namespace qb
