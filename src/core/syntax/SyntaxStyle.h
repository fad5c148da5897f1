#pragma once

#include <QString>

namespace qb {

// The colours of one named style of a syntax definition, "#RRGGBB" for each theme.
struct SyntaxStyle {
    QString light;
    QString dark;

    bool operator==(const SyntaxStyle&) const = default;
};

// One coloured stretch of a text: never empty, never overlapping its neighbours.
struct SyntaxToken {
    qint32 start = 0;
    qint32 length = 0;
    SyntaxStyle style;

    qint32 end() const noexcept { return start + length; }
    bool operator==(const SyntaxToken&) const = default;
};

} // namespace qb
