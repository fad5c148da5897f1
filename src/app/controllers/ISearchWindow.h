#pragma once

#include "app/viewmodels/Task.h"

#include <QString>

class QObject;

namespace qb {

class FilePanelViewModel;
class OperationHost;
class SearchChangesColumnsViewModel;
class SearchChangesReviewColumnsViewModel;

// What the search controller uses of its window: the panels a search starts from and
// opens its results in, the status line, the hand-over of started flows, the column
// sets its tables share, and the operation host its copies register with. The window
// outlives the controller.
class ISearchWindow {
public:
    virtual ~ISearchWindow() = default;

    virtual FilePanelViewModel* activePanel() const = 0;
    virtual FilePanelViewModel* inactivePanel() const = 0;
    virtual void setActive(FilePanelViewModel* panel) = 0;
    virtual void requestPanelFocus(FilePanelViewModel* panel) = 0;
    virtual void showStatus(const QString& text, int seconds) = 0;
    // Holds a started flow to its end; its error goes to a box with this title.
    virtual void keep(Task<void>&& task, const QString& errorTitleKey = QStringLiteral("error.generic")) = 0;
    // False (after a warning) when the panel shows a list where a directory is needed.
    virtual Task<bool> ensurePanelShowsFilesAsync(FilePanelViewModel* panel, bool restoreFocus) = 0;
    virtual SearchChangesColumnsViewModel* searchChangesColumns() const = 0;
    virtual SearchChangesReviewColumnsViewModel* searchChangesReviewColumns() const = 0;
    // The host of the window's long operations, and the window they are registered for.
    virtual OperationHost* operations() const = 0;
    virtual QObject* windowObject() = 0;
};

} // namespace qb
