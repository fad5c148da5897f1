#pragma once

#include "app/controllers/FunctionFlowFrame.h"
#include "app/viewmodels/Task.h"

#include <QObject>

namespace qb {

class IFunctionWindow;
class ITransferDialogs;

// The ignore-rule files of a directory ("add .qbignore"): the active panel's directory
// gets its ".quillbarrow" folder with the rule and configuration files, and each
// selected entry becomes one rule that names that entry and nothing else.
class IgnoreFilesController final : public QObject {
    Q_OBJECT

public:
    // Null arguments are argument errors naming "window" and "dialogs".
    IgnoreFilesController(IFunctionWindow* window, ITransferDialogs* dialogs, QObject* parent = nullptr);

    // Makes sure the active panel's directory has its rule files and adds the selected
    // entries to the ignore file.
    Task<void> addQbignoreAsync();

private:
    FunctionFlowFrame frame_;
};

} // namespace qb
