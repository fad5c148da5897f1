#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace qb {

// How the sync operations of the settings window's sync tab reach the user while the
// window is open: the file pickers and a yes/no question. The settings window is the
// one implementation; tests use fakes.
class ISyncDialogs {
public:
    virtual ~ISyncDialogs() = default;
    // The chosen file's local path; none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickExportFileAsync(QString proposedName) = 0;
    virtual QCoro::Task<std::optional<QString>> pickImportFileAsync() = 0;
    // True only when the user chose the confirming button.
    virtual QCoro::Task<bool> confirmAsync(QString title, QString text, QString confirmText) = 0;
};

} // namespace qb
