/*
 * Cleans disc labels and renders burn requests, stages and progress reports as text. sanitizeLabel
 * filters and trims first, cuts to length next and only then decides whether the fallback is
 * needed.
 */
#include "core/burning/DiscBurnRequest.h"

#include <QStringList>

namespace qb {

namespace {

constexpr int maximumLabelUnits = 32;

bool isDropped(QChar c) {
    const char16_t u = c.unicode();
    if (u <= 0x1F || u == 0x7F || (u >= 0x80 && u <= 0x9F))
        return true;
    switch (u) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
        return true;
    default:
        return false;
    }
}

// True for an empty text as well.
bool onlyDots(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char('.'))
            return false;
    return true;
}

QString cut(QString text) {
    if (text.size() <= maximumLabelUnits)
        return text;
    // If units 31 and 32 (counted from 0) form a surrogate pair, 31 units are kept instead of 32.
    int keep = maximumLabelUnits;
    if (text.at(keep - 1).isHighSurrogate() && text.at(keep).isLowSurrogate())
        --keep;
    text.truncate(keep);
    // The cut may end just after a space inside the label, so the end is trimmed again.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

QString DiscBurnRequest::sanitizeLabel(const QString& label, const QString& fallback) {
    QString kept;
    kept.reserve(label.size());
    for (QChar c : label.trimmed())
        if (!isDropped(c))
            kept.append(c);
    // Trimmed a second time because dropping a character can expose a space: "/ Photos" becomes "
    // Photos" and then "Photos".
    QString text = cut(kept.trimmed());
    if (text.isEmpty() || onlyDots(text))
        return cut(fallback);
    return text;
}

QString DiscBurnRequest::toString() const {
    // One arg call with all texts replaces the places in a single pass, so a "%1" inside a label
    // or path stays as it is.
    return QStringLiteral("DiscBurnRequest { Drive = %1, SourcePaths = [%2], Label = %3, Verify = %4, "
                          "Eject = %5, Speed = %6, SpareAreas = %7 }")
        .arg(drive.toString(), QStringList(sourcePaths).join(QStringLiteral(", ")), label, boolText(verify),
             boolText(eject), speed ? speed->toString() : QString(), boolText(spareAreas));
}

QString toString(DiscBurnStage stage) {
    switch (stage) {
    case DiscBurnStage::Preparing:
        return QStringLiteral("Preparing");
    case DiscBurnStage::Writing:
        return QStringLiteral("Writing");
    case DiscBurnStage::Verifying:
        return QStringLiteral("Verifying");
    case DiscBurnStage::Finishing:
        return QStringLiteral("Finishing");
    }
    return QString::number(int(stage));
}

QString DiscBurnProgress::toString() const {
    return QStringLiteral("DiscBurnProgress { Stage = %1, Percent = %2, OutputLine = %3, ImageBytes = %4 }")
        .arg(qb::toString(stage))
        .arg(percent)
        .arg(outputLine.value_or(QString()))
        .arg(imageBytes);
}

} // namespace qb
