#pragma once

#include <QString>
#include <atomic>

namespace qb {

// The process-wide choice between 1000 and 1024 bytes per kilobyte, the digit grouping
// used wherever sizes are shown, and the number form of a shown size: its decimal
// separator is the interface language's (a comma in German, French, Spanish and Polish,
// a point in English), so a size reads as the user's other numbers do. Texts for
// machines (logs, settings, CSV) never go through here. Written by the UI thread, read
// by size formatters on any thread.
class ByteUnits {
public:
    static bool useDecimal() { return useDecimal_.load(std::memory_order_acquire); }
    static void setUseDecimal(bool value) { useDecimal_.store(value, std::memory_order_release); }
    static qint64 kilo() { return useDecimal() ? 1000 : 1024; }
    static bool isDecimal(const QString& text);
    static QString normalize(const QString& text);
    // "#,0" with a plain space between groups: 1234567 -> "1 234 567".
    static QString groupDigits(qint64 value);
    // value with exactly `decimals` digits after the current interface language's
    // decimal separator, without grouping: 1.5 with one decimal is "1.5" in English
    // and "1,5" in German.
    static QString formatDecimal(double value, int decimals);
    // The decimal separator of an interface language; '.' for a code that is none.
    static QChar decimalSeparator(const QString& language);

private:
    static std::atomic<bool> useDecimal_;
};

} // namespace qb
