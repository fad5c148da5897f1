#pragma once

#include <QFont>

namespace qb {

// Sizes of the formatted view are device-independent pixels; fonts take points at
// three quarters of them, so 12.6 and 24.5 stay exact rather than rounded to pixels.
class MarkdownFonts {
public:
    static QFont make(const QString& family, qreal pixelSize) {
        QFont font(family);
        setPixelSize(font, pixelSize);
        return font;
    }
    static qreal pixelSize(const QFont& font) { return font.pointSizeF() / 0.75; }
    static void setPixelSize(QFont& font, qreal size) { font.setPointSizeF(size * 0.75); }
};

} // namespace qb
