#pragma once

#include <QString>

class QApplication;

namespace qb {

enum class ThemeVariant { Default = 0, Light = 1, Dark = 2 };

// The theme setting as a variant: exactly "light" or "dark" (case matters); anything
// else follows the system.
class ThemeVariants {
public:
    static ThemeVariant fromSetting(const QString& setting);
    // Light and dark are palettes over the Fusion style; the default keeps the
    // platform's own style and palette.
    static void apply(ThemeVariant variant);
};

} // namespace qb
