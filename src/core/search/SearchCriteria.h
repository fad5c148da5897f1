#pragma once

#include <QDateTime>
#include <QString>

namespace qb {

// The numbers are stored with saved searches and compared as such: never renumber.
enum class TextMatchMode { Wildcard = 0, Contains = 1, StartsWith = 2, EndsWith = 3, Exact = 4 };
enum class SearchEntryType { Both = 0, File = 1, Directory = 2, Symlink = 3, Other = 4 };
enum class HiddenFilter { All = 0, Visible = 1, Hidden = 2 };
enum class CompareOperator { GreaterThan = 0, LessThan = 1, Equal = 2, NotEqual = 3 };
enum class SizeUnit { Bytes = 0, Kilobytes = 1, Megabytes = 2, Gigabytes = 3 };

// One search as the search window fills it in. The walk reads recursive and
// useQbignore; the matcher reads the rest. The size limit is computed on demand so
// that a change of the kilobyte base between searches is honoured.
struct SearchCriteria {
    bool nameEnabled = true;
    TextMatchMode nameMode = TextMatchMode::Wildcard;
    QString namePattern = QStringLiteral("*");
    SearchEntryType type = SearchEntryType::Both;
    bool extensionEnabled = false;
    TextMatchMode extensionMode = TextMatchMode::Contains;
    QString extensionPattern;
    bool sizeEnabled = false;
    CompareOperator sizeOperator = CompareOperator::GreaterThan;
    qint64 sizeValue = 0;
    SizeUnit sizeUnit = SizeUnit::Bytes;
    bool modifiedEnabled = false;
    CompareOperator modifiedOperator = CompareOperator::GreaterThan;
    QDateTime modified = QDateTime::currentDateTime();
    HiddenFilter hidden = HiddenFilter::All;
    bool ownerEnabled = false;
    QString ownerPattern;
    bool groupEnabled = false;
    QString groupPattern;
    bool permissionsEnabled = false;
    QString permissionsPattern;
    bool caseSensitive = false;
    bool recursive = true;
    bool contentEnabled = false;
    TextMatchMode contentMode = TextMatchMode::Contains;
    QString contentPattern;
    bool useQbignore = false;

    // sizeValue times the unit, with ByteUnits' kilo read now. Saturates instead of
    // wrapping for values no file can reach.
    qint64 sizeInBytes() const;

    bool operator==(const SearchCriteria&) const = default;
    QString toString() const;
};

} // namespace qb
