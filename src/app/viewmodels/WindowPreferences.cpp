/*
 * Stores each value before emitting its signal, so a slot that calls the getter reads the new
 * value and one that sets it again stops at the comparison.
 */
#include "app/viewmodels/WindowPreferences.h"

namespace qb {

void WindowPreferences::setTheme(const QString& value) {
    if (value == theme_)
        return;
    theme_ = value;
    Q_EMIT themeChanged();
}

void WindowPreferences::setFontFamily(const QString& value) {
    if (value == fontFamily_)
        return;
    fontFamily_ = value;
    Q_EMIT fontFamilyChanged();
}

void WindowPreferences::setFontSize(double value) {
    // Compared exactly, with no tolerance: going from 12.0 to 12.1 counts as a change.
    if (value == fontSize_)
        return;
    fontSize_ = value;
    Q_EMIT fontSizeChanged();
}

void WindowPreferences::setRowSpacing(double value) {
    if (value == rowSpacing_)
        return;
    rowSpacing_ = value;
    Q_EMIT rowSpacingChanged();
}

void WindowPreferences::setShowHiddenFiles(bool value) {
    if (value == showHiddenFiles_)
        return;
    showHiddenFiles_ = value;
    Q_EMIT showHiddenFilesChanged();
}

} // namespace qb
