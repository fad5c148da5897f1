#pragma once

#include "app/viewmodels/Task.h"
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

namespace qb {

class FilePanelViewModel;
class MainWindowViewModel;
class WindowConfiguration;

// The panels' places at start: each saved path ("~" expanded) is checked off the UI
// thread and opened, both panels at once, so a start folder that takes long to list
// holds back only its own panel; a path that is gone, is no directory or fails to open
// gives the home directory. Saving stays off meanwhile, and the places reached go into
// the window's settings copy only; until then that copy keeps the saved places, which a
// save on closing the window must not replace with where the panels happened to start.
//
// A saved place on a mount that does not answer is waited for only so long: the panel
// then starts at home and says so, the typed-path history offers the place again, and
// the settings keep it until the user takes that panel somewhere else. The same holds
// when the user stops the wait for the start folder (Escape): the user left the wait,
// not the place. A refresh while the start folder loads lists that folder (the panel's
// refresh before its first listing).
class StartupRestore final : public QObject {
    Q_OBJECT

public:
    // How long the check of a saved place may take before the panel starts at home.
    static constexpr std::chrono::milliseconds placeCheckLimit{2500};

    StartupRestore(MainWindowViewModel& window, WindowConfiguration& settings);

    Task<void> restoreAsync();
    // While restoreAsync runs: the panels do not stand at the places to remember yet.
    bool isRunning() const { return running_; }
    // The panel still stands where it started because its saved place did not answer:
    // the settings keep the saved place.
    bool keepsSavedPlace(const FilePanelViewModel* panel) const;
    // The panel's path afterwards.
    Task<QString> restorePanelAsync(FilePanelViewModel* panel, QString savedPath);
    // A directory path: the saved one when it is a local directory, else the home directory.
    Task<QString> resolveLocalPathAsync(QString savedPath);

private:
    struct ResolvedPlace {
        QString path;
        // The saved place (expanded) when its check did not answer in time.
        QString unreachable;
    };
    struct KeptPlace {
        QPointer<FilePanelViewModel> panel;
        QMetaObject::Connection moved;
    };

    Task<ResolvedPlace> resolveAsync(QString savedPath);
    void keepSavedPlace(FilePanelViewModel* panel, const QString& startedAt);
    void forgetKeptPlace(const FilePanelViewModel* panel);

    MainWindowViewModel& window_;
    WindowConfiguration& settings_;
    bool running_ = false;
    QList<KeptPlace> kept_;
};

} // namespace qb
