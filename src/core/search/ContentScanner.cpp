/*
 * Matches a text against one pattern while the text arrives in pieces. Bytes go through the
 * decoder, or straight to a byte search when a Contains piece is ASCII; decoded text is folded and
 * handed to the code of the mode. Whichever step settles the answer sets result_, and later pieces
 * are then ignored. What is still open after the last piece is decided by finish() from the text
 * kept in held_ or tail_, so it must come after all feeding.
 */
#include "core/search/ContentScanner.h"

#include "core/search/CaseFold.h"
#include "core/search/WildcardPattern.h"

#include <cstring>

namespace qb {

namespace {

bool allAscii(const char* data, qsizetype size) {
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) & 0x80)
            return false;
    return true;
}

// Writes the bytes with A to Z lowered and answers true when all of them are ASCII;
// stops at the first word that is not. Eight bytes at a time: a byte below 0x80 plus
// 0x3f reaches bit 7 from 'A' on, plus 0x25 from past 'Z' on, and no sum carries into
// the next byte.
bool foldAscii(const char* data, char* out, qsizetype size) {
    constexpr quint64 high = 0x8080808080808080ull;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        if (word & high)
            return false;
        // For 'A' (0x41) the sums are 0x80 and 0x66, so its high bit is set here, and shifted
        // right by two it becomes the 0x20 that makes 'a' (0x61). For '[' (0x5b) the second sum is
        // 0x80 too, which clears the bit.
        const quint64 upper = (word + 0x3f3f3f3f3f3f3f3full) & ~(word + 0x2525252525252525ull) & high;
        word |= upper >> 2;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < size; ++i) {
        const char c = data[i];
        if (static_cast<unsigned char>(c) & 0x80)
            return false;
        out[i] = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    }
    return true;
}

// Joins the tokens from "from" up to, not including, "to" into one expression. \G ties a match to
// the offset where the search starts, so an anchored part is not looked for further along; (?s:
// lets a dot match line breaks as well.
QString segmentExpression(const QList<WildcardPattern::Token>& tokens, qsizetype from, qsizetype to,
                          bool anchored) {
    QString expression = anchored ? QStringLiteral("\\G(?s:") : QStringLiteral("(?s:");
    for (qsizetype i = from; i < to; ++i)
        expression += tokens.at(i).expression;
    expression += QLatin1Char(')');
    return expression;
}

} // namespace

ContentScanner::ContentScanner(TextMatchMode mode, const QString& pattern, bool foldCase)
    : mode_(mode), pattern_(pattern), foldCase_(foldCase) {
    // An empty pattern matches any text, even an empty one. Deciding it here also means that the
    // feeding code can rely on a pattern of at least one unit when it computes n - 1.
    if (pattern_.isEmpty()) {
        result_ = true;
        return;
    }
    if (mode_ == TextMatchMode::Contains) {
        bool ascii = true;
        for (QChar c : pattern_)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            asciiNeedle_ = pattern_.toLatin1();
        return;
    }
    if (mode_ != TextMatchMode::Wildcard)
        return;
    // The mask is checked as a whole before it is split; an invalid one matches nothing and is
    // decided before any text arrives.
    invalid_ =
        !WildcardMask::fromExpression(QStringLiteral("\\A") + WildcardPattern::translate(pattern_)).isValid();
    if (invalid_) {
        result_ = false;
        return;
    }
    const QList<WildcardPattern::Token> tokens = WildcardPattern::tokens(pattern_);
    QList<std::pair<qsizetype, qsizetype>> segments;
    qsizetype start = 0;
    // For "ab*c*d" the ranges are {0, 2}, {3, 4} and {5, 6}: prefix "ab", middle "c", suffix "d".
    // Neighbouring stars give an empty range, which is left out of the middles.
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens.at(i).star) {
            segments.append({start, i});
            start = i + 1;
            starred_ = true;
        }
    }
    // Added even when it is empty: a mask ending in a star gets a suffix of length 0, and a mask
    // without stars lies wholly in the prefix.
    segments.append({start, tokens.size()});
    const auto make = [&](std::pair<qsizetype, qsizetype> range, bool anchored) {
        Segment segment;
        segment.length = range.second - range.first;
        if (segment.length > 0)
            segment.mask =
                WildcardMask::fromExpression(segmentExpression(tokens, range.first, range.second, anchored));
        return segment;
    };
    prefix_ = make(segments.first(), true);
    if (starred_) {
        suffix_ = make(segments.last(), true);
        for (qsizetype i = 1; i + 1 < segments.size(); ++i)
            if (segments.at(i).second > segments.at(i).first)
                middles_.append(make(segments.at(i), false));
    }
    // With a star in front there is no prefix to wait for, and the middles may be searched from
    // unit 0.
    prefixChecked_ = starred_ && prefix_.length == 0;
}

