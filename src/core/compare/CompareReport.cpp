/*
 * Turns a compare result into text for export. rowsForExport builds one table, the header row and
 * then a row per difference, and both listText and csvText render it, so the two formats hold the
 * same rows in the same order. csvBytes encodes what csvText gives. Nothing is kept between calls,
 * so each export looks its translations up anew.
 */
#include "core/compare/CompareReport.h"

#include "core/compare/DirectoryDifferenceKinds.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

namespace qb {

QStringList CompareReport::headers() {
    // The order must match the fields of each row in rowsForExport.
    return {
        Loc::tr(QStringLiteral("compare.results.path")), Loc::tr(QStringLiteral("compare.results.status")),
        Loc::tr(QStringLiteral("compare.results.left")), Loc::tr(QStringLiteral("compare.results.right"))};
}

QString CompareReport::statusText(const DirectoryDifference& difference) {
    return Loc::tr(DirectoryDifferenceKinds::translationKey(difference.kind));
}

QList<QStringList> CompareReport::rowsForExport(const DirectoryCompareResult& result) {
    QList<QStringList> rows;
    // One more for the header row, which is there even when nothing differs.
    rows.reserve(result.differences.size() + 1);
    rows.append(headers());
    // One catalog look-up per kind, not per row.
    QHash<int, QString> statuses;
    for (const DirectoryDifference& difference : result.differences) {
        auto status = statuses.find(int(difference.kind));
        // Sharing a text among rows is right only while statusText depends on nothing but the
        // kind.
        if (status == statuses.end())
            status = statuses.insert(int(difference.kind), statusText(difference));
        rows.append(QStringList{difference.relativePath, status.value(), difference.leftValue,
                                difference.rightValue});
    }
    return rows;
}

QString CompareReport::listText(const DirectoryCompareResult& result) {
    const QList<QStringList> rows = rowsForExport(result);
    QString text;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += rows.at(i).join(QLatin1Char('\t'));
    }
    return text;
}

QString CompareReport::csvText(const DirectoryCompareResult& result) {
    QString text;
    for (const QStringList& row : rowsForExport(result)) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += QLatin1Char(',');
            text += csvField(row.at(i));
        }
        text += QStringLiteral("\r\n");
    }
    return text;
}

QString CompareReport::csvField(const QString& value) {
    bool special = false;
    // Blanks and tabs do not call for quotes.
    for (QChar c : value) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') ||
            c == QLatin1Char('\n')) {
            special = true;
            break;
        }
    }
    if (!special)
        return value;
    QString quoted = value;
    // Inner quotes are doubled before the outer ones are added, or those would be doubled too: a"b
    // becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The whole text is encoded at once, so headers and statuses take the same path as the file names.
QByteArray CompareReport::csvBytes(const DirectoryCompareResult& result) {
    return LocalPath::encode(csvText(result));
}

} // namespace qb
