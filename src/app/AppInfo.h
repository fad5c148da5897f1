#pragma once

#include <QString>

namespace qb {

class AppInfo {
public:
    static QString name() { return QStringLiteral("QuillBarrow"); }
    // The program's version as shown in titles and the about box.
    static QString version();
};

} // namespace qb
