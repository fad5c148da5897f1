#pragma once

#include "app/controllers/IVolumeFormatDialogs.h"

#include <QObject>

class QWidget;

namespace qb {

// The volume format seam of a main window: the options dialog, the confirmation and
// the progress window of an erase, each modal over the window.
//
// A child of the window: its flows run in the window's task scope, and it outlives the
// flow that holds it.
class MainWindowVolumeFormatDialogs final : public QObject, public IVolumeFormatDialogs {
    Q_OBJECT

public:
    // window: the owner of the dialogs (and of this object).
    explicit MainWindowVolumeFormatDialogs(QWidget* window);

    Task<std::optional<VolumeFormatRequest>> showFormatOptionsAsync(VolumeFormatInfo info) override;
    // Cancel is the default and the cancel button.
    Task<bool> confirmAsync(VolumeFormatRequest request) override;
    Task<bool> showFormatProgressAsync(VolumeFormatRequest request, VolumeFormatOperation operation) override;

private:
    QWidget* window_;
};

} // namespace qb
