#pragma once

#include <QtGlobal>
#include <iterator>
#include <vector>

namespace qb {

class FilePanelViewModel;
class PanelRowViewModel;

// The row objects of one file panel, each made when it is first read. A directory of
// 100,000 entries would otherwise cost 100,000 QObjects on every listing, sort and
// filter keystroke, while the list only ever reads the rows on screen. Everything an
// object shows (texts, cursor, mark, drop target) is kept by the panel, so an object
// made late shows the same as one made early; the panel updates the objects that
// exist when that state changes. The list is replaced as a whole when the rows are
// rebuilt; the objects of the old list are deleted with the next turn of the event
// loop.
class PanelRowList {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PanelRowViewModel*;
        using difference_type = qsizetype;
        using pointer = PanelRowViewModel* const*;
        using reference = PanelRowViewModel*;

        const_iterator() = default;
        const_iterator(const PanelRowList* list, qsizetype index) : list_(list), index_(index) {}
        PanelRowViewModel* operator*() const { return list_->at(index_); }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        const PanelRowList* list_ = nullptr;
        qsizetype index_ = 0;
    };

    PanelRowList() = default;
    PanelRowList(const PanelRowList&) = delete;
    PanelRowList& operator=(const PanelRowList&) = delete;

    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    // The object of a row, made on the first read; an index outside the list is
    // ArgumentOutOfRangeException.
    PanelRowViewModel* at(qsizetype index) const;
    PanelRowViewModel* operator[](qsizetype index) const { return at(index); }
    // The object of a row when it has been made already, else null.
    PanelRowViewModel* made(qsizetype index) const {
        return index >= 0 && size_t(index) < objects_.size() ? objects_[size_t(index)] : nullptr;
    }
    // The rows whose objects exist, in the order they were made.
    const std::vector<qsizetype>& madeRows() const { return made_; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    friend class FilePanelViewModel;
    // Forgets the objects (the caller deletes them) and takes a new size.
    void reset(FilePanelViewModel* owner, qsizetype size);

    FilePanelViewModel* owner_ = nullptr;
    qsizetype size_ = 0;
    mutable std::vector<PanelRowViewModel*> objects_;
    mutable std::vector<qsizetype> made_;
};

} // namespace qb
