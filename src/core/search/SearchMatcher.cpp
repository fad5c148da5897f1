/*
 * Decides whether an entry meets a SearchCriteria. The constructor prepares the patterns and masks
 * once; matchesMetadata then requires every enabled test to pass, and matchesContent streams the
 * file through a ContentScanner. neededDetail tells the listing which facts those metadata tests
 * will read, so a new test there must be reflected in it. In the name, extension, owner, group and
 * permissions tests a blank pattern accepts any value.
 */
#include "core/search/SearchMatcher.h"

#include "core/Exception.h"
#include "core/search/CaseFold.h"
#include "core/search/ContentScanner.h"
#include "core/search/WildcardPattern.h"

namespace qb {

// The body reads criteria_, not the parameter, which has already been moved from.
SearchMatcher::SearchMatcher(SearchCriteria criteria) : criteria_(std::move(criteria)) {
    extensionPattern_ = stripLeadingDots(criteria_.extensionPattern);
    if (criteria_.nameEnabled)
        nameMask_ = maskFor(criteria_.namePattern, criteria_.nameMode, criteria_.caseSensitive);
    if (criteria_.extensionEnabled)
        extensionMask_ = maskFor(extensionPattern_, criteria_.extensionMode, criteria_.caseSensitive);
    if (criteria_.contentEnabled)
        contentMask_ = maskFor(criteria_.contentPattern, criteria_.contentMode, criteria_.caseSensitive);
    // Prepared even when the content test is off, because matchesContent does not look at
    // contentEnabled itself.
    contentPattern_ =
        preparedPattern(criteria_.contentPattern, criteria_.contentMode, criteria_.caseSensitive);
}

// Only the dots at the start go: ".tar.gz" becomes "tar.gz", and "..." becomes empty.
QString SearchMatcher::stripLeadingDots(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('.'))
        ++i;
    return text.mid(i);
}

EntryDetail SearchMatcher::neededDetail() const {
    const SearchCriteria& c = criteria_;
    // Checked from the most demanding level down, so a search on both owner and size asks for
    // Full.
    if (c.ownerEnabled || c.groupEnabled || c.permissionsEnabled)
        return EntryDetail::Full;
    if (c.sizeEnabled || c.modifiedEnabled)
        return EntryDetail::SizeAndTime;
    return EntryDetail::Kind;
}

bool SearchMatcher::matchesMetadata(const FileEntry& entry) const {
    const SearchCriteria& c = criteria_;
    // These two tests have no enabling flag; their defaults, Both and All, let every entry
    // through.
    if (!matchesType(entry, c.type) || !matchesHidden(entry, c.hidden))
        return false;
    if (c.nameEnabled && !matchesText(entry.name, c.namePattern, c.nameMode, c.caseSensitive, nameMask_))
        return false;
    // Both sides lose their leading dots, so the patterns "txt" and ".txt" mean the same.
    if (c.extensionEnabled && !matchesText(stripLeadingDots(entry.extension()), extensionPattern_,
                                           c.extensionMode, c.caseSensitive, extensionMask_))
        return false;
    if (c.sizeEnabled && !compareNumber(entry.size, c.sizeInBytes(), c.sizeOperator))
        return false;
    // An entry without a modification time fails every operator, NotEqual included, and the check
    // keeps the empty optional from being dereferenced.
    if (c.modifiedEnabled &&
        (!entry.modified || !compareDateTime(*entry.modified, c.modified, c.modifiedOperator)))
        return false;
    if (c.ownerEnabled && !containsText(entry.owner, c.ownerPattern, c.caseSensitive))
        return false;
    if (c.groupEnabled && !containsText(entry.group, c.groupPattern, c.caseSensitive))
        return false;
    if (c.permissionsEnabled && !containsText(entry.permissions, c.permissionsPattern, c.caseSensitive))
        return false;
    return true;
}

bool SearchMatcher::matches(const FileEntry& entry, IFileSystem& fileSystem,
                            const CancellationToken& token) const {
    if (!matchesMetadata(entry))
        return false;
    return criteria_.contentEnabled ? matchesContent(entry, fileSystem, token) : true;
}

bool SearchMatcher::readsContent(const FileEntry& entry) const {
    // Special files (FIFOs, devices, sockets) are never opened: a FIFO would block.
    return criteria_.contentEnabled && !entry.isDir() && entry.fileType != FileType::Other;
}

bool SearchMatcher::matchesContent(const FileEntry& entry, IFileSystem& fileSystem,
                                   const CancellationToken& token) const {
    if (entry.isDir() || entry.fileType == FileType::Other)
        return false;
    token.throwIfCancelled();
    try {
        ContentScanner scanner(criteria_.contentMode, contentPattern_, !criteria_.caseSensitive);
        qint64 offset = 0;
        for (;;) {
            // Checked again before each piece, so cancelling a search does not have to wait for
            // the rest of a large file.
            token.throwIfCancelled();
            const QByteArray piece = fileSystem.readFileRange(entry.path, offset, contentChunkSize, token);
            // Even an empty pattern reads once: a file that cannot be read does not match.
            if (scanner.feedBytes(piece.constData(), piece.size()))
                break;
            // A short piece marks the end of the file. Unless the scanner decides earlier, a file
            // of 1572864 bytes takes two reads, of 1048576 and 524288, while one of exactly
            // 1048576 needs a second read to find the end.
            if (piece.size() < contentChunkSize)
                break;
            offset += piece.size();
        }
        return scanner.finish();
    } catch (const OperationCanceled&) {
        // Caught ahead of the general handler so that a cancellation is not mistaken for an
        // unreadable file.
        throw;
    } catch (const std::exception&) {
        // Unreadable, vanished, refused: the file simply does not match.
        return false;
    }
}

