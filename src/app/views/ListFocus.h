#pragma once

class QAbstractItemView;

namespace qb {

// Management windows open with the keyboard on their selected row, so the arrows work
// at once.
class ListFocus {
public:
    // A missing list is an argument error naming "list"; true when focus was placed.
    static bool focusSelectedItem(QAbstractItemView* list);
};

} // namespace qb
