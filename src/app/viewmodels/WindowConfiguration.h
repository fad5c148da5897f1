#pragma once

#include "core/configuration/Settings.h"

#include "app/viewmodels/Task.h"
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>

namespace qb {

class IDelayHandle;
class IDelayScheduler;
class SettingsStore;

// A main window's own copy of the settings and the way back to the file. Every save
// names sections; the store merges only those into the file and returns the merged
// settings, which become this copy, so sections other windows saved arrive at the
// next save. The runtime-state save is debounced: a burst of changes writes once,
// saveDebounce after the last one. Saving is off while the window is being built and
// while its start paths are restored. Without a store nothing is ever written.
// A save reads, merges and rewrites the whole file, which with thousands of saved
// connections stalls a window for a good part of a second; the awaited saves do that on
// a worker thread. A window's writes run one at a time in the order they were asked
// for: a blocking save first waits for the awaited ones still running. A closing
// window waits for its last save only briefly: writes that take longer (a settings
// folder on a mount that does not answer) go on after it, and the process's end waits
// for them within its grace.
class WindowConfiguration final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds saveDebounce{250};
    static constexpr std::chrono::milliseconds closeWait{500};

    WindowConfiguration(Settings settings, SettingsStore* store, std::shared_ptr<IDelayScheduler> scheduler,
                        QObject* parent = nullptr);
    ~WindowConfiguration() override;

    const Settings& values() const { return settings_; }
    Settings& values() { return settings_; }
    SettingsStore* store() const { return store_; }

    // Writes the sections through the store and takes its merged result; false, with
    // nothing written, without a store.
    bool saveSections(const QStringList& sections);
    // The last save of a closing window: queued behind the writes still running and
    // waited for at most closeWait, after which the window goes and the write goes on.
    void saveSectionsOnClose(const QStringList& sections);
    // Changes one section under the store's lock on a fresh reading of the file, then
    // takes the merged result; without a store the change goes to this copy only.
    void updateSection(const QString& section, const std::function<void(Settings&)>& change);
    // The same with the file work on a worker thread; the copy is replaced when it is done,
    // unless a save asked for later already brought a newer reading. The sections a save
    // wrote keep the copy's values, which changes made while it ran may have moved past
    // the written ones. The change runs on that thread too.
    Task<void> saveSectionsAsync(QStringList sections);
    Task<void> updateSectionAsync(QString section, std::function<void(Settings&)> change);

    bool isSaveSuppressed() const { return suppressSaving_; }
    void setSaveSuppressed(bool value) { suppressSaving_ = value; }
    // What the debounced save runs: the window copies its state in and saves.
    void setRuntimeSave(std::function<void()> save) { runtimeSave_ = std::move(save); }
    // Restarts the debounce; nothing while saving is suppressed, disposed or without a store.
    void scheduleSave();
    void cancelPendingSave();
    // Drops a save that has not run yet; nothing is scheduled afterwards.
    void dispose();

Q_SIGNALS:
    // The copy was replaced by the file's merged reading (or changed in place without a
    // store): sections other windows saved, such as the saved connections, may differ.
    void merged();
    // A save found settings.toml malformed and left it alone; said once per store (so
    // once per run), with the line of the parse error.
    void fileMalformed(const QString& path, int line);

private:
    void take(quint64 write, Settings result);
    void finishPending(const QStringList& sections);
    QStringList pendingSectionNames() const;

    Settings settings_;
    SettingsStore* store_;
    std::shared_ptr<IDelayScheduler> scheduler_;
    std::shared_ptr<IDelayHandle> pendingSave_;
    std::function<void()> runtimeSave_;
    bool suppressSaving_ = false;
    bool disposed_ = false;
    // The close's wait for the writer ran out.
    bool leftWriting_ = false;
    // One thread, so that the awaited writes keep their order. Handed to the process's
    // end when this goes while a write still runs.
    std::unique_ptr<QThreadPool> writer_;
    quint64 issued_ = 0;
    quint64 taken_ = 0;
    // The sections of the awaited saves asked for and not yet taken, with their count.
    QHash<QString, int> pendingSections_;
};

} // namespace qb
