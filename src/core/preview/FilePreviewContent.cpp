/*
 * Compares, hashes and prints the preview record. Equality and hash go by the address of the byte
 * array rather than its contents, so neither reads a large buffer, while the text is compared and
 * hashed in full. toString gives a readable form, with the kind by name, a fixed word for the
 * array and the duration as clock time.
 */
#include "core/preview/FilePreviewContent.h"

#include <QHashFunctions>

namespace qb {

namespace {

// Empty arrays share one static buffer, so two empty arrays are the same sequence.
bool sameData(const QByteArray& a, const QByteArray& b) {
    if (a.isEmpty() && b.isEmpty() && a.isNull() == b.isNull())
        return true;
    // The size counts too, since two arrays can start at one address with different lengths, as a
    // fromRawData view of a prefix does.
    return a.constData() == b.constData() && a.size() == b.size();
}

QString durationText(qint64 ticks) {
    const bool negative = ticks < 0;
    // Adding one before negating keeps the lowest qint64 in range: its magnitude,
    // 9223372036854775808, fits a quint64 but not a qint64.
    const quint64 magnitude = negative ? quint64(-(ticks + 1)) + 1 : quint64(ticks);
    const quint64 totalSeconds = magnitude / 10000000ULL;
    const quint64 fraction = magnitude % 10000000ULL;
    const quint64 days = totalSeconds / 86400;
    QString text = negative ? QStringLiteral("-") : QString();
    // Days and fraction appear only when they are not zero: 937845000000 ticks give
    // "1.02:03:04.5000000".
    if (days > 0)
        text += QString::number(days) + QLatin1Char('.');
    text += QStringLiteral("%1:%2:%3")
                .arg((totalSeconds / 3600) % 24, 2, 10, QLatin1Char('0'))
                .arg((totalSeconds / 60) % 60, 2, 10, QLatin1Char('0'))
                .arg(totalSeconds % 60, 2, 10, QLatin1Char('0'));
    if (fraction > 0)
        text += QStringLiteral(".%1").arg(fraction, 7, 10, QLatin1Char('0'));
    return text;
}

} // namespace

QString previewKindName(PreviewKind kind) {
    switch (kind) {
    case PreviewKind::Text:
        return QStringLiteral("Text");
    case PreviewKind::Image:
        return QStringLiteral("Image");
    case PreviewKind::Video:
        return QStringLiteral("Video");
    case PreviewKind::Binary:
        return QStringLiteral("Binary");
    case PreviewKind::Unsupported:
        return QStringLiteral("Unsupported");
    }
    // Reached by a value outside the enum, which prints as its number.
    return QString::number(int(kind));
}

bool FilePreviewContent::operator==(const FilePreviewContent& other) const {
    return kind == other.kind && fileSize == other.fileSize && text == other.text &&
           encoding == other.encoding && lineCount == other.lineCount && imageFormat == other.imageFormat &&
           width == other.width && height == other.height && depth == other.depth &&
           hasAlpha == other.hasAlpha && sameData(data, other.data) && duration == other.duration;
}

QString FilePreviewContent::toString() const {
    return QStringLiteral("FilePreviewContent { Kind = %1, FileSize = %2, Text = %3, Encoding = %4, "
                          "LineCount = %5, ImageFormat = %6, Width = %7, Height = %8, Depth = %9, "
                          "HasAlpha = %10, Data = QByteArray, Duration = %11 }")
        .arg(previewKindName(kind), QString::number(fileSize), text, encoding, QString::number(lineCount),
             imageFormat, QString::number(width), QString::number(height), QString::number(depth))
        .arg(hasAlpha ? QStringLiteral("True") : QStringLiteral("False"), durationText(duration));
}

// The size of data is left out, so arrays with one start and different lengths collide here and
// operator== tells them apart.
size_t qHash(const FilePreviewContent& content, size_t seed) noexcept {
    return qHashMulti(seed, int(content.kind), content.fileSize, content.text, content.encoding,
                      content.lineCount, content.imageFormat, content.width, content.height, content.depth,
                      content.hasAlpha, quintptr(content.data.constData()), content.duration);
}

} // namespace qb
