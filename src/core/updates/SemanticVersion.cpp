/*
 * Turns version text into three numbers and a list of pre-release identifiers, writes them back in
 * one normal form and puts two versions in order. Parsing cuts from the right, build metadata
 * first and then the pre-release part, until only the dotted numbers are left. Text that breaks a
 * rule gives no value instead of a partly filled one.
 */
#include "core/updates/SemanticVersion.h"

namespace qb {

namespace {

std::optional<quint64> number(const QString& part) {
    // At most 18 digits always fit in 64 bits, so the conversion below cannot overflow. "0"
    // passes, "01" does not.
    if (part.isEmpty() || part.size() > 18 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
        return std::nullopt;
    for (const QChar c : part)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return part.toULongLong();
}

bool isNumeric(const QString& identifier) {
    for (const QChar c : identifier)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !identifier.isEmpty();
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::parse(const QString& input) {
    QString text = input.trimmed();
    if (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    // This cut must come before the search for "-", because metadata may hold one: "1.2.3+a-b" has
    // no pre-release part.
    const qsizetype plus = text.indexOf(QLatin1Char('+'));
    if (plus >= 0)
        text.truncate(plus);
    SemanticVersion version;
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        version.preRelease = text.mid(dash + 1).split(QLatin1Char('.'));
        for (const QString& identifier : version.preRelease) {
            // split returns one empty item for "1.2.3-", so a bare dash is refused here, as is
            // "a..b".
            if (identifier.isEmpty())
                return std::nullopt;
            for (const QChar c : identifier)
                if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
                    return std::nullopt;
        }
        text.truncate(dash);
    }
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    const auto major = number(parts[0]);
    const auto minor = number(parts[1]);
    const auto patch = number(parts[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

QString SemanticVersion::toString() const {
    QString text = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    if (!preRelease.isEmpty())
        text += QLatin1Char('-') + preRelease.join(QLatin1Char('.'));
    return text;
}

int SemanticVersion::compare(const SemanticVersion& a, const SemanticVersion& b) {
    for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y)
            return x < y ? -1 : 1;
    // A pre-release comes before its release.
    if (a.preRelease.isEmpty() != b.preRelease.isEmpty())
        return a.preRelease.isEmpty() ? 1 : -1;
    // Identifiers are compared pairwise, and the first difference decides.
    for (qsizetype i = 0; i < std::min(a.preRelease.size(), b.preRelease.size()); ++i) {
        const QString& x = a.preRelease[i];
        const QString& y = b.preRelease[i];
        const bool xn = isNumeric(x);
        const bool yn = isNumeric(y);
        if (xn && yn) {
            // Digit runs go by length first and then as text, so 9 comes before 10 without a
            // conversion that could overflow.
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
        } else if (xn != yn) {
            // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-rc.
            return xn ? -1 : 1;
        }
        const int order = x.compare(y);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    // With all shared identifiers equal, the longer list is newer: rc comes before rc.1.
    if (a.preRelease.size() != b.preRelease.size())
        return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
    return 0;
}

} // namespace qb
