/*
 * Converts between a write rate in kB/s and the multiple of 1x shown to the user. The type name of
 * the medium picks the 1x rate, the rate is divided by it and rounded, and the label is then made
 * from the rounded factor. The original rate is kept beside the factor, so rounding loses nothing.
 */
#include "core/burning/DiscSpeed.h"

#include <cfenv>
#include <cmath>

namespace qb {

namespace {

bool startsWithBd(const QString& text) {
    return text.size() >= 2 && text.startsWith(QLatin1String("bd"), Qt::CaseInsensitive);
}

} // namespace

QString DiscSpeed::label() const {
    QString text = QString::number(xFactor, 'f', 1);
    // 4.0 prints as "4.0" and becomes "4", while "2.4" stays. A tiny negative factor can print as
    // "-0.0", which leaves "-0" here and needs the next step.
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text + QLatin1Char('x');
}

QString DiscSpeed::toString() const {
    return QStringLiteral("DiscSpeed { XFactor = %1, KilobytesPerSecond = %2, Label = %3 }")
        .arg(xFactor)
        .arg(kilobytesPerSecond)
        .arg(label());
}

bool DiscSpeed::operator==(const DiscSpeed& other) const {
    const bool sameFactor = xFactor == other.xFactor || (std::isnan(xFactor) && std::isnan(other.xFactor));
    return sameFactor && kilobytesPerSecond == other.kilobytesPerSecond;
}

double DiscSpeed::oneXFor(const QString& typeName) {
    const QString name = typeName.trimmed();
    if (startsWithBd(name) || name.contains(QLatin1String("Blu"), Qt::CaseInsensitive))
        return 4495.5;
    if (name.contains(QLatin1String("DVD"), Qt::CaseInsensitive))
        return 1385;
    return 153.6;
}

DiscSpeed DiscSpeed::fromKilobytesPerSecond(qint64 kilobytesPerSecond, const QString& typeName) {
    const double factor = double(kilobytesPerSecond) / oneXFor(typeName);
    // nearbyint rounds half to even under the default rounding mode.
    const int saved = std::fegetround();
    // The rounding mode belongs to the thread, so it is put back afterwards. For a CD, 7200 /
    // 153.6 = 46.875; times ten that is 468.75, rounded to 469, which gives 46.9.
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(factor * 10.0) / 10.0;
    std::fesetround(saved);
    return DiscSpeed{rounded, kilobytesPerSecond};
}

} // namespace qb
