#pragma once

#include <QBrush>
#include <QFont>

class QTextCharFormat;

namespace qb {

// How a run of a visual line is drawn: what line transformers change on a range.
struct TextRunStyle {
    QFont font;
    QBrush foreground;
    QBrush background;
    bool underline = false;
    bool strikethrough = false;

    QTextCharFormat toFormat() const;
    bool operator==(const TextRunStyle&) const = default;
};

} // namespace qb
