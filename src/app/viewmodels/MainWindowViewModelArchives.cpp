// The archives in the window's panels: the part that opens and closes them.

#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"

namespace qb {

PanelArchives* MainWindowViewModel::archives() const {
    return parts_->archives;
}

} // namespace qb
