/*
 * Maps clipboard content kinds to extensions, labels and platform format names, and turns raw
 * clipboard bytes into file contents. HTML takes the longest path: its encoding is worked out from
 * byte-order marks, then a CF_HTML header, then a guess at UTF-16, with UTF-8 as the last resort.
 * Further helpers pick the form to offer first, preferring an image when the accompanying text is
 * a lone address. The functions keep no state between calls.
 */
#include "app/viewmodels/ClipboardForms.h"

#include "core/loc/Loc.h"

#include <QUrl>

namespace qb {

namespace {

// The header is searched only in this many leading bytes, so a large clipboard is not scanned as a
// whole.
constexpr int cfHtmlHeaderBytes = 1024;

// Joins byte pairs starting at from, which must not lie past the end. A single byte left over at
// the end is dropped. The bytes 41 00 read as little-endian give 0x0041, the letter A.
QString utf16(const QByteArray& raw, qsizetype from, bool bigEndian) {
    QString text;
    text.reserve((raw.size() - from) / 2);
    for (qsizetype i = from; i + 1 < raw.size(); i += 2) {
        const auto first = static_cast<unsigned char>(raw[i]);
        const auto second = static_cast<unsigned char>(raw[i + 1]);
        text.append(QChar(bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first)));
    }
    return text;
}

// Stricter than toInt, which tolerates surrounding spaces: only an optional sign followed by ASCII
// digits passes. An empty text or a lone sign fails.
bool isDecimalInteger(const QString& text) {
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        i = 1;
    }
    if (i >= text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

} // namespace

QString ClipboardForm::extension() const {
    return ClipboardForms::extensionFor(kind);
}

const QByteArray& ClipboardForms::utf8ByteOrderMark() {
    static const QByteArray mark("\xEF\xBB\xBF", 3);
    return mark;
}

QString ClipboardForms::extensionFor(ClipboardContentKind kind) {
    switch (kind) {
    case ClipboardContentKind::Image:
        return QStringLiteral(".png");
    case ClipboardContentKind::Html:
        return QStringLiteral(".html");
    case ClipboardContentKind::RichText:
        return QStringLiteral(".rtf");
    case ClipboardContentKind::Pdf:
        return QStringLiteral(".pdf");
    case ClipboardContentKind::Text:
        break;
    }
    return QStringLiteral(".txt");
}

QString ClipboardForms::label(ClipboardContentKind kind) {
    switch (kind) {
    case ClipboardContentKind::Image:
        return Loc::tr(QStringLiteral("dialog.paste_clipboard.kind.image"));
    case ClipboardContentKind::Html:
        return Loc::tr(QStringLiteral("dialog.paste_clipboard.kind.html"));
    case ClipboardContentKind::RichText:
        return Loc::tr(QStringLiteral("dialog.paste_clipboard.kind.rtf"));
    case ClipboardContentKind::Pdf:
        return Loc::tr(QStringLiteral("dialog.paste_clipboard.kind.pdf"));
    case ClipboardContentKind::Text:
        break;
    }
    return Loc::tr(QStringLiteral("dialog.paste_clipboard.kind.text"));
}

QStringList ClipboardForms::platformFormats(ClipboardContentKind kind) {
    switch (kind) {
    case ClipboardContentKind::Html:
        return {QStringLiteral("public.html"), QStringLiteral("HTML Format"), QStringLiteral("text/html")};
    case ClipboardContentKind::RichText:
        return {QStringLiteral("public.rtf"), QStringLiteral("Rich Text Format"), QStringLiteral("text/rtf"),
                QStringLiteral("application/rtf"), QStringLiteral("text/richtext")};
    case ClipboardContentKind::Pdf:
        return {QStringLiteral("com.adobe.pdf"), QStringLiteral("application/pdf"),
                QStringLiteral("Portable Document Format")};
    case ClipboardContentKind::Text:
    case ClipboardContentKind::Image:
        break;
    }
    return {};
}

// Strips only the zeros at the end, which clipboard text may carry as terminators; zeros inside
// the text stay.
QByteArray ClipboardForms::textFile(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QChar(u'\0')) {
        --end;
    }
    return text.left(end).toUtf8();
}

QByteArray ClipboardForms::htmlFile(const QByteArray& raw) {
    QString text = decodeHtml(raw);
    // The padding is cut after decoding, not before: in little-endian UTF-16 the last byte of an
    // ordinary letter is itself zero, and cutting raw bytes would split it.
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QChar(u'\0')) {
        --end;
    }
    text.truncate(end);
    return utf8ByteOrderMark() + text.toUtf8();
}

QByteArray ClipboardForms::richTextFile(const QByteArray& raw) {
    qsizetype end = raw.size();
    while (end > 0 && raw[end - 1] == '\0') {
        --end;
    }
    return raw.left(end);
}

QByteArray ClipboardForms::fromPlatformBytes(ClipboardContentKind kind, const QByteArray& raw) {
    switch (kind) {
    case ClipboardContentKind::Html:
        return htmlFile(raw);
    case ClipboardContentKind::RichText:
        return richTextFile(raw);
    // Text also lands here and comes back untouched; its conversion is textFile, which starts from
    // a string.
    default:
        return raw;
    }
}

