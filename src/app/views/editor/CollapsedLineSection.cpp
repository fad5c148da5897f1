/*
 * Ends a collapse through the view; a second call changes nothing more.
 */
#include "app/views/editor/CollapsedLineSection.h"

#include "app/views/editor/TextView.h"

namespace qb {

void CollapsedLineSection::uncollapse() {
    if (collapsed_ && view_)
        view_->uncollapse(this);
    collapsed_ = false;
}

} // namespace qb
