// Saved connections and terminals as panel content: the part that shows them.
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelSavedItems.h"

namespace qb {

Task<bool> MainWindowViewModel::ensurePanelShowsFilesAsync(FilePanelViewModel* panel, bool restoreFocus) {
    return parts_->savedItems->ensurePanelShowsFilesAsync(panel, restoreFocus);
}

} // namespace qb
