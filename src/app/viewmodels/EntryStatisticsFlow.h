#pragma once

#include "core/filesystems/FileEntry.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace qb {

class EntryStatsViewModel;
class FilePanelViewModel;
class MainWindowViewModel;

// Entry statistics of a main window: the file or directory is measured off the UI
// thread (a directory behind a cancellable working window that counts as it goes), and
// the report goes to the window through reportReady. Activating a subdirectory row in
// the report opens that subdirectory in the panel it came from.
class EntryStatisticsFlow final : public QObject {
    Q_OBJECT

public:
    explicit EntryStatisticsFlow(MainWindowViewModel& window);

    // Quietly refused before the transfer seam is attached; a null panel is an argument
    // error naming "panel".
    QCoro::Task<void> showAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);

Q_SIGNALS:
    void reportReady(std::shared_ptr<qb::EntryStatsViewModel> model);

private:
    MainWindowViewModel& window_;
};

} // namespace qb
