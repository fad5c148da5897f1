/*
 * Sorts the bytes of a file into one of three previews by trying the tests in turn: image, then
 * text, then binary as what is left. Each result fills just the fields its kind needs, and the
 * others keep their defaults.
 */
#include "core/preview/FilePreviewContentBuilder.h"

#include "core/documents/TextDecoding.h"
#include "core/documents/TextDetection.h"
#include "core/filesystems/FileEntry.h"
#include "core/preview/ImageSignatures.h"

namespace qb {

FilePreviewContent FilePreviewContentBuilder::build(const FileEntry& entry, const QByteArray& data,
                                                    const ImageCheck& imageCheck) {
    FilePreviewContent content;
    // A size the file system does not know is taken from what was read.
    content.fileSize = entry.size >= 1 ? entry.size : data.size();
    // The check runs only on bytes with a known signature, and a refusal is not final: the same
    // bytes go on to the text test.
    if (const auto format = ImageSignatures::detect(data); format && (!imageCheck || imageCheck(data))) {
        content.kind = PreviewKind::Image;
        content.imageFormat = *format;
        content.data = data;
        return content;
    }
    if (TextDetection::isProbablyText(entry.name, data)) {
        const DecodedText decoded = TextDecoding::decode(data);
        content.kind = PreviewKind::Text;
        content.text = decoded.text;
        content.encoding = decoded.encoding;
        content.lineCount = lineCountOf(decoded.text);
        return content;
    }
    content.kind = PreviewKind::Binary;
    content.data = data;
    return content;
}

qint32 FilePreviewContentBuilder::lineCountOf(const QString& text) {
    if (text.isEmpty())
        return 0;
    // "a\nb" has one line feed and an open last line, so 2; "a\n" gives 1.
    return qint32(text.count(QLatin1Char('\n')) + (text.endsWith(QLatin1Char('\n')) ? 0 : 1));
}

FilePreviewContent FilePreviewContentBuilder::buildVideo(const FileEntry& entry) {
    FilePreviewContent content;
    content.kind = PreviewKind::Video;
    content.fileSize = entry.size;
    return content;
}

} // namespace qb
