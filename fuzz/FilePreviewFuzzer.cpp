// Builds the preview of arbitrary bytes under a few file names, as the preview panel
// does with the head of a file: image by magic bytes (with the decoder's check saying
// yes or no), text by extension or by a look at the first 8 KiB, decoded whole, or
// binary. Checks what the viewer and the editor build on: detection never looks past
// its window; a text names one of the nine encodings; a strict decoding gives back the
// very bytes when encoded again (so a save changes nothing) and agrees with the codec
// the large-text view reads through, character by character and line feed by line
// feed; a lossy one is UTF-8 with replacement characters.

#include "FuzzSupport.h"

#include "core/documents/TextCodec.h"
#include "core/documents/TextDecoding.h"
#include "core/documents/TextDetection.h"
#include "core/filesystems/FileEntry.h"
#include "core/preview/FilePreviewContentBuilder.h"
#include "core/preview/ImageSignatures.h"

#include <vector>

using namespace qb;
using qb::fuzz::require;

namespace {

// What the large-text view reads of the bytes behind the byte-order mark: the same
// characters, each with the offset its encoded form starts at, and the same line feeds.
void requireCodecAgrees(const QByteArray& data, const QString& text, const QString& encoding) {
    const std::shared_ptr<const TextCodec> codec = TextCodec::forName(encoding);
    const QByteArray preamble = TextDecoding::preambleFor(encoding);
    const QByteArrayView body = QByteArrayView(data).sliced(data.startsWith(preamble) ? preamble.size() : 0);
    require(codec->decode(body) == text);
    std::vector<char16_t> characters(size_t(body.size()) + 1);
    std::vector<qint32> offsets(size_t(body.size()) + 2);
    const qsizetype count = codec->decode(body, characters.data(), offsets.data());
    require(count == text.size());
    require(QStringView(characters.data(), count) == text);
    require(offsets[size_t(count)] == body.size());
    for (qsizetype i = 0; i < count; ++i) {
        require(offsets[size_t(i)] <= offsets[size_t(i) + 1] && offsets[size_t(i)] < body.size());
        require(codec->isBoundary(body, offsets[size_t(i)], preamble.size()));
    }
    require(codec->countLineFeeds(body) == text.count(QLatin1Char('\n')));
}

void requireText(const QByteArray& data, const FilePreviewContent& content) {
    require(TextDecoding::isKnownEncoding(content.encoding));
    // Lines as wc -l counts them, and one more for a last line without a line feed.
    const bool lastLineOpen = !content.text.isEmpty() && !content.text.endsWith(QLatin1Char('\n'));
    require(content.lineCount == content.text.count(QLatin1Char('\n')) + (lastLineOpen ? 1 : 0));
    const std::optional<QString> strict = TextDecoding::tryDecode(data, content.encoding);
    if (!strict) {
        require(content.encoding == QLatin1String("utf-8"));
        require(content.text == StrictTextEncoding::utf8ToString(data));
        return;
    }
    require(*strict == content.text);
    require(TextDecoding::encode(content.text, content.encoding) == data);
    requireCodecAgrees(data, content.text, content.encoding);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the name (an extension known as text, one that is not, none)
    // and whether the image decoder accepts what the magic bytes announce.
    static const QStringList names{QStringLiteral("notes.txt"), QStringLiteral("README"),
                                   QStringLiteral("photo.jpg"), QStringLiteral("report.PDF"),
                                   QStringLiteral("main.cpp"),  QStringLiteral(".bashrc")};
    const QString& name = names[data[0] % names.size()];
    const bool decoderAccepts = (data[0] / names.size()) % 2 == 0;
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);

    FileEntry entry;
    entry.name = name;
    entry.path = QStringLiteral("/home/ana/") + name;
    entry.size = (data[0] & 0x80) ? bytes.size() + 4096 : 0;
    const FilePreviewContent content =
        FilePreviewContentBuilder::build(entry, bytes, [&](const QByteArray& checked) {
            require(checked == bytes);
            return decoderAccepts;
        });
    require(content.fileSize == (entry.size >= 1 ? entry.size : bytes.size()));

    const bool text = TextDetection::isProbablyText(name, bytes);
    // Detection never looks past its window, however much was read.
    if (bytes.size() > TextDetection::Window + 1)
        require(TextDetection::isProbablyText(name, bytes.first(TextDetection::Window + 1)) == text);
    const std::optional<QString> image = ImageSignatures::detect(bytes);
    switch (content.kind) {
    case PreviewKind::Image:
        require(image && decoderAccepts && content.imageFormat == *image && content.data == bytes);
        break;
    case PreviewKind::Text:
        require((!image || !decoderAccepts) && text);
        requireText(bytes, content);
        break;
    case PreviewKind::Binary:
        require((!image || !decoderAccepts) && !text && content.data == bytes);
        break;
    default:
        require(false);
    }
    return 0;
}
