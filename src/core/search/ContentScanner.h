#pragma once

#include "core/search/SearchCriteria.h"
#include "core/search/Utf8StreamDecoder.h"
#include "core/search/WildcardMask.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace qb {

// Decides a content test in one pass over a file read piece by piece, holding no more
// text than the pattern needs, so that a file of any size is searched in constant
// memory. The bytes are UTF-8 with ill-formed sequences dropped; the text is folded
// when the test ignores case. Contains, StartsWith, EndsWith and Exact compare code
// units; Wildcard splits the mask at its stars: the part before the first star must
// start the text, the part after the last one must end it, and the parts between are
// found leftmost in order in what lies between. Every part matches a fixed number of
// units, so this answers exactly as the anchored expression over the whole text.
// Pieces that are pure ASCII are searched as bytes in the Contains mode.
class ContentScanner {
public:
    // pattern: trimmed, and folded when foldCase (as the name tests prepare theirs);
    // for Wildcard also with "_" turned into "?".
    ContentScanner(TextMatchMode mode, const QString& pattern, bool foldCase);

    // False while the answer still depends on the rest of the text.
    bool feedBytes(const char* data, qsizetype size);
    bool feedText(QString text);
    bool decided() const { return result_.has_value(); }
    // The answer once the whole text was fed.
    bool finish();

private:
    struct Segment {
        qsizetype length = 0;
        WildcardMask mask;
    };

    void feedDecoded(QString& text);
    // hay: the piece, already folded when the test ignores case.
    void containsAscii(const char* hay, qsizetype size);
    void feedContains(QStringView text);
    void feedWildcard(QStringView text);
    void keepTail(QString& tail, QStringView text, qsizetype keep);
    bool wildcardResult();

    TextMatchMode mode_;
    QString pattern_;
    bool foldCase_;
    Utf8StreamDecoder decoder_;
    std::optional<bool> result_;
    qint64 total_ = 0;
    QString held_; // Contains: the last pattern-1 units; StartsWith, Exact: the text so far
    QString tail_; // EndsWith and the Wildcard suffix: the last units of the text
    QByteArray asciiNeedle_;

    // Wildcard
    bool invalid_ = false;
    bool starred_ = false;
    Segment prefix_;
    Segment suffix_;
    QList<Segment> middles_;
    qsizetype nextMiddle_ = 0;
    bool prefixChecked_ = false;
    qint64 consumedEnd_ = 0; // where the last part found so far ends
    qint64 bufferStart_ = 0;
    QString buffer_;
};

} // namespace qb
