#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>

namespace qb {

class FilePanelViewModel;
class MainWindowViewModel;
struct TransferRequest;

// Where a main window hands work to the subsystems that have controllers of their own:
// preview and editor, search and compare, archives, media and disc tools, terminals,
// connections and remote sessions, help, about, system information and settings.
// Each operation checks what the window checks before the hand-over (the preview,
// search and functions controllers refuse a panel that shows a list) and then goes to
// that subsystem; one not built yet reports "not available yet" on the status line.
//
// A subsystem that lands attaches its controller in WindowControllers and replaces its
// operations here with the call into that controller, so the window's commands, keys
// and context menu reach it without changing.
class FeatureFlows final : public QObject {
    Q_OBJECT

public:
    explicit FeatureFlows(MainWindowViewModel& window);

    void reportNotAvailable();

    // Preview and editor.
    QCoro::Task<void> viewAsync();
    QCoro::Task<void> editAsync();
    QCoro::Task<void> newTextFileAsync();
    // Search and compare.
    QCoro::Task<void> openSearchAsync();
    QCoro::Task<void> openSearchChangesAsync();
    QCoro::Task<void> compareDirectoriesAsync();
    // Archives.
    QCoro::Task<void> compressAsync();
    QCoro::Task<void> addQbignoreAsync();
    // Media and disc tools, volumes.
    QCoro::Task<void> burnDiscAsync();
    QCoro::Task<void> convertVideoAsync();
    QCoro::Task<void> extractAudioAsync();
    QCoro::Task<void> showDirectoryPropertiesAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);
    // Terminals and connections; the lists a panel can show instead of files.
    QCoro::Task<void> manageTerminalsAsync();
    QCoro::Task<void> newConnectionAsync();
    QCoro::Task<void> manageConnectionsAsync();
    // Help, about, system information and settings.
    void showHelp();
    void showAbout();
    void showSystemInfo();
    void showSettings();
    void showKeyboardShortcuts();

private:
    QCoro::Task<void> filesOnlyNotAvailable();

    MainWindowViewModel& window_;
};

} // namespace qb
