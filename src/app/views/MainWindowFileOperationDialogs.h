#pragma once

#include "app/controllers/IFileOperationDialogs.h"
#include "app/views/MainWindowExecutionDialogs.h"

namespace qb {

// The file-operation seam of a main window: the one-line name prompt, the clipboard
// and the paste-as-file question, on top of what a running operation shows.
class MainWindowFileOperationDialogs final : public MainWindowExecutionDialogs, public IFileOperationDialogs {
    Q_OBJECT

public:
    MainWindowFileOperationDialogs(QWidget* window, QList<QWidget*> transferControls,
                                   std::function<void()> restoreFocus);

    Task<std::optional<QString>> askTextAsync(QString title, QString prompt, QString defaultText) override;
    Task<ClipboardSnapshot> readClipboardAsync() override;
    Task<bool> showClipboardPasteAsync(std::shared_ptr<ClipboardPasteViewModel> model) override;

    // The name prompt over owner, which the preview's new-file prompt shares.
    static Task<std::optional<QString>> askTextOver(QWidget* owner, QString title, QString prompt,
                                                    QString defaultText);
};

} // namespace qb
