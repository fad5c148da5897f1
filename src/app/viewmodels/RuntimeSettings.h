#pragma once

#include "core/configuration/Settings.h"

#include "app/viewmodels/Task.h"
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace qb {

class ISettingsDialogs;
class MainWindowViewModel;
class SettingsFlow;
class WindowConfiguration;
class WindowPreferences;

// What one main window stores of itself and how settings become its own: the runtime
// state (language, hidden files, geometry, the panels' places and views, the column
// widths) saved through WindowConfiguration, the language switch, accepted settings in
// the order around the language change and the panels' refresh that the window needs,
// and the sync section. UI thread only; nothing is saved after the window is disposed.
class RuntimeSettings final : public QObject {
    Q_OBJECT

public:
    RuntimeSettings(MainWindowViewModel& window, WindowConfiguration& configuration,
                    WindowPreferences& preferences);

    // A user's toggle: the panels refresh and the general section is saved at once.
    void setShowHiddenFiles(bool value);

    void saveRuntimeConfig();
    // The same when the window closes: a write that takes long goes on after the window.
    void saveRuntimeConfigOnClose();
    // The same save with the file work on a worker thread (see WindowConfiguration).
    Task<void> saveRuntimeConfigAsync();
    // A located ffmpeg program, stored at once as the "ffmpeg_path" setting.
    void setFfmpegPath(const QString& path);

    void changeLanguage(const QString& code);
    // The Language menu's choice, which the next save stores even when it is the one shown.
    void changeLanguageTo(const QString& code);

    Task<void> applySettingsAsync(Settings accepted);
    // The last export or import in the sync section, the time in UTC; a null path is
    // an argument error naming "path".
    Task<void> recordSyncOperationAsync(bool isExport, QString path, QDateTime time);
    void updateSyncSection(const std::function<void(SyncSettings&)>& change);
    Task<void> updateSyncSectionAsync(std::function<void(SyncSettings&)> change);

    // The settings dialog, the shortcut editor and the one settings-sync controller of
    // the window; dialogs is required ("dialogs").
    SettingsFlow* attachSettings(std::unique_ptr<ISettingsDialogs> dialogs);

private:
    void writeRuntimeState();

    MainWindowViewModel& window_;
    WindowConfiguration& configuration_;
    WindowPreferences& preferences_;
};

} // namespace qb
