#pragma once

#include <QString>

namespace qb {

// Menu captions in the catalog carry "&" access-key marks and, after a tab, the
// shortcut shown beside the item; other places show the bare caption.
class MenuText {
public:
    // Cut at the first tab; every single "&" removed, "&&" kept as one "&".
    // A null text is an argument error naming "text".
    static QString strip(const QString& text);
    // The form of toolkits whose access keys are underscores: cut at the first tab,
    // "&x" becomes "_x", "&&" one "&", a literal "_" is doubled and a final "&" goes.
    // A null text is an argument error naming "text".
    static QString toAccessKey(const QString& text);
};

} // namespace qb
