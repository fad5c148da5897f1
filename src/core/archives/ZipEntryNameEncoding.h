#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

namespace qb {

// How zip entry names without the UTF-8 flag are read: as UTF-8 when their bytes
// are valid UTF-8 (Unix tools write that without the flag); otherwise, for a name a
// Unix or macOS writer stored, as the bytes it had on that disk (Info-ZIP stores a name
// that is not UTF-8 so, and so do we), and for any other writer in the culture's DOS
// code page (what old Windows tools wrote). Immutable; may be shared between threads.
class ZipEntryNameEncoding {
public:
    // The upper byte of a central header's "version made by".
    static constexpr int kUnknownHost = -1;
    static constexpr int kUnixHost = 3;
    static constexpr int kMacOsHost = 19;

    static ZipEntryNameEncoding forCulture(const QLocale& culture);

    QString decode(const QByteArray& bytes, int host = kUnknownHost) const;
    QByteArray encode(const QString& text) const { return text.toUtf8(); }
    int fallbackCodePage() const { return fallbackCodePage_; }

private:
    explicit ZipEntryNameEncoding(int fallbackCodePage) : fallbackCodePage_(fallbackCodePage) {}
    int fallbackCodePage_;
};

} // namespace qb
