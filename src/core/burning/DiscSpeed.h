#pragma once

#include <QString>

namespace qb {

// One write speed of a medium: the rate the disc tool reports and its multiple of the
// medium's 1x rate, which depends on the kind of disc (CD, DVD or Blu-ray).
struct DiscSpeed {
    double xFactor = 0;
    qint64 kilobytesPerSecond = 0;

    // The factor with at most one decimal and "x": "4x", "2.4x".
    QString label() const;
    QString toString() const;
    // Two not-a-number factors count as equal.
    bool operator==(const DiscSpeed& other) const;

    // The 1x rate in kB/s: Blu-ray 4495.5, DVD 1385, anything else CD's 153.6.
    static double oneXFor(const QString& typeName);
    // The factor rounded to one decimal, ties to even.
    static DiscSpeed fromKilobytesPerSecond(qint64 kilobytesPerSecond, const QString& typeName);
};

} // namespace qb
