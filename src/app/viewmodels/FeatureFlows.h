#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include "app/viewmodels/Task.h"
#include <QList>
#include <QObject>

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
// A subsystem that lands attaches its controller in FlowControllers and replaces its
// operations here with the call into that controller, so the window's commands, keys
// and context menu reach it without changing.
class FeatureFlows final : public QObject {
    Q_OBJECT

public:
    explicit FeatureFlows(MainWindowViewModel& window);

    void reportNotAvailable();

    // Preview and editor.
    Task<void> viewAsync();
    Task<void> editAsync();
    Task<void> newTextFileAsync();
    // Search and compare.
    Task<void> openSearchAsync();
    Task<void> openSearchChangesAsync();
    Task<void> compareDirectoriesAsync();
    // Archives.
    Task<void> compressAsync();
    Task<void> addQbignoreAsync();
    // Media and disc tools, volumes.
    Task<void> burnDiscAsync();
    Task<void> convertVideoAsync();
    Task<void> extractAudioAsync();
    Task<void> showDirectoryPropertiesAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);
    // Terminals and connections; the lists a panel can show instead of files.
    Task<void> manageTerminalsAsync();
    Task<void> newConnectionAsync();
    Task<void> manageConnectionsAsync();
    // Help, about, system information and settings.
    void showHelp();
    void showAbout();
    void showSystemInfo();
    void showSettings();
    void showKeyboardShortcuts();

private:
    Task<void> filesOnlyNotAvailable();
    // Whether a command for the files of the active panel may start: a key or menu
    // command may still arrive while the window is being disposed.
    bool canStartOnFiles() const;

    MainWindowViewModel& window_;
};

} // namespace qb
