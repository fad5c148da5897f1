/*
 * Converts icon sizes and view modes between settings text and enumeration values. Reading never
 * fails, as unknown text falls back to Medium or List, and each size written by settingsValue is
 * read back by normalize as the same size.
 */
#include "core/panels/PanelIconSizes.h"

namespace qb {

const QList<PanelIconSize>& PanelIconSizes::all() {
    static const QList<PanelIconSize> sizes = {PanelIconSize::VerySmall, PanelIconSize::Small, PanelIconSize::Medium,
                                               PanelIconSize::Large, PanelIconSize::VeryLarge};
    return sizes;
}

PanelIconSize PanelIconSizes::normalize(const QString& text) {
    // Case is ignored but spaces are not: "LARGE" gives Large, while "large " with a trailing
    // space falls through to Medium.
    const QString value = text.toLower();
    if (value == QLatin1String("very_small"))
        return PanelIconSize::VerySmall;
    if (value == QLatin1String("small"))
        return PanelIconSize::Small;
    if (value == QLatin1String("large"))
        return PanelIconSize::Large;
    if (value == QLatin1String("very_large"))
        return PanelIconSize::VeryLarge;
    return PanelIconSize::Medium;
}

QString PanelIconSizes::settingsValue(PanelIconSize size) {
    switch (size) {
    case PanelIconSize::VerySmall:
        return QStringLiteral("very_small");
    case PanelIconSize::Small:
        return QStringLiteral("small");
    case PanelIconSize::Large:
        return QStringLiteral("large");
    case PanelIconSize::VeryLarge:
        return QStringLiteral("very_large");
    // Serves Medium and also any number outside the enumeration, matching the fallback in
    // normalize.
    default:
        return QStringLiteral("medium");
    }
}

QString PanelIconSizes::labelKey(PanelIconSize size) {
    // The key reuses the stored text, as in panel.icon_size.very_small, so renaming a settings
    // value would also change its label key.
    return QStringLiteral("panel.icon_size.") + settingsValue(size);
}

PanelViewMode PanelViewModes::normalize(const QString& text) {
    // Only ASCII letters fold here, so a look-alike from another script never matches.
    if (text.size() != 5)
        return PanelViewMode::List;
    static const char expected[] = "icons";
    for (int i = 0; i < 5; ++i) {
        char16_t c = text.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        if (c != char16_t(expected[i]))
            return PanelViewMode::List;
    }
    return PanelViewMode::Icons;
}

} // namespace qb
