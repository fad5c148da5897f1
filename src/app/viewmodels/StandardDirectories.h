#pragma once

#include <QString>

namespace qb {

// The user's home, Downloads and Desktop folders, the targets of the top bar's buttons.
struct StandardDirectories {
    QString home;
    QString downloads;
    QString desktop;

    // The system's folder names where it knows them, else home/Downloads and home/Desktop.
    static StandardDirectories resolve(const QString& home);
    bool operator==(const StandardDirectories&) const = default;
};

} // namespace qb
