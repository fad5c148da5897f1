#pragma once

#include "core/panels/PanelColumn.h"

#include <QString>

namespace qb {

class SizeDisplayUnits {
public:
    // Trimmed, lower-cased: "kb" 1, "mb" 2, "gb" 3, anything else 0.
    static SizeUnit normalize(const QString& text);
    static QString settingsValue(SizeUnit unit);
    // Units 1-3: the count over K, K^2 or K^3 with two decimals and " KB"/" MB"/" GB";
    // otherwise plain digits and " B". K is ByteUnits::kilo().
    static QString format(qint64 bytes, SizeUnit unit);
};

} // namespace qb
