#pragma once

#include "core/Exception.h"

#include <QList>
#include <QString>
#include <optional>

namespace qb {

// A file system the formatter can write: the id handed to the system tool and the name
// shown to the user.
struct VolumeFormatFileSystem {
    QString id;
    QString name;
    QList<int> allocationUnitSizes;

    bool operator==(const VolumeFormatFileSystem&) const = default;
    QString toString() const;
};

// A volume the inspection accepted for formatting. The identity pins the exact volume
// (device, disk, UUIDs, size): the erase re-inspects and refuses when it changed.
struct VolumeFormatInfo {
    QString mountPoint;
    QString name;
    QString identity;
    std::optional<qint64> sizeBytes;
    QList<VolumeFormatFileSystem> fileSystems;

    bool operator==(const VolumeFormatInfo&) const = default;
    QString toString() const;
};

struct VolumeFormatRequest {
    VolumeFormatInfo volume;
    QString fileSystemId;
    QString label;
    std::optional<int> allocationUnitSize;

    bool operator==(const VolumeFormatRequest&) const = default;
    QString toString() const;
};

// Inspection or formatting failed; the message is shown to the user unchanged.
class VolumeFormatException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("VolumeFormatException"); }
};

// The fields of an identity are joined with the unit separator.
inline constexpr QChar volumeIdentitySeparator = QChar(0x1F);

} // namespace qb
