/*
 * Builds one-line texts of the compare options, progress, rows and results in the form "TypeName {
 * Field = value, ... }". Each toString fills a numbered pattern and passes booleans and
 * enumerators through the local helpers, so they read as words instead of numbers. Nothing here
 * keeps state or changes the object it prints.
 */
#include "core/compare/DirectoryDifference.h"

namespace qb {

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString phaseName(DirectoryComparePhase phase) {
    switch (phase) {
    case DirectoryComparePhase::ScanLeft:
        return QStringLiteral("ScanLeft");
    case DirectoryComparePhase::ScanRight:
        return QStringLiteral("ScanRight");
    case DirectoryComparePhase::Content:
        return QStringLiteral("Content");
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer: 3 prints
    // as "3" instead of failing. With no default label, a compiler can warn when an enumerator is
    // left out of the switch.
    return QString::number(int(phase));
}

QString kindName(DirectoryDifferenceKind kind) {
    switch (kind) {
    case DirectoryDifferenceKind::MissingLeft:
        return QStringLiteral("MissingLeft");
    case DirectoryDifferenceKind::MissingRight:
        return QStringLiteral("MissingRight");
    case DirectoryDifferenceKind::TypeMismatch:
        return QStringLiteral("TypeMismatch");
    case DirectoryDifferenceKind::SizeMismatch:
        return QStringLiteral("SizeMismatch");
    case DirectoryDifferenceKind::ModifiedMismatch:
        return QStringLiteral("ModifiedMismatch");
    case DirectoryDifferenceKind::ContentMismatch:
        return QStringLiteral("ContentMismatch");
    case DirectoryDifferenceKind::ReadError:
        return QStringLiteral("ReadError");
    }
    return QString::number(int(kind));
}

} // namespace

QString DirectoryCompareOptions::toString() const {
    return QStringLiteral("DirectoryCompareOptions { Recursive = %1, CompareSize = %2, CompareModified = %3, "
                          "CompareContent = %4 }")
        .arg(flag(recursive), flag(compareSize), flag(compareModified), flag(compareContent));
}

QString DirectoryCompareProgress::toString() const {
    return QStringLiteral("DirectoryCompareProgress { Phase = %1, Path = %2 }").arg(phaseName(phase), path);
}

QString DirectoryDifference::toString() const {
    // One arg call with all four texts fills the markers in a single pass, so a path that itself
    // contains "%2" is printed unchanged; chained calls would substitute into it.
    return QStringLiteral(
               "DirectoryDifference { RelativePath = %1, Kind = %2, LeftValue = %3, RightValue = %4 }")
        .arg(relativePath, kindName(kind), leftValue, rightValue);
}

QString DirectoryCompareResult::toString() const {
    // Only the number of rows is printed, so the text stays short however many differences there
    // are.
    return QStringLiteral("DirectoryCompareResult { LeftPath = %1, RightPath = %2, Differences = %3 }")
        .arg(leftPath, rightPath, QString::number(differences.size()));
}

} // namespace qb
