#pragma once

#include "core/CancellationToken.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/TextCodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace qb {

struct SearchMatch {
    qint64 offset = 0;
    // In bytes.
    qint64 length = 0;
    bool operator==(const SearchMatch&) const = default;
};

// What one step of a search found, and how much of the document is scanned so far.
struct SearchProgress {
    double fraction = 0;
    QList<SearchMatch> newMatches;
    bool operator==(const SearchProgress&) const = default;
};

// Finds text or bytes in a snapshot of any size without holding it in memory: reads of
// 128 KiB straight from the source (the page cache the views use stays as it is; parts
// that small stay in the processor's cache between the copy and the search), each with
// an overlap long enough for a match that begins in it, and a report per 1 MiB step with
// the matches that start in it as soon as it is scanned. Matches do not overlap and are
// reported once. Text is decoded part by part with the document's codec and compared
// ignoring case by simple upper-case forms (no locale); parts of plain ASCII in
// single-byte and UTF-8 documents are searched as bytes, with no decoding at all.
//
// Both searches block: callers run them on a pool task. Progress is reported on that
// thread; the token is tested once per part (OperationCanceled). The result is the
// number of matches; the matches themselves arrive only through the progress.
class DocumentSearch {
public:
    static constexpr qint64 StepSize = 1 << 20;

    static qint32 findText(const DocumentSnapshot& snapshot, const TextCodec& codec, const QString& query,
                           qint32 maximumMatches, const std::function<void(const SearchProgress&)>& progress,
                           const CancellationToken& token);
    static qint32 findBytes(const DocumentSnapshot& snapshot, QByteArrayView pattern, qint32 maximumMatches,
                            const std::function<void(const SearchProgress&)>& progress,
                            const CancellationToken& token);
    // Hexadecimal digits in pairs, parts split at spaces, tabs, commas, semicolons and
    // line ends, each part with an optional 0x; none for anything else or an odd count.
    static std::optional<QByteArray> parseHex(const QString& text);

    // The first occurrence of pattern in haystack at or after from, or -1; vectorised.
    // With asciiIgnoreCase, ASCII letters of the pattern (given in upper case) also match
    // their lower-case forms.
    static qsizetype indexOf(QByteArrayView haystack, QByteArrayView pattern, qsizetype from,
                             bool asciiIgnoreCase = false);
};

} // namespace qb
