#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/EntryDetail.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchCriteria.h"
#include "core/search/WildcardMask.h"

#include <optional>

namespace qb {

// Tests entries against one search's criteria: the cheap tests on the entry's facts
// first, in a fixed order, and the file's content only for entries that passed them.
// Masks are compiled once at construction. The content is read in pieces of
// contentChunkSize through readFileRange and decided in one pass (ContentScanner), so
// a file of any size costs constant memory; a file that cannot be read does not match.
// Immutable: one matcher serves every thread of a search.
class SearchMatcher {
public:
    static constexpr qint32 contentChunkSize = 1 << 20;

    explicit SearchMatcher(SearchCriteria criteria);

    const SearchCriteria& criteria() const { return criteria_; }

    // The least a listing must fill in for these criteria to be decided as on a full
    // entry: names and kinds alone unless size, time, owner, group or permissions take part.
    EntryDetail neededDetail() const;

    bool matchesMetadata(const FileEntry& entry) const;
    // The metadata tests, then the content test when it is enabled.
    bool matches(const FileEntry& entry, IFileSystem& fileSystem, const CancellationToken& token) const;
    // Whether the content test reads this entry's content: the test is on, and the entry
    // is neither a directory nor a special file (a FIFO would block), which never match it.
    bool readsContent(const FileEntry& entry) const;
    // The content test alone. Cancellation propagates; every other failure is no match.
    bool matchesContent(const FileEntry& entry, IFileSystem& fileSystem,
                        const CancellationToken& token) const;

    static bool matchesType(const FileEntry& entry, SearchEntryType type);
    static bool matchesHidden(const FileEntry& entry, HiddenFilter filter);
    static bool containsText(const QString& value, const QString& pattern, bool caseSensitive);
    static bool compareNumber(qint64 value, qint64 limit, CompareOperator op);
    static bool compareDateTime(const QDateTime& value, const QDateTime& limit, CompareOperator op);
    // Whole seconds since the epoch, rounded down also before 1970.
    static qint64 truncateToSeconds(const QDateTime& time);
    static bool matchesText(const QString& value, const QString& pattern, TextMatchMode mode,
                            bool caseSensitive, const std::optional<WildcardMask>& mask = std::nullopt);
    static std::optional<WildcardMask> maskFor(const QString& pattern, TextMatchMode mode,
                                               bool caseSensitive);
    // The pattern as masks and the content test see it: trimmed, folded unless
    // caseSensitive, and for Wildcard with every "_" turned into "?".
    static QString preparedPattern(const QString& pattern, TextMatchMode mode, bool caseSensitive);

private:
    static QString stripLeadingDots(const QString& text);

    SearchCriteria criteria_;
    std::optional<WildcardMask> nameMask_;
    std::optional<WildcardMask> extensionMask_;
    std::optional<WildcardMask> contentMask_;
    QString extensionPattern_;
    QString contentPattern_;
};

} // namespace qb
