#include "app/views/editor/TextVersion.h"

namespace qb {

TextVersion::Node::~Node() {
    // Unlink iteratively: a chain of a million keystrokes would overflow the stack if
    // each node destroyed the next one recursively.
    auto link = std::move(next);
    while (link && link.use_count() == 1) {
        auto following = std::move(link->next);
        link = std::move(following);
    }
}

bool TextVersion::belongsToSameDocumentAs(const TextVersion& other) const {
    return node_ && other.node_ && node_->document == other.node_->document;
}

int TextVersion::compareAge(const TextVersion& other) const {
    if (!belongsToSameDocumentAs(other))
        return 0;
    return node_->id < other.node_->id ? -1 : (node_->id > other.node_->id ? 1 : 0);
}

QList<TextChange> TextVersion::changesTo(const TextVersion& newer) const {
    QList<TextChange> result;
    if (compareAge(newer) >= 0)
        return result;
    for (const Node* node = node_.get(); node && node != newer.node_.get(); node = node->next.get())
        result.append(node->change);
    return result;
}

} // namespace qb
