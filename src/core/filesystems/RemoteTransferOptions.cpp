/*
 * Turns stored transfer options into usable values without changing the stored object. normalized
 * returns a corrected copy, timeout derives its milliseconds from that copy, and toString prints
 * the raw fields beside the effective timeout.
 */
#include "core/filesystems/RemoteTransferOptions.h"

#include <QLocale>
#include <cmath>

namespace qb {

const RemoteTransferOptions& RemoteTransferOptions::defaults() {
    static const RemoteTransferOptions value;
    return value;
}

RemoteTransferOptions RemoteTransferOptions::normalized() const {
    RemoteTransferOptions result = *this;
    if (result.timeoutRetries < 0)
        result.timeoutRetries = 0;
    // NaN needs its own test first: it compares false with everything and would slip past the
    // lower bound.
    if (std::isnan(result.timeoutSeconds))
        result.timeoutSeconds = 3.0;
    else if (result.timeoutSeconds < 0.5)
        result.timeoutSeconds = 0.5;
    return result;
}

std::chrono::milliseconds RemoteTransferOptions::timeout() const {
    const double seconds = normalized().timeoutSeconds;
    // An infinite or absurd value must not overflow the millisecond count.
    constexpr double maxSeconds = 1e12;
    // The cap gives at most 1e15 ms, which fits in 64 bits; 2.5 seconds gives 2500.
    return std::chrono::milliseconds(static_cast<qint64>(std::llround(std::min(seconds, maxSeconds) * 1000.0)));
}

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// hh:mm:ss with a seven-digit fraction only when there is one, as a constant-format span.
QString spanText(std::chrono::milliseconds span) {
    // Each step takes the largest unit and keeps the remainder: 90,061,500 ms is 1 day, 1 hour, 1
    // minute, 1 second and 500 ms, printed as "1.01:01:01.5000000".
    qint64 ms = span.count();
    const qint64 days = ms / 86'400'000;
    ms %= 86'400'000;
    const qint64 hours = ms / 3'600'000;
    ms %= 3'600'000;
    const qint64 minutes = ms / 60'000;
    ms %= 60'000;
    const qint64 seconds = ms / 1000;
    ms %= 1000;
    QString text;
    if (days > 0)
        text = QString::number(days) + QLatin1Char('.');
    text += QStringLiteral("%1:%2:%3")
                .arg(hours, 2, 10, QLatin1Char('0'))
                .arg(minutes, 2, 10, QLatin1Char('0'))
                .arg(seconds, 2, 10, QLatin1Char('0'));
    if (ms > 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(ms * 10'000, 7, 10, QLatin1Char('0'));
    return text;
}

} // namespace

// TimeoutSeconds and Timeout can disagree: a stored 0.1 is shown as it is, while Timeout reads
// 00:00:00.5000000. Numbers follow the default locale, so the text is not fit for parsing.
QString RemoteTransferOptions::toString() const {
    const QLocale locale;
    return QStringLiteral("RemoteTransferOptions { RetryOnTimeout = %1, TimeoutRetries = %2, TimeoutSeconds = %3, "
                          "VerifyIntegrity = %4, Timeout = %5 }")
        .arg(boolText(retryOnTimeout), locale.toString(timeoutRetries),
             locale.toString(timeoutSeconds, 'g', QLocale::FloatingPointShortest), boolText(verifyIntegrity),
             spanText(timeout()));
}

} // namespace qb