bool ContentScanner::feedBytes(const char* data, qsizetype size) {
    if (result_)
        return true;
    if (mode_ == TextMatchMode::Contains) {
        const char* hay = data;
        bool ascii = false;
        if (foldCase_) {
            // One buffer per thread: a scanner lives for one file, a search reads thousands.
            static thread_local QByteArray folded;
            if (folded.size() < size)
                folded.resize(size);
            // On false the buffer may be partly written; it is then not used, and the decoder
            // below starts from the untouched data.
            ascii = foldAscii(data, folded.data(), size);
            hay = folded.constData();
        } else {
            ascii = allAscii(data, size);
        }
        if (ascii) {
            // An unfinished sequence cannot go on with an ASCII byte: it is dropped.
            decoder_.reset();
            containsAscii(hay, size);
            return decided();
        }
    }
    QString text;
    decoder_.decode(data, size, text);
    feedDecoded(text);
    return decided();
}

bool ContentScanner::feedText(QString text) {
    if (!result_)
        feedDecoded(text);
    return decided();
}

void ContentScanner::feedDecoded(QString& text) {
    if (foldCase_)
        CaseFold::foldInPlace(text);
    const qsizetype n = pattern_.size();
    switch (mode_) {
    case TextMatchMode::Contains:
        feedContains(text);
        break;
    case TextMatchMode::StartsWith:
        held_ += text;
        if (held_.size() >= n)
            result_ = held_.startsWith(pattern_);
        break;
    case TextMatchMode::EndsWith:
        keepTail(tail_, text, n);
        break;
    case TextMatchMode::Exact:
        held_ += text;
        // One unit too many settles the test. Equality has to wait for finish(), since more text
        // could still follow.
        if (held_.size() > n)
            result_ = false;
        break;
    case TextMatchMode::Wildcard:
        feedWildcard(text);
        break;
    }
    // Added after the mode's code has run, because feedWildcard() adds this piece's size to total_
    // itself.
    total_ += text.size();
}

// Makes tail the last "keep" units of everything passed in so far. With keep 3, a tail "ab" and
// the text "cd" give "bcd".
void ContentScanner::keepTail(QString& tail, QStringView text, qsizetype keep) {
    if (keep <= 0) {
        tail.clear();
    } else if (text.size() >= keep) {
        tail = text.right(keep).toString();
    } else {
        tail += text;
        if (tail.size() > keep)
            tail.remove(0, tail.size() - keep);
    }
}

void ContentScanner::feedContains(QStringView text) {
    const qsizetype n = pattern_.size();
    // A match across the border lies within the kept units and the first n - 1 new ones. For
    // "needle", the pieces "xnee" and "dles" meet here as "xneedles".
    if (!held_.isEmpty()) {
        QString joint = held_;
        joint += text.left(n - 1);
        if (joint.contains(pattern_)) {
            result_ = true;
            return;
        }
    }
    if (text.contains(pattern_)) {
        result_ = true;
        return;
    }
    keepTail(held_, text, n - 1);
}

