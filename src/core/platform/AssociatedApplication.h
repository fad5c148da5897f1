#pragma once

#include <QString>

namespace qb {

// An application that can open a file: its display name and its identifier (a bundle
// identifier on macOS, a desktop-file id such as "org.gnome.TextEditor.desktop" on
// freedesktop systems).
struct AssociatedApplication {
    QString name;
    QString id;

    bool operator==(const AssociatedApplication&) const = default;
};

} // namespace qb
