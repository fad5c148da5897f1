// Drag and drop and the clipboard of MainWindow: the panels ask the window's view model
// about drops, a drag that ends outside the program refreshes the panels, and the
// file-operations controller reads the clipboard and asks the paste question here.

#include "app/platform/SystemClipboard.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/views/ClipboardPasteWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>

namespace qb {

void MainWindow::attachDragAndDrop() {
    viewModel_->setOwnedWindowOpen(whileAlive(this, [this] { return hasBlockingOwnedWindow(); }));
    for (FilePanelView* view : {leftView_, rightView_}) {
        view->setMainViewModel(viewModel_);
        connect(view->list(), &PanelListControl::dragFinished, this,
                [this](const std::shared_ptr<PanelDragSource>& source) {
                    leftView_->endDragFeedback();
                    rightView_->endDragFeedback();
                    if (source && !source->dropped()) {
                        viewModel_->refreshAfterDragOut();
                    }
                });
    }
}

Task<ClipboardSnapshot> MainWindow::readClipboardAsync() {
    return SystemClipboard::readAsync(QGuiApplication::clipboard());
}

Task<bool> MainWindow::showClipboardPasteAsync(std::shared_ptr<ClipboardPasteViewModel> model) {
    return ClipboardPasteWindow::showAsync(this, std::move(model));
}

} // namespace qb
