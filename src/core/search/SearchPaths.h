#pragma once

#include <QChar>
#include <QString>

namespace qb {

// Relative paths of search results: "/"-separated below the searched root.
class SearchPaths {
public:
    // path below rootPath; the name when path is not below it or equals it. "\" becomes
    // "/" only where it is the file system's separator: on Linux it is an ordinary
    // character of a name.
    static QString relative(const QString& rootPath, const QString& path, const QString& name,
                            QChar separator);
};

} // namespace qb
