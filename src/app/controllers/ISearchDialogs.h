#pragma once

#include <memory>
#include "app/viewmodels/Task.h"

namespace qb {

class SearchChangesReviewViewModel;
class SearchChangesViewModel;
class SearchViewModel;

// The main window as owner of the two search windows and of the review of changes. It
// creates each search window once, keeps it, and shows it again or raises it when it is
// visible; the review is modal and the task ends when it has closed.
class ISearchDialogs {
public:
    virtual ~ISearchDialogs() = default;
    virtual void showSearch(SearchViewModel* model) = 0;
    virtual void showSearchChanges(SearchChangesViewModel* model) = 0;
    virtual Task<void>
    showSearchChangesReviewAsync(std::shared_ptr<SearchChangesReviewViewModel> model) = 0;
};

} // namespace qb
