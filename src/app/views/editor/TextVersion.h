#pragma once

#include "app/views/editor/TextChange.h"

#include <QList>
#include <memory>

namespace qb {

// A point in the edit history of one TextDocument. Versions form a forward chain that
// holds each change from a version to the next; a version keeps alive only the changes
// after it, so history nobody asks about is freed as the versions holding it go away.
class TextVersion {
public:
    TextVersion() = default;

    bool isValid() const { return node_ != nullptr; }
    bool belongsToSameDocumentAs(const TextVersion& other) const;
    // Orders two versions of one document: negative when this one is older.
    int compareAge(const TextVersion& other) const;
    // The changes that lead from this version to `newer` (an empty list when `newer` is
    // not a later version of the same document).
    QList<TextChange> changesTo(const TextVersion& newer) const;

    bool operator==(const TextVersion& other) const { return node_ == other.node_; }

private:
    friend class TextDocument;
    struct Node {
        std::shared_ptr<const void> document;
        qint64 id = 0;
        TextChange change;
        std::shared_ptr<Node> next;
        ~Node();
    };
    explicit TextVersion(std::shared_ptr<Node> node) : node_(std::move(node)) {}

    std::shared_ptr<Node> node_;
};

} // namespace qb
