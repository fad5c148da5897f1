/*
 * Maps the theme setting to a variant and applies it to the whole application through
 * QApplication's style and palette. Light takes the palette of the Fusion style as it is, Dark
 * sets its own colours over that style, and Default puts back the palette remembered from the
 * first call.
 */
#include "app/ThemeVariants.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace qb {

ThemeVariant ThemeVariants::fromSetting(const QString& setting) {
    if (setting == QLatin1String("light"))
        return ThemeVariant::Light;
    if (setting == QLatin1String("dark"))
        return ThemeVariant::Dark;
    return ThemeVariant::Default;
}

void ThemeVariants::apply(ThemeVariant variant) {
    // The palette is process-wide in Qt; every window shares the last window's choice.
    static const QPalette systemPalette = QApplication::palette();
    // The static above is filled on the first call, whatever the variant, before a palette is set
    // here. So Dark followed by Default still finds the starting palette.
    if (variant == ThemeVariant::Default) {
        QApplication::setPalette(systemPalette);
        return;
    }
    // create returns null for a style it does not know, and the current style then stays. setStyle
    // takes ownership, so nothing is deleted here.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    if (variant == ThemeVariant::Light) {
        // Read from the style just set, so this must come after setStyle.
        QApplication::setPalette(QApplication::style()->standardPalette());
        return;
    }
    QPalette dark;
    // Without a colour group, setColor writes the active, inactive and disabled groups alike.
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(55, 55, 60));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(43, 123, 214));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(55, 55, 60));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    dark.setColor(QPalette::Link, QColor(100, 160, 240));
    // The disabled greys must follow the general Text and ButtonText colours, which would
    // overwrite them.
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    QApplication::setPalette(dark);
}

} // namespace qb
