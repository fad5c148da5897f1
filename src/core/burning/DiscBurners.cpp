/*
 * Picks the burner for the platform at compile time and offers helpers for building burn errors
 * and for reading the output of tools. The helpers keep no state between calls.
 */
#include "core/burning/DiscBurners.h"

#include "core/burning/DrutilDiscBurner.h"
#include "core/burning/XorrisoDiscBurner.h"
#include "core/platform/SystemProcessRunner.h"

#include <QDir>
#include <QStandardPaths>

#include <cfenv>
#include <cmath>

namespace qb {

std::shared_ptr<IDiscBurner> DiscBurners::createDefault(std::shared_ptr<IProcessRunner> runner) {
    if (!runner)
        runner = std::make_shared<SystemProcessRunner>();
#ifdef Q_OS_MACOS
    const QString stagingRoot = QDir::homePath() + QStringLiteral("/Library/Caches/QuillBarrow");
    return std::make_shared<DrutilDiscBurner>(std::move(runner), stagingRoot);
#else
    return std::make_shared<XorrisoDiscBurner>(std::move(runner));
#endif
}

DiscBurnException DiscBurners::toolMissing(const QString& tool) {
    return DiscBurnException::ofKind(DiscBurnErrorKind::ToolMissing, tool);
}

DiscBurnException DiscBurners::tooLarge(qint64 requiredBytes, qint64 availableBytes) {
    return DiscBurnException(DiscBurnErrorKind::TooLarge,
                             DiscBurnException::messageFor(DiscBurnErrorKind::TooLarge), {}, requiredBytes,
                             availableBytes);
}

int DiscBurners::percentOf(const QString& line) {
    const qsizetype sign = line.indexOf(QLatin1Char('%'));
    // A "%" at the very start has no digits before it, so it counts as no percentage, just like a
    // missing one.
    if (sign <= 0)
        return -1;
    // Walks back from the sign over digits and separators: "Track 2: 12,5%" gives the run "12,5",
    // read as 12.5.
    qsizetype first = sign;
    while (first > 0) {
        const QChar c = line.at(first - 1);
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(',') ||
            c == QLatin1Char('.'))
            --first;
        else
            break;
    }
    QString run = line.mid(first, sign - first);
    run.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = run.toDouble(&ok);
    // An empty run or one with two separators, such as "1.2.3", does not parse and gives -1.
    if (!ok || !std::isfinite(value))
        return -1;
    // nearbyint follows the current rounding mode, so it is set for this one call and then
    // restored for the caller; 12.5 gives 12 and 13.5 gives 14.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    return int(std::clamp(rounded, 0.0, 100.0));
}

QString DiscBurners::tailOf(const QStringList& lines, int count) {
    QStringList collected;
    // Goes from the end and stops once enough lines are found; prepending restores their order. A
    // count of 0 or less gives an empty text.
    for (qsizetype i = lines.size() - 1; i >= 0 && collected.size() < count; --i) {
        const QString line = lines.at(i).trimmed();
        if (!line.isEmpty())
            collected.prepend(line);
    }
    return collected.join(QLatin1Char('\n'));
}

} // namespace qb
