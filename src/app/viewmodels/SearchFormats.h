#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qb {

// The size and time texts of a search result row: one decimal in the largest unit
// below the next (B, KB, MB, GB) with ByteUnits' kilo, and the stored time as
// "yyyy-MM-dd HH:mm:ss".
class SearchFormats {
public:
    static QString formatSize(qint64 size);
    static QString formatModified(const std::optional<QDateTime>& modified);
};

// The found entry a user activated: the directory it was listed in and its name.
struct SearchFileActivation {
    QString directoryPath;
    QString name;

    bool operator==(const SearchFileActivation&) const = default;
    QString toString() const {
        return QStringLiteral("SearchFileActivation { DirectoryPath = %1, Name = %2 }")
            .arg(directoryPath, name);
    }
};

} // namespace qb