void ContentScanner::containsAscii(const char* hay, qsizetype size) {
    const qsizetype n = pattern_.size();
    if (!held_.isEmpty()) {
        QString joint = held_;
        joint += QLatin1StringView(hay, std::min(size, n - 1));
        if (joint.contains(pattern_)) {
            result_ = true;
            return;
        }
    }
    // The needle is empty when the pattern has a non-ASCII character. memmem would find an empty
    // needle at once, and an ASCII piece cannot hold such a pattern anyway.
    if (!asciiNeedle_.isEmpty() &&
        ::memmem(hay, size_t(size), asciiNeedle_.constData(), size_t(asciiNeedle_.size())) != nullptr) {
        result_ = true;
        return;
    }
    // This path bypasses feedDecoded(), so it counts its own units. Only the last n - 1 bytes are
    // widened to a QString, however large the piece is.
    total_ += size;
    const QString piece =
        size >= n - 1 ? QString::fromLatin1(hay + size - (n - 1), n - 1) : QString::fromLatin1(hay, size);
    keepTail(held_, piece, n - 1);
}

void ContentScanner::feedWildcard(QStringView text) {
    // Without a star the text must be exactly as long as the mask, so it is only collected here
    // and matched at the end.
    if (!starred_) {
        held_ += text;
        if (held_.size() > prefix_.length)
            result_ = false;
        return;
    }
    const qint64 total = total_ + text.size();
    // The suffix is kept apart from buffer_, which the search for the middles cuts down and
    // empties.
    keepTail(tail_, text, suffix_.length);
    buffer_ += text;
    if (!prefixChecked_) {
        if (buffer_.size() < prefix_.length)
            return;
        if (prefix_.mask.find(buffer_, 0) != 0) {
            result_ = false;
            return;
        }
        prefixChecked_ = true;
        consumedEnd_ = prefix_.length;
    }
    while (nextMiddle_ < middles_.size()) {
        const Segment& segment = middles_.at(nextMiddle_);
        // consumedEnd_ and bufferStart_ count from the start of the whole text, and their
        // difference is an offset into the buffer. It is negative once units beyond the last match
        // were dropped, hence the 0.
        const qsizetype from = qsizetype(std::max<qint64>(consumedEnd_ - bufferStart_, 0));
        const qsizetype found = segment.mask.find(buffer_, from);
        if (found < 0) {
            // Only the last length-1 units can still begin this part.
            const qsizetype keepFrom = std::max(from, buffer_.size() - (segment.length - 1));
            buffer_.remove(0, keepFrom);
            bufferStart_ += keepFrom;
            return;
        }
        // Taking the leftmost match leaves the most room for the parts that follow, so an earlier
        // choice never has to be undone.
        consumedEnd_ = bufferStart_ + found + segment.length;
        ++nextMiddle_;
    }
    buffer_.clear();
    bufferStart_ = total;
    // A mask ending in a star accepts whatever follows; any other suffix can only be tested at the
    // end of the text.
    if (suffix_.length == 0)
        result_ = true;
}

bool ContentScanner::wildcardResult() {
    if (invalid_)
        return false;
    if (!starred_)
        return held_.size() == prefix_.length && prefix_.mask.find(held_, 0) == 0;
    if (!prefixChecked_ || nextMiddle_ < middles_.size())
        return false;
    // The suffix may not overlap what is already matched: for "ab*ba" the text "aba" has 3 - 2 =
    // 1, which is less than the 2 units taken by "ab".
    if (total_ - suffix_.length < consumedEnd_)
        return false;
    return suffix_.length == 0 || (tail_.size() == suffix_.length && suffix_.mask.find(tail_, 0) == 0);
}

bool ContentScanner::finish() {
    if (result_)
        return *result_;
    // A sequence cut off by the end of the text is dropped like any other ill-formed one.
    decoder_.reset();
    switch (mode_) {
    // A match in these modes would have set result_ already, so the pattern was not found or the
    // text was too short.
    case TextMatchMode::Contains:
    case TextMatchMode::StartsWith:
        return false;
    case TextMatchMode::EndsWith:
        return tail_ == pattern_;
    case TextMatchMode::Exact:
        return held_ == pattern_;
    case TextMatchMode::Wildcard:
        return wildcardResult();
    }
    return false;
}

} // namespace qb
