#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class QIODevice;

namespace qb {

// The one seam through which zip entries are written, so that the code walking a
// source tree does not know whether the zip is encrypted. Names use "/" and are
// relative to the archive root; attributes carry the Unix type and mode in their
// high 16 bits.
class IZipEntrySink {
public:
    virtual ~IZipEntrySink() = default;
    virtual void addDirectory(const QString& name, const std::optional<QDateTime>& modified,
                              quint32 externalAttributes) = 0;
    virtual void addFile(const QString& name, const std::optional<QDateTime>& modified, QIODevice& data,
                         quint32 externalAttributes) = 0;
};

} // namespace qb
