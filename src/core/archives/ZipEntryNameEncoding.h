#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

namespace qb {

// How zip entry names without the UTF-8 flag are read: as UTF-8 when their bytes
// are valid UTF-8 (Unix tools write that without the flag), otherwise in the
// culture's DOS code page (what old Windows tools wrote). Names are always written
// as UTF-8. Immutable; may be shared between threads.
class ZipEntryNameEncoding {
public:
    static ZipEntryNameEncoding forCulture(const QLocale& culture);

    QString decode(const QByteArray& bytes) const;
    QByteArray encode(const QString& text) const { return text.toUtf8(); }
    int fallbackCodePage() const { return fallbackCodePage_; }

private:
    explicit ZipEntryNameEncoding(int fallbackCodePage) : fallbackCodePage_(fallbackCodePage) {}
    int fallbackCodePage_;
};

} // namespace qb
