/*
 * Makes row objects on demand through the owning panel and remembers which ones exist, until reset
 * forgets them.
 */
#include "app/viewmodels/PanelRowList.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "core/Exception.h"

namespace qb {

PanelRowViewModel* PanelRowList::at(qsizetype index) const {
    if (index < 0 || index >= size_ || !owner_)
        throw ArgumentOutOfRangeException(QStringLiteral("index"), QString::number(index),
                                          QStringLiteral("The row is outside the panel's rows."));
    // The pointer table itself waits for the first read, so rows that nobody reads cost no
    // allocation.
    if (objects_.empty())
        objects_.assign(size_t(size_), nullptr);
    PanelRowViewModel*& object = objects_[size_t(index)];
    if (!object) {
        object = owner_->makeRow(index);
        made_.push_back(index);
    }
    return object;
}

void PanelRowList::reset(FilePanelViewModel* owner, qsizetype size) {
    owner_ = owner;
    size_ = size;
    objects_.clear();
    made_.clear();
}

} // namespace qb
