#pragma once

#include <QString>

namespace qb {

// The case folding of every search test: each character to its simple lower case
// (QChar::toLower), which never changes a text's length, so that folded texts are then
// compared code unit by code unit and a mask's "?" still means one unit.
class CaseFold {
public:
    static void foldInPlace(QString& text);
    static QString fold(QString text) {
        foldInPlace(text);
        return text;
    }
};

} // namespace qb
