#include "core/archives/ArchivePacker.h"

#include <QTimeZone>

namespace qb {

QDateTime ArchivePacker::zipTime(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid())
        return QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0));
    const QDate date = time->date();
    const QTime clock = time->time();
    const QTime whole(clock.hour(), clock.minute(), clock.second());
    QDateTime result = *time;
    if (date.year() < 1980) {
        // 1980 is a leap year, so every month and day has its twin there.
        result.setDate(QDate(1980, date.month(), date.day()));
        result.setTime(whole);
    } else if (date.year() > 2107) {
        result.setDate(QDate(2107, 12, 31));
        result.setTime(QTime(23, 59, 58));
    } else {
        result.setTime(whole);
    }
    return result;
}

QDateTime ArchivePacker::tarTime(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid())
        return QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    return QDateTime::fromSecsSinceEpoch(time->toSecsSinceEpoch(), QTimeZone::utc());
}

} // namespace qb
