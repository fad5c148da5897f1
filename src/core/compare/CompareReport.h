#pragma once

#include "core/compare/DirectoryDifference.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace qb {

// A compare result as rows of four texts (path, status, left value, right value) under
// a translated header row, rendered as a tab-separated list for the clipboard or as CSV
// for a file. Headers and statuses follow the current language; the values are written
// as the compare produced them.
class CompareReport {
public:
    static QStringList headers();
    static QString statusText(const DirectoryDifference& difference);
    static QList<QStringList> rowsForExport(const DirectoryCompareResult& result);
    // Fields joined by tabs, rows by "\n", nothing quoted, no line break at the end.
    static QString listText(const DirectoryCompareResult& result);
    // Fields through csvField joined by ",", every row ended by "\r\n".
    static QString csvText(const DirectoryCompareResult& result);
    // Quoted, with inner quotes doubled, only when it holds a comma, a quote, CR or LF.
    static QString csvField(const QString& value);
    // The CSV file's bytes: UTF-8 without a byte-order mark, and each byte of a local
    // name that is not UTF-8 written back as that byte, so that paths survive exactly.
    static QByteArray csvBytes(const DirectoryCompareResult& result);
};

} // namespace qb
