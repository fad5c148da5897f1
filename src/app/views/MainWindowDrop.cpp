// Drag and drop of MainWindow: the panels ask the window's view model about drops, and
// a drag that ends outside the program refreshes the panels.

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/viewmodels/WindowDragDrop.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"

namespace qb {

void MainWindow::attachDragAndDrop() {
    viewModel_->parts().dragDrop->setOwnedWindowOpen(
        whileAlive(this, [this] { return hasBlockingOwnedWindow(); }));
    for (FilePanelView* view : {leftView_, rightView_}) {
        view->setMainViewModel(viewModel_);
        connect(view->list(), &PanelListControl::dragFinished, this,
                [this](const std::shared_ptr<PanelDragSource>& source) {
                    leftView_->endDragFeedback();
                    rightView_->endDragFeedback();
                    if (source && !source->dropped()) {
                        viewModel_->parts().dragDrop->refreshAfterDragOut();
                    }
                });
    }
}

} // namespace qb
