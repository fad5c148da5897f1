/*
 * Colours editor lines from a token list that may be older than the text. prepare collects the
 * edits between the tokens' version and the document's, and map carries an offset through them, so
 * current and colorizeLine call prepare before they map anything. setTokens and clear drop the
 * collected edits, because these belong to one token version. changedRange compares two lists to
 * find the span that needs redrawing.
 */
#include "app/views/syntax/SyntaxColorizer.h"

#include "app/views/editor/TextDocument.h"
#include "app/views/editor/VisualLineElement.h"

#include <QColor>
#include <algorithm>

namespace qb {

void SyntaxColorizer::setTokens(QList<SyntaxToken> tokens, const TextVersion& version, qsizetype length) {
    tokens_ = std::move(tokens);
    tokenVersion_ = version;
    tokenLength_ = length;
    // Resetting this makes the next prepare collect the edits again, even if the document has not
    // changed since the last one.
    preparedVersion_ = TextVersion();
    changes_.reset();
}

void SyntaxColorizer::clear() {
    tokens_.clear();
    tokenVersion_ = TextVersion();
    tokenLength_ = 0;
    preparedVersion_ = TextVersion();
    changes_.reset();
}

// Returns whether map can be used for this document. False means there are no tokens for it or its
// text was replaced as a whole.
bool SyntaxColorizer::prepare(const TextDocument& document) {
    const TextVersion now = document.version();
    if (!tokenVersion_.isValid() || !now.belongsToSameDocumentAs(tokenVersion_))
        return false;
    if (!(now == preparedVersion_) || !preparedVersion_.isValid()) {
        QList<TextChange> list = tokenVersion_.changesTo(now);
        qsizetype running = tokenLength_;
        bool mappable = true;
        for (const TextChange& change : list) {
            // running is the text length just before each change. If a text of 100 gains 5
            // characters, it is 105, so a later change that removes 105 from offset 0 counts as a
            // full replacement.
            if (change.offset == 0 && running > 0 && change.removalLength() == running) {
                mappable = false;
                break;
            }
            running += change.insertionLength() - change.removalLength();
        }
        if (mappable)
            changes_ = std::move(list);
        else
            changes_.reset();
        preparedVersion_ = now;
    }
    return changes_.has_value();
}

qsizetype SyntaxColorizer::map(qsizetype offset) const {
    if (!changes_)
        return offset;
    // Each change expects offsets as the one before it left them, so the changes must be applied
    // in list order.
    for (const TextChange& change : *changes_)
        offset = change.mapOffset(offset, AnchorMovement::AfterInsertion);
    return offset;
}

QList<SyntaxToken> SyntaxColorizer::current(const TextDocument& document) {
    if (!prepare(document))
        return {};
    if (changes_->isEmpty())
        return tokens_;
    QList<SyntaxToken> mapped;
    mapped.reserve(tokens_.size());
    for (const SyntaxToken& token : tokens_) {
        const qsizetype start = map(token.start);
        const qsizetype end = map(token.end());
        // A token whose text was deleted collapses to an empty range and is dropped.
        if (start < end)
            mapped.append(SyntaxToken{qint32(start), qint32(end - start), token.style});
    }
    return mapped;
}

std::optional<std::pair<qsizetype, qsizetype>>
SyntaxColorizer::changedRange(const QList<SyntaxToken>& before, const QList<SyntaxToken>& after) {
    // Skips the equal tokens at both ends: for A B C against A D C, prefix and suffix are both 1
    // and only B and D are measured.
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    if (prefix == before.size() && prefix == after.size())
        return std::nullopt;
    qsizetype suffix = 0;
    // Subtracting prefix keeps a token from being counted at both ends. For A A against A, prefix
    // is 1 and no suffix is allowed, which leaves the second A as the difference.
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    qsizetype start = std::numeric_limits<qsizetype>::max();
    qsizetype end = std::numeric_limits<qsizetype>::min();
    // Both lists count, because text that lost its token needs redrawing as much as text that
    // gained one.
    for (const auto* list : {&before, &after}) {
        for (qsizetype i = prefix; i < list->size() - suffix; ++i) {
            start = std::min<qsizetype>(start, (*list)[i].start);
            end = std::max<qsizetype>(end, (*list)[i].end());
        }
    }
    if (start > end)
        return std::nullopt;
    return std::make_pair(start, end);
}

// Brushes are cached by colour string, so a string is parsed once and not for each token painted.
QBrush SyntaxColorizer::brush(const QString& colour) {
    const auto it = brushes_.constFind(colour);
    if (it != brushes_.constEnd())
        return *it;
    const QBrush made{QColor::fromString(colour)};
    brushes_.insert(colour, made);
    return made;
}

void SyntaxColorizer::colorizeLine(const TextLine& line) {
    if (tokens_.isEmpty() || !context().document || !prepare(*context().document))
        return;
    const qsizetype lineStart = line.offset;
    const qsizetype lineEnd = line.endOffset();
    // Mapping keeps token order, so the mapped ends stay sorted for the search.
    const bool identity = changes_->isEmpty();
    // Finds the first token that ends after the line start. For a line from 10 to 20, a token 5 to
    // 10 is skipped, and one from 8 to 12 is kept and painted from 10 to 12.
    auto it = std::partition_point(tokens_.cbegin(), tokens_.cend(), [&](const SyntaxToken& token) {
        return (identity ? qsizetype(token.end()) : map(token.end())) <= lineStart;
    });
    for (; it != tokens_.cend(); ++it) {
        const qsizetype start = identity ? qsizetype(it->start) : map(it->start);
        // Tokens are in order, so the first one starting at or past the line end finishes the
        // search.
        if (start >= lineEnd)
            break;
        const qsizetype end = identity ? qsizetype(it->end()) : map(it->end());
        const qsizetype from = std::max(start, lineStart);
        const qsizetype to = std::min(end, lineEnd);
        // Edits can leave a mapped token with no text on this line.
        if (from >= to)
            continue;
        const QBrush foreground = brush(dark_ ? it->style.dark : it->style.light);
        changeLinePart(
            from, to, [&foreground](VisualLineElement& element) { element.style().foreground = foreground; });
    }
}

} // namespace qb
