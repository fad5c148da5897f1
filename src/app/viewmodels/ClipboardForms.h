#pragma once

#include "app/viewmodels/ClipboardSnapshot.h"

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace qb {

// The table of pasteable clipboard forms (extension, label, platform format names)
// and the conversions of platform bytes into the bytes of a file: text as UTF-8 without
// a byte-order mark, HTML decoded from whatever encoding it came in (including the
// CF_HTML header of the Windows clipboard) and saved as UTF-8 with the mark, RTF
// without its zero padding, PDF unchanged. Every decoding stays inside its buffer.
class ClipboardForms {
public:
    static const QByteArray& utf8ByteOrderMark();

    static QString extensionFor(ClipboardContentKind kind);
    // The catalog label in the current language.
    static QString label(ClipboardContentKind kind);
    // The platform format names tried for the kinds read as raw bytes, in order.
    static QStringList platformFormats(ClipboardContentKind kind);

    static QByteArray textFile(const QString& text);
    static QByteArray htmlFile(const QByteArray& raw);
    static QByteArray richTextFile(const QByteArray& raw);
    static QByteArray fromPlatformBytes(ClipboardContentKind kind, const QByteArray& raw);

    static QString decodeHtml(const QByteArray& raw);
    // [start, end) of the HTML inside a CF_HTML buffer, when its header gives a valid pair.
    static std::optional<std::pair<int, int>> tryCfHtmlRange(const QByteArray& raw);
    static std::optional<int> headerValue(const QString& header, const QString& name);
    static bool looksLikeUtf16(const QByteArray& raw);

    static int indexOf(const QList<ClipboardForm>& forms, ClipboardContentKind kind);
    // The text unless the clipboard holds an image whose text is only its address.
    static int defaultIndex(const ClipboardSnapshot& snapshot);
    static bool isSingleUrl(const QString& text);
};

} // namespace qb
