#pragma once

#include "app/controllers/FunctionFlowFrame.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"

#include <QObject>

#include <optional>

namespace qb {

class FilePanelViewModel;
class IDiscTemplateDialogs;
class IFunctionWindow;
class ITransferDialogs;

// The directory properties of a local directory and its disc-template mark: the mark
// found in the settings is shown, and an accepted one is stored there and reaches both
// panels.
class DiscTemplatesController final : public QObject {
    Q_OBJECT

public:
    // Null arguments are argument errors naming "window", "dialogs" and "functionDialogs".
    DiscTemplatesController(IFunctionWindow* window, ITransferDialogs* dialogs,
                            IDiscTemplateDialogs* functionDialogs, QObject* parent = nullptr);

    // The given directory entry, or the panel's own directory without one. Other file
    // systems and file entries open nothing. A null panel is an argument error naming
    // "panel".
    Task<void> showDirectoryPropertiesAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);

    // The name a directory is shown with: the last component of the normalised path, or
    // the normalised path itself for a root.
    static QString directoryName(const QString& path);

private:
    FunctionFlowFrame frame_;
    IDiscTemplateDialogs* functionDialogs_;
};

} // namespace qb