// The order matters: a byte-order mark is the clearest sign and comes first, and the guess at
// UTF-16 comes after the header test because it rests on statistics alone.
QString ClipboardForms::decodeHtml(const QByteArray& raw) {
    if (raw.startsWith(utf8ByteOrderMark())) {
        return QString::fromUtf8(raw.constData() + 3, raw.size() - 3);
    }
    if (raw.size() >= 2) {
        const auto first = static_cast<unsigned char>(raw[0]);
        const auto second = static_cast<unsigned char>(raw[1]);
        if (first == 0xFF && second == 0xFE) {
            return utf16(raw, 2, false);
        }
        if (first == 0xFE && second == 0xFF) {
            return utf16(raw, 2, true);
        }
    }
    if (const auto range = tryCfHtmlRange(raw)) {
        // The header's offsets count bytes, so the range is cut from the raw buffer before
        // decoding; after decoding, any non-ASCII character would shift it.
        return QString::fromUtf8(raw.constData() + range->first, range->second - range->first);
    }
    if (looksLikeUtf16(raw)) {
        return utf16(raw, 0, false);
    }
    return QString::fromUtf8(raw);
}

std::optional<std::pair<int, int>> ClipboardForms::tryCfHtmlRange(const QByteArray& raw) {
    // Latin-1 turns each byte into one character, so the header can be searched as text even if
    // the cut falls inside a multi-byte character.
    const QString header =
        QString::fromLatin1(raw.constData(), std::min<qsizetype>(raw.size(), cfHtmlHeaderBytes));
    if (header.size() <= 7 || !header.startsWith(QLatin1String("Version:"))) {
        return std::nullopt;
    }
    const std::pair<QString, QString> pairs[] = {
        {QStringLiteral("StartHTML"), QStringLiteral("EndHTML")},
        {QStringLiteral("StartFragment"), QStringLiteral("EndFragment")},
    };
    // The whole document is tried first and the fragment second. With StartHTML:-1 the first pair
    // fails the range test below, and a valid fragment pair is used instead.
    for (const auto& [startName, endName] : pairs) {
        const std::optional<int> start = headerValue(header, startName);
        if (!start) {
            continue;
        }
        const std::optional<int> end = headerValue(header, endName);
        // Refuses empty, reversed and negative ranges and those that end past the buffer;
        // decodeHtml relies on this when it slices. In a 500-byte buffer, 105 and 400 pass, 105
        // and 600 do not.
        if (end && *start >= 0 && *start < *end && *end <= raw.size()) {
            return std::pair{*start, *end};
        }
    }
    return std::nullopt;
}

// Returns the first line with this name and a usable number. A value that is malformed or too
// large for an int does not end the search; later lines are still tried.
std::optional<int> ClipboardForms::headerValue(const QString& header, const QString& name) {
    const QString prefix = name + QLatin1Char(':');
    for (QString line : header.split(QLatin1Char('\n'))) {
        while (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (!line.startsWith(prefix)) {
            continue;
        }
        const QString rest = line.mid(prefix.size());
        bool ok = false;
        const int value = isDecimalInteger(rest) ? rest.toInt(&ok, 10) : 0;
        if (ok) {
            return value;
        }
    }
    return std::nullopt;
}

// Looks at every second byte, the high half of a little-endian unit, which is zero for ASCII and
// Latin-1 characters. A third of them being zero is enough: in 12 bytes there are 6 units, and 2
// zeros give 2 * 3 >= 6. An odd length or fewer than 4 bytes is never taken for UTF-16.
bool ClipboardForms::looksLikeUtf16(const QByteArray& raw) {
    if (raw.size() < 4 || raw.size() % 2 != 0) {
        return false;
    }
    qsizetype zeros = 0;
    for (qsizetype i = 1; i < raw.size(); i += 2) {
        if (raw[i] == '\0') {
            ++zeros;
        }
    }
    return zeros * 3 >= raw.size() / 2;
}

// Gives the first match, or -1 if the kind is absent.
int ClipboardForms::indexOf(const QList<ClipboardForm>& forms, ClipboardContentKind kind) {
    for (int i = 0; i < forms.size(); ++i) {
        if (forms[i].kind == kind) {
            return i;
        }
    }
    return -1;
}

int ClipboardForms::defaultIndex(const ClipboardSnapshot& snapshot) {
    const int text = indexOf(snapshot.forms, ClipboardContentKind::Text);
    const int image = indexOf(snapshot.forms, ClipboardContentKind::Image);
    // Without an image the text wins, or index 0 if there is no text either, even for an empty
    // list. With both, ordinary text wins and a lone address yields to the image. A text form
    // whose snapshot text is missing counts as ordinary text.
    if (image < 0 || (text >= 0 && !isSingleUrl(snapshot.text.value_or(QString())))) {
        return std::max(text, 0);
    }
    return image;
}

bool ClipboardForms::isSingleUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    // Inner white space means more than one word or line, so it is ruled out before the parser
    // sees it; spaces around the address were already trimmed.
    for (const QChar c : trimmed) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char(' ') ||
            c == QLatin1Char('\t')) {
            return false;
        }
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    // A relative reference such as "photo.png" has no scheme and is treated as plain text.
    if (!url.isValid() || url.isRelative()) {
        return false;
    }
    // Other absolute addresses, such as mailto ones, do not count here, so their text stays the
    // default.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("file") || scheme == QLatin1String("data");
}

} // namespace qb
