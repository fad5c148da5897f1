#pragma once

#include <QBrush>
#include <QPen>

namespace qb {

// The colours of the formatted markdown view in one theme. Both instances are built
// once, on first use, and live for the process.
class MarkdownPalette {
public:
    static const MarkdownPalette& light();
    static const MarkdownPalette& dark();

    QBrush muted;
    QBrush link;
    QBrush codeBackground;
    QBrush blockBackground;
    QBrush highlightBackground;
    QBrush tag;
    QBrush tagBackground;
    QBrush border;
    QBrush quoteBar;
    QBrush tableHeaderBackground;
    QBrush checkboxFill;
    QBrush checkMark;
    // Table lines and horizontal rules.
    QPen borderPen;
    // Empty task boxes and image icons.
    QPen outlinePen;
    bool isDark = false;

private:
    MarkdownPalette() = default;
    static MarkdownPalette make(bool dark);
};

} // namespace qb
