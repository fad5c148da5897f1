#pragma once

#include "core/burning/DiscSpeed.h"

#include <QList>
#include <QString>

namespace qb {

// One burner drive; the id is what the disc tool is given back to address it.
struct DiscDrive {
    QString id;
    QString name;

    bool operator==(const DiscDrive&) const = default;
    QString toString() const;
};

enum class DiscMediaState { None = 0, Busy = 1, Blank = 2, Appendable = 3, Closed = 4, Unknown = 5 };

QString toString(DiscMediaState state);

// The medium found in a drive. The speed list is ascending by rate; equality compares it
// in order, so a reordered list is a different answer of the drive.
struct DiscMedia {
    DiscMediaState state = DiscMediaState::None;
    QString typeName;
    qint64 freeBytes = 0;
    qint64 totalBytes = 0;
    bool isErasable = false;
    QList<DiscSpeed> writeSpeeds;

    bool isWritable() const { return state == DiscMediaState::Blank || state == DiscMediaState::Appendable; }
    bool operator==(const DiscMedia&) const = default;
    QString toString() const;

    static const DiscMedia& noMedia();
    static const DiscMedia& busyMedia();
};

size_t qHash(const DiscMedia& media, size_t seed = 0);

} // namespace qb
