/*
 * Turns an amount and a unit into a cut-off time and tests files against it. compute() reduces the
 * unit to either days or seconds, steps back from the reference and clamps the result at a lower
 * bound.
 */
#include "core/search/ChangeCutoff.h"

#include <QTimeZone>

namespace qb {

QDateTime ChangeCutoff::compute(int amount, ChangeUnit unit, const QDateTime& reference) {
    qint64 days = 0;
    qint64 seconds = 0;
    switch (unit) {
    case ChangeUnit::Minutes:
        seconds = qint64(amount) * 60;
        break;
    case ChangeUnit::Hours:
        seconds = qint64(amount) * 3600;
        break;
    case ChangeUnit::Days:
        days = amount;
        break;
    case ChangeUnit::Months:
        days = qint64(amount) * 30;
        break;
    case ChangeUnit::Years:
        days = qint64(amount) * 365;
        break;
    default:
        return reference;
    }
    QDateTime earliest(QDate(1, 1, 1), QTime(0, 0), reference.timeSpec(),
                       reference.timeSpec() == Qt::OffsetFromUTC ? reference.offsetFromUtc() : 0);
    if (reference.timeSpec() == Qt::TimeZone)
        earliest = QDateTime(QDate(1, 1, 1), QTime(0, 0), reference.timeZone());
    // Zero days also take the seconds branch, which then subtracts nothing; 2 months take the
    // other one with 60 days.
    const QDateTime result = days != 0 ? reference.addDays(-days) : reference.addSecs(-seconds);
    if (!result.isValid() || result < earliest)
        return earliest;
    return result;
}

bool ChangeCutoff::isChangedFile(const FileEntry& entry, const QDateTime& cutoff) {
    // A file without a modification time never counts as changed.
    return entry.fileType == FileType::File && entry.modified &&
           entry.modified->toMSecsSinceEpoch() >= cutoff.toMSecsSinceEpoch();
}

} // namespace qb
