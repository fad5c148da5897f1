#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringView>

namespace qb {

// Whether a file is to be shown as text: by its extension, or by a look at its first
// 8,192 bytes (a UTF-16 pattern that decodes, or few control bytes and no zero byte).
// Never looks past the window, whatever the sample's size.
class TextDetection {
public:
    static constexpr qsizetype Window = 8192;
    static constexpr double ControlRatio = 0.08;

    // Lower-case extensions with their leading dot.
    static const QSet<QString>& primaryTextExtensions();
    static const QSet<QString>& secondaryTextExtensions();

    static bool isProbablyText(const QString& fileName, QByteArrayView sample);
    // Whether the first 8,192 bytes have the zero bytes of UTF-16 text in one of the two
    // byte orders; bigEndian (when given) tells which.
    static bool looksLikeUtf16(QByteArrayView sample, bool* bigEndian = nullptr);
    // Whether fewer than 8% of the first 8,192 characters are control characters.
    static bool looksLikeText(QStringView text);

    // The name's part from its last dot, lower-cased; empty without a dot.
    static QString extensionOf(const QString& fileName);
};

} // namespace qb
