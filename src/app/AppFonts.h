#pragma once

#include <QFont>
#include <QString>

namespace qb {

// The font family of a configured name: the name itself when it has any character,
// else the platform's monospace default. No fallback chain: Qt substitutes itself.
class AppFonts {
public:
    static QString resolve(const QString& configured);
    // A null name is an argument error naming "configured".
    static QString resolve(const QString& configured, bool isMacOS, bool isWindows);

    // A font whose characters all have one width, for text, code and byte views. The
    // family "monospace" is only a request: with some font sets it resolves to a
    // proportional face, so the family actually drawn is checked. A configured family
    // is kept when it is fixed-pitch; else the system's fixed font, else the first
    // installed fixed-pitch family. The choice is made once per configured name.
    static QFont fixedFont(const QString& configured = QString());
};

} // namespace qb