bool SearchMatcher::matchesType(const FileEntry& entry, SearchEntryType type) {
    switch (type) {
    case SearchEntryType::Both:
        return true;
    case SearchEntryType::File:
        return entry.fileType == FileType::File;
    case SearchEntryType::Directory:
        return entry.isDir();
    case SearchEntryType::Symlink:
        return entry.fileType == FileType::Symlink;
    case SearchEntryType::Other:
        return entry.fileType == FileType::Other;
    }
    // Reached only by a number outside the enum, which matches nothing; matchesHidden lets
    // everything through in that case.
    return false;
}

bool SearchMatcher::matchesHidden(const FileEntry& entry, HiddenFilter filter) {
    switch (filter) {
    case HiddenFilter::Visible:
        return !entry.isHidden;
    case HiddenFilter::Hidden:
        return entry.isHidden;
    case HiddenFilter::All:
        return true;
    }
    return true;
}

// The pattern is trimmed but the value is not, and both are folded when case does not matter.
bool SearchMatcher::containsText(const QString& value, const QString& pattern, bool caseSensitive) {
    const QString trimmed = pattern.trimmed();
    if (trimmed.isEmpty())
        return true;
    if (caseSensitive)
        return value.contains(trimmed);
    return CaseFold::fold(value).contains(CaseFold::fold(trimmed));
}

// The entry's value stands on the left: GreaterThan keeps values above the limit and drops one
// equal to it.
bool SearchMatcher::compareNumber(qint64 value, qint64 limit, CompareOperator op) {
    switch (op) {
    case CompareOperator::GreaterThan:
        return value > limit;
    case CompareOperator::LessThan:
        return value < limit;
    case CompareOperator::Equal:
        return value == limit;
    case CompareOperator::NotEqual:
        return value != limit;
    }
    return false;
}

qint64 SearchMatcher::truncateToSeconds(const QDateTime& time) {
    const qint64 msecs = time.toMSecsSinceEpoch();
    // Integer division rounds towards zero, so negative times are negated and rounded up first: -1
    // gives -(1000 / 1000) = -1 where plain division gives 0, -1000 gives -1 and -1001 gives -2.
    // From 1970 on, 1999 gives 1.
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

// Fractions of a second do not count: 10.100 s and 10.900 s are Equal, and neither is greater.
bool SearchMatcher::compareDateTime(const QDateTime& value, const QDateTime& limit, CompareOperator op) {
    return compareNumber(truncateToSeconds(value), truncateToSeconds(limit), op);
}

// With case kept, " A_b " becomes "A?b" in Wildcard mode and "A_b" in the others.
QString SearchMatcher::preparedPattern(const QString& pattern, TextMatchMode mode, bool caseSensitive) {
    QString prepared = pattern.trimmed();
    if (!caseSensitive)
        CaseFold::foldInPlace(prepared);
    if (mode == TextMatchMode::Wildcard)
        prepared.replace(QLatin1Char('_'), QLatin1Char('?'));
    return prepared;
}

// Gives nothing for the other modes and for a blank pattern; matchesText settles both without a
// mask.
std::optional<WildcardMask> SearchMatcher::maskFor(const QString& pattern, TextMatchMode mode,
                                                   bool caseSensitive) {
    if (mode != TextMatchMode::Wildcard || pattern.trimmed().isEmpty())
        return std::nullopt;
    return WildcardPattern::compile(preparedPattern(pattern, mode, caseSensitive));
}

// Takes the pattern as typed and trims and folds it here. A mask passed in must come from maskFor
// with the same pattern and caseSensitive, since it is matched against the value folded by that
// flag.
bool SearchMatcher::matchesText(const QString& value, const QString& pattern, TextMatchMode mode,
                                bool caseSensitive, const std::optional<WildcardMask>& mask) {
    const QString trimmed = pattern.trimmed();
    if (trimmed.isEmpty())
        return true;
    const QString folded = caseSensitive ? value : CaseFold::fold(value);
    switch (mode) {
    case TextMatchMode::Contains:
        return folded.contains(caseSensitive ? trimmed : CaseFold::fold(trimmed));
    case TextMatchMode::StartsWith:
        return folded.startsWith(caseSensitive ? trimmed : CaseFold::fold(trimmed));
    case TextMatchMode::EndsWith:
        return folded.endsWith(caseSensitive ? trimmed : CaseFold::fold(trimmed));
    case TextMatchMode::Exact:
        return folded == (caseSensitive ? trimmed : CaseFold::fold(trimmed));
    case TextMatchMode::Wildcard:
        if (mask)
            return mask->matches(folded);
        // Compiles the mask anew on each call, for callers that pass none. The result can be
        // dereferenced because the mode is Wildcard and a blank pattern has already returned.
        return maskFor(pattern, mode, caseSensitive)->matches(folded);
    }
    return false;
}

} // namespace qb
