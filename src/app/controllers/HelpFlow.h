#pragma once

#include <QObject>
#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class IHelpDialogs;
class ISystemInfoSource;
class IHelpWindow;

// Help, About and System Information of one main window. Help is built from the
// window's live shortcut map each time it opens, so a changed key shows at once, and
// can hand over to the shortcut editor; About is a message box with the running
// version and the libraries; System Information reads the machine on a worker thread
// before its window opens, through the one source the process shares.
class HelpFlow final : public QObject {
    Q_OBJECT

public:
    // A child of the window's view model; dialogs is required ("dialogs"). No source:
    // the process's shared one.
    HelpFlow(IHelpWindow& window, std::unique_ptr<IHelpDialogs> dialogs,
             std::shared_ptr<ISystemInfoSource> source = {});
    ~HelpFlow() override;
    // The flow attached to a window; none before its window attached one.
    static HelpFlow* of(const QObject* window);
    // The system-information source of this platform, one per process.
    static std::shared_ptr<ISystemInfoSource> sharedSource();

    Task<void> showHelpAsync();
    void showAbout();
    // A failure of the first read ends the task with it; no window opens then.
    Task<void> showSystemInfoAsync();

private:
    IHelpWindow& window_;
    std::unique_ptr<IHelpDialogs> dialogs_;
    std::shared_ptr<ISystemInfoSource> source_;
};

} // namespace qb
