#pragma once

#include "core/panels/PanelColumn.h"

#include <QString>

namespace qb {

class SizeDisplayUnits {
public:
    // Trimmed, lower-cased: "kb" 1, "mb" 2, "gb" 3, anything else 0.
    static SizeUnit normalize(const QString& text);
    static QString settingsValue(SizeUnit unit);
    // Units 1-3: the count over K, K^2 or K^3 with two decimals (the interface
    // language's separator, ByteUnits::formatDecimal) and " KB"/" MB"/" GB"; otherwise
    // plain digits and " B". K is ByteUnits::kilo().
    static QString format(qint64 bytes, SizeUnit unit);
    // A total, such as the summary row's: the unit is the smallest one used, and the
    // text steps up to the next unit (up to TB) while the value is a whole K or more of
    // the one before, so 4 GiB with unit MB reads 4.00 GB, not 4096.00 MB. Unit 0 stays
    // in plain bytes.
    static QString formatTotal(qint64 bytes, SizeUnit unit);
};

} // namespace qb
