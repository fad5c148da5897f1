#pragma once

#include <QString>
#include <atomic>

namespace qb {

// The process-wide choice between 1000 and 1024 bytes per kilobyte, and the digit
// grouping used wherever sizes are shown. Written by the UI thread, read by size
// formatters on any thread.
class ByteUnits {
public:
    static bool useDecimal() { return useDecimal_.load(std::memory_order_acquire); }
    static void setUseDecimal(bool value) { useDecimal_.store(value, std::memory_order_release); }
    static qint64 kilo() { return useDecimal() ? 1000 : 1024; }
    static bool isDecimal(const QString& text);
    static QString normalize(const QString& text);
    // "#,0" with a plain space between groups: 1234567 -> "1 234 567".
    static QString groupDigits(qint64 value);

private:
    static std::atomic<bool> useDecimal_;
};

} // namespace qb
