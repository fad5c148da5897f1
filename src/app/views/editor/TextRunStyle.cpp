/*
 * Converts a run style to Qt's QTextCharFormat; a brush with no style is left out, so the format
 * then carries no colour for it.
 */
#include "app/views/editor/TextRunStyle.h"

#include <QTextCharFormat>

namespace qb {

QTextCharFormat TextRunStyle::toFormat() const {
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    if (foreground.style() != Qt::NoBrush)
        format.setForeground(foreground);
    if (background.style() != Qt::NoBrush)
        format.setBackground(background);
    format.setFontUnderline(underline);
    format.setFontStrikeOut(strikethrough);
    return format;
}

} // namespace qb
