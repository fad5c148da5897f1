/*
 * Mixes theme colours and rescales their brightness. Brightness changes go through HSV and keep
 * hue and alpha, while the blend works on the red, green and blue channels directly. The accent
 * choice rests on the lightness measure.
 */
#include "app/views/panels/PanelColors.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

int mixChannel(int a, int b, double t) {
    return std::clamp(static_cast<int>(std::nearbyint(a * (1.0 - t) + b * t)), 0, 255);
}

QColor fromHsv(const QColor& source, double value, double saturation) {
    const QColor result = QColor::fromHsvF(source.hsvHueF(), std::clamp(saturation, 0.0, 1.0),
                                           std::clamp(value, 0.0, 1.0), source.alphaF());
    // Back to 8-bit channels, the precision of every brush and pixel.
    return QColor(result.red(), result.green(), result.blue(), result.alpha());
}

} // namespace

QColor PanelColors::blend(const QColor& a, const QColor& b, double t) {
    return QColor(mixChannel(a.red(), b.red(), t), mixChannel(a.green(), b.green(), t),
                  mixChannel(a.blue(), b.blue(), t), 255);
}

// Half the sum of the strongest and weakest channel, rounded down, so pure red (255, 0, 0) gives
// 127 and counts as dark in selectionAccent.
int PanelColors::lightness(const QColor& c) {
    const int high = std::max({c.red(), c.green(), c.blue()});
    const int low = std::min({c.red(), c.green(), c.blue()});
    return (high + low) >> 1;
}

QColor PanelColors::lighter(const QColor& c, double percent) {
    const double v = c.valueF() * percent / 100.0;
    // A value of 0.8 at 150 percent gives 1.2, so value stops at 1 and saturation drops by 0.2.
    if (v > 1.0) {
        return fromHsv(c, 1.0, std::max(0.0, c.hsvSaturationF() - (v - 1.0)));
    }
    return fromHsv(c, v, c.hsvSaturationF());
}

QColor PanelColors::darker(const QColor& c, double percent) {
    return fromHsv(c, c.valueF() * 100.0 / percent, c.hsvSaturationF());
}

QColor PanelColors::selectionAccent(const QColor& background, const QColor& accent) {
    return lightness(background) >= 128 ? darker(accent, 130) : lighter(accent, 150);
}

} // namespace qb
