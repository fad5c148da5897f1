#pragma once

#include <QList>
#include <QString>

namespace qb {

class FilePanelViewModel;
class OperationScope;
class TransferController;
struct DirectoryMark;
struct GeneralSettings;

// What the Functions flows (compress, compare, statistics, ignore files, media, disc)
// use of their window's central view model, and nothing else. The main window's view
// model implements it.
class IFunctionWindow {
public:
    virtual ~IFunctionWindow() = default;

    // Every flow: the panels it works on, the live general settings, the status line,
    // the registered long operation, and whether the window is going.
    virtual FilePanelViewModel* activePanel() const = 0;
    virtual FilePanelViewModel* inactivePanel() const = 0;
    virtual FilePanelViewModel* leftPanel() const = 0;
    virtual FilePanelViewModel* rightPanel() const = 0;
    // The window's current general settings; null while it has none.
    virtual const GeneralSettings* generalSettings() const = 0;
    // Replaces the status line; cleared after seconds unless a newer text came.
    virtual void showStatus(const QString& text, int seconds) = 0;
    // A long operation of this window until the scope ends: closing the window asks
    // about it, quitting cancels it.
    virtual OperationScope beginOperation(const QString& kind) = 0;
    virtual bool isDisposed() const = 0;

    // Entry statistics: a subdirectory opened from the report makes its panel active.
    virtual void setActive(FilePanelViewModel* panel) = 0;
    // Directory compare: a result row opened in the panel, and the copies of a
    // synchronisation, which go through the window's transfer controller.
    virtual void requestPanelFocus(FilePanelViewModel* panel) = 0;
    virtual TransferController* transferController() const = 0;
    // Disc templates: the stored marks of directories, and a mark the user accepted.
    virtual const QList<DirectoryMark>& directoryMarks() const = 0;
    virtual void setDirectoryMark(const DirectoryMark& mark) = 0;
    // Media: a picked program that answered like ffmpeg becomes the "ffmpeg_path" setting.
    virtual void setFfmpegPath(const QString& path) = 0;
};

} // namespace qb
