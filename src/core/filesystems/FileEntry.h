#pragma once

#include "core/filesystems/FileType.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace qb {

// One directory entry as a file system listed it. Immutable once made; every record
// that carries an entry (scan items, panel rows, search hits) relies on its value
// equality, which compares times by instant and texts case-sensitively.
struct FileEntry {
    QString name;
    QString path;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    FileType fileType = FileType::File;
    QString permissions;
    QString owner;
    QString group;
    bool isHidden = false;
    std::optional<QString> linkTarget;
    bool targetIsDir = false;

    bool isDir() const noexcept {
        return fileType == FileType::Directory || (fileType == FileType::Symlink && targetIsDir);
    }
    // The lower-cased suffix from the last dot, dot included; empty for directories,
    // for names without a dot and for names whose dots all lead (".bashrc", "..x").
    QString extension() const;

    bool operator==(const FileEntry& other) const;
    QString toString() const;
};

size_t qHash(const FileEntry& entry, size_t seed = 0) noexcept;

} // namespace qb

// Every member is relocatable, so lists of a hundred thousand entries grow by moving
// memory rather than by moving each entry.
Q_DECLARE_TYPEINFO(qb::FileEntry, Q_RELOCATABLE_TYPE);
