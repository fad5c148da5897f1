#pragma once

#include <QString>

namespace qb {

// The font family of a configured name: the name itself when it has any character,
// else the platform's monospace default. No fallback chain: Qt substitutes itself.
class AppFonts {
public:
    static QString resolve(const QString& configured);
    // A null name is an argument error naming "configured".
    static QString resolve(const QString& configured, bool isMacOS, bool isWindows);
};

} // namespace qb
