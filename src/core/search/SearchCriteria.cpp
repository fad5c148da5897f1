/*
 * Gives the search criteria two derived views: the size limit in bytes and a one-line text of the
 * fields. The helpers turn flags and enum values into the words of that text, and toString()
 * includes the result of sizeInBytes(), so both views follow the current field values.
 */
#include "core/search/SearchCriteria.h"

#include "core/loc/ByteUnits.h"

#include <limits>

namespace qb {

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// This switch has no default, as in the name functions below: a value outside the enum, such as
// one cast from a stored number, falls through to the return at the end and is shown as its number
// instead of being lost.
QString modeName(TextMatchMode mode) {
    switch (mode) {
    case TextMatchMode::Wildcard:
        return QStringLiteral("Wildcard");
    case TextMatchMode::Contains:
        return QStringLiteral("Contains");
    case TextMatchMode::StartsWith:
        return QStringLiteral("StartsWith");
    case TextMatchMode::EndsWith:
        return QStringLiteral("EndsWith");
    case TextMatchMode::Exact:
        return QStringLiteral("Exact");
    }
    return QString::number(int(mode));
}

QString typeName(SearchEntryType type) {
    switch (type) {
    case SearchEntryType::Both:
        return QStringLiteral("Both");
    case SearchEntryType::File:
        return QStringLiteral("File");
    case SearchEntryType::Directory:
        return QStringLiteral("Directory");
    case SearchEntryType::Symlink:
        return QStringLiteral("Symlink");
    case SearchEntryType::Other:
        return QStringLiteral("Other");
    }
    return QString::number(int(type));
}

QString operatorName(CompareOperator op) {
    switch (op) {
    case CompareOperator::GreaterThan:
        return QStringLiteral("GreaterThan");
    case CompareOperator::LessThan:
        return QStringLiteral("LessThan");
    case CompareOperator::Equal:
        return QStringLiteral("Equal");
    case CompareOperator::NotEqual:
        return QStringLiteral("NotEqual");
    }
    return QString::number(int(op));
}

QString unitName(SizeUnit unit) {
    switch (unit) {
    case SizeUnit::Bytes:
        return QStringLiteral("Bytes");
    case SizeUnit::Kilobytes:
        return QStringLiteral("Kilobytes");
    case SizeUnit::Megabytes:
        return QStringLiteral("Megabytes");
    case SizeUnit::Gigabytes:
        return QStringLiteral("Gigabytes");
    }
    return QString::number(int(unit));
}

QString hiddenName(HiddenFilter filter) {
    switch (filter) {
    case HiddenFilter::All:
        return QStringLiteral("All");
    case HiddenFilter::Visible:
        return QStringLiteral("Visible");
    case HiddenFilter::Hidden:
        return QStringLiteral("Hidden");
    }
    return QString::number(int(filter));
}

} // namespace

// Multiplies the value by its unit, built from powers of ByteUnits::kilo(). If that is 1024, 3
// megabytes give 3 * 1024 * 1024 = 3145728. The result is worked out anew at each call, so it
// needs no update when sizeValue or sizeUnit changes.
qint64 SearchCriteria::sizeInBytes() const {
    const qint64 kilo = ByteUnits::kilo();
    // Stays 1 for a unit outside the enum, so the value then counts as bytes.
    qint64 multiplier = 1;
    switch (sizeUnit) {
    case SizeUnit::Bytes:
        multiplier = 1;
        break;
    case SizeUnit::Kilobytes:
        multiplier = kilo;
        break;
    case SizeUnit::Megabytes:
        multiplier = kilo * kilo;
        break;
    case SizeUnit::Gigabytes:
        multiplier = kilo * kilo * kilo;
        break;
    }
    qint64 result = 0;
    // The builtin returns true when the product does not fit, where a plain signed multiplication
    // would be undefined. The result is then pinned to the end of the range on the side of
    // sizeValue's sign, so a huge limit stays huge instead of wrapping round to a small or
    // negative one.
    if (__builtin_mul_overflow(sizeValue, multiplier, &result))
        return sizeValue < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return result;
}

// Lists a field whether or not its test is enabled, so a pattern shown here need not take part in
// the search. Patterns are inserted as they stand, without quotes or escapes: one that contains ",
// " looks like two entries, and the text cannot be reliably parsed back.
QString SearchCriteria::toString() const {
    QStringList parts;
    // "+" binds tighter than "<<", so each label is joined to its value before the pair goes into
    // the list as one entry. SizeInBytes at the end is computed rather than stored.
    parts << QStringLiteral("NameEnabled = ") + flag(nameEnabled)
          << QStringLiteral("NameMode = ") + modeName(nameMode)
          << QStringLiteral("NamePattern = ") + namePattern << QStringLiteral("Type = ") + typeName(type)
          << QStringLiteral("ExtensionEnabled = ") + flag(extensionEnabled)
          << QStringLiteral("ExtensionMode = ") + modeName(extensionMode)
          << QStringLiteral("ExtensionPattern = ") + extensionPattern
          << QStringLiteral("SizeEnabled = ") + flag(sizeEnabled)
          << QStringLiteral("SizeOperator = ") + operatorName(sizeOperator)
          << QStringLiteral("SizeValue = ") + QString::number(sizeValue)
          << QStringLiteral("SizeUnit = ") + unitName(sizeUnit)
          << QStringLiteral("ModifiedEnabled = ") + flag(modifiedEnabled)
          << QStringLiteral("ModifiedOperator = ") + operatorName(modifiedOperator)
          << QStringLiteral("Modified = ") + modified.toString(Qt::ISODateWithMs)
          << QStringLiteral("Hidden = ") + hiddenName(hidden)
          << QStringLiteral("OwnerEnabled = ") + flag(ownerEnabled)
          << QStringLiteral("OwnerPattern = ") + ownerPattern
          << QStringLiteral("GroupEnabled = ") + flag(groupEnabled)
          << QStringLiteral("GroupPattern = ") + groupPattern
          << QStringLiteral("PermissionsEnabled = ") + flag(permissionsEnabled)
          << QStringLiteral("PermissionsPattern = ") + permissionsPattern
          << QStringLiteral("CaseSensitive = ") + flag(caseSensitive)
          << QStringLiteral("Recursive = ") + flag(recursive)
          << QStringLiteral("ContentEnabled = ") + flag(contentEnabled)
          << QStringLiteral("ContentMode = ") + modeName(contentMode)
          << QStringLiteral("ContentPattern = ") + contentPattern
          << QStringLiteral("UseQbignore = ") + flag(useQbignore)
          << QStringLiteral("SizeInBytes = ") + QString::number(sizeInBytes());
    // Put together with join() and "+", not with arg(), so a "%1" inside a pattern remains plain
    // text and is not taken for a placeholder.
    return QStringLiteral("SearchCriteria { ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

} // namespace qb
