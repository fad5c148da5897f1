/*
 * Builds the display record of one found entry: the type text is stored at construction, while the
 * size and time texts are formatted afresh on each call.
 */
#include "app/viewmodels/SearchResultRowViewModel.h"

#include "app/viewmodels/SearchFormats.h"
#include "core/loc/Loc.h"

namespace qb {

// typeText is computed from result, not from the moved-from item; this works because result is
// declared first in the record and so is initialised first.
SearchResultRowViewModel::SearchResultRowViewModel(SearchResultItem item)
    : result(std::move(item)), typeText(typeTextFor(result.entry)) {}

QString SearchResultRowViewModel::sizeText() const {
    return SearchFormats::formatSize(result.entry.size);
}

QString SearchResultRowViewModel::modifiedText() const {
    return SearchFormats::formatModified(result.entry.modified);
}

QString SearchResultRowViewModel::typeTextFor(const FileEntry& entry) {
    if (entry.isDir())
        return Loc::tr(QStringLiteral("dialog.search.type.directory"));
    switch (entry.fileType) {
    case FileType::File:
        return Loc::tr(QStringLiteral("dialog.search.type.file"));
    case FileType::Symlink:
        return Loc::tr(QStringLiteral("dialog.search.type.symlink"));
    default:
        return Loc::tr(QStringLiteral("dialog.search.type.other"));
    }
}

} // namespace qb
