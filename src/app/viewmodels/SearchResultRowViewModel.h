#pragma once

#include "core/search/SearchHit.h"

#include <QMetaType>
#include <QString>

namespace qb {

// One found entry as the result list shows it. A record, not an object: the list model
// announces changes of its type text and selection.
struct SearchResultRowViewModel {
    SearchResultItem result;
    QString typeText;
    bool isSelected = false;

    SearchResultRowViewModel() = default;
    explicit SearchResultRowViewModel(SearchResultItem item);

    const QString& name() const { return result.entry.name; }
    const QString& relativePath() const { return result.relativePath; }
    QString sizeText() const;
    QString modifiedText() const;
    const QString& displayText() const { return result.entry.name; }
    void retranslate() { typeText = typeTextFor(result.entry); }

    // "Folder" also for a link to a directory; else by the entry's file type.
    static QString typeTextFor(const FileEntry& entry);
    bool operator==(const SearchResultRowViewModel&) const = default;
};

} // namespace qb

Q_DECLARE_METATYPE(qb::SearchResultRowViewModel)
