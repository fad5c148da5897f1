/*
 * Checks how clipboard bytes become file contents and which of the offered forms is chosen first.
 * HTML goes through the most steps: the CF_HTML byte range is cut out where its header is valid,
 * the encoding is recognised, and the text is written as UTF-8 with a leading mark. Text and rich
 * text lose their trailing zeros, while PDF passes through unchanged. The two builders at the top
 * produce input with known offsets and byte order.
 */
#include "app/viewmodels/ClipboardForms.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// A CF_HTML buffer of exactly total bytes whose header names the given offsets and
// whose HTML starts at byte 97.
QByteArray cfHtml(int startHtml, int endHtml, int total) {
    // The fragment offset is not a number, so no second range can stand in when the HTML pair is
    // refused.
    QByteArray header = QByteArrayLiteral("Version:0.9\r\nStartHTML:") + QByteArray::number(startHtml) +
                        QByteArrayLiteral("\r\nEndHTML:") + QByteArray::number(endHtml) +
                        QByteArrayLiteral("\r\nStartFragment:x\r\n");
    // Spaces fill the header up to byte 97, so it must be shorter than that; a negative count
    // would add nothing and shift the HTML.
    header.append(QByteArray(97 - header.size(), ' '));
    // Three of the letters take two bytes each, so offsets counted in characters instead of bytes
    // would give a different range.
    QByteArray body = QByteArrayLiteral("<p>\xC5\xBC\xC3\xB3\xC5\x82w</p>");
    body.append(QByteArray(total - 97 - body.size(), '.'));
    return header + body;
}

QByteArray utf16Le(const QString& text, bool mark) {
    QByteArray bytes = mark ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

} // namespace

TEST(ClipboardFormsTest, CfHtmlRangeStaysInsideTheBuffer) {
    // The end offset is exclusive and may equal the buffer size: 97 to 170 covers the last byte,
    // index 169.
    const QByteArray exact = cfHtml(97, 170, 170);
    ASSERT_EQ(exact.size(), 170);
    const auto range = ClipboardForms::tryCfHtmlRange(exact);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(*range, std::make_pair(97, 170));
    EXPECT_EQ(ClipboardForms::decodeHtml(exact), QString::fromUtf8(exact.mid(97)));

    // One byte past the end: that pair and the unreadable fragment pair are refused and
    // the whole buffer is read as UTF-8.
    const QByteArray tooLong = cfHtml(97, 171, 170);
    EXPECT_FALSE(ClipboardForms::tryCfHtmlRange(tooLong).has_value());
    EXPECT_EQ(ClipboardForms::decodeHtml(tooLong), QString::fromUtf8(tooLong));
    // Backwards offsets are refused too.
    EXPECT_FALSE(ClipboardForms::tryCfHtmlRange(cfHtml(120, 100, 170)).has_value());

    QByteArray noVersion = exact;
    // Eight bytes replace eight, so the offsets stay right and the missing Version key alone
    // causes the refusal.
    noVersion.replace(0, 8, "Versio: ");
    EXPECT_FALSE(ClipboardForms::tryCfHtmlRange(noVersion).has_value());
}

TEST(ClipboardFormsTest, HeaderValuesAreStrictDecimalsAndBadLinesArePassedOver) {
    const QString header = QStringLiteral("Version:0.9\r\nStartHTML: 12\r\nStartHTML:+0034\r\r\nEndHTML:9x\n"
                                          "EndHTML:-5\nStartFragment:99999999999\nstarthtml:7");
    // The first StartHTML line is passed over for its space, and the next gives 34, with a sign,
    // leading zeros and a stray carriage return accepted. EndHTML skips 9x and takes -5.
    // 99999999999 does not fit a 32-bit integer, and Start is not a full key name.
    EXPECT_EQ(ClipboardForms::headerValue(header, QStringLiteral("StartHTML")), 34);
    EXPECT_EQ(ClipboardForms::headerValue(header, QStringLiteral("EndHTML")), -5);
    EXPECT_FALSE(ClipboardForms::headerValue(header, QStringLiteral("StartFragment")).has_value());
    EXPECT_FALSE(ClipboardForms::headerValue(header, QStringLiteral("Start")).has_value());
}

TEST(ClipboardFormsTest, HtmlIsDecodedFromItsEncodingAndSavedWithTheMark) {
    const QString text = QStringLiteral("<b>Za\u017C\u00F3\u0142\u0107</b>");
    const QByteArray mark("\xEF\xBB\xBF", 3);
    struct Case {
        const char* name;
        QByteArray raw;
    };
    QByteArray bigEndian("\xFE\xFF", 2);
    for (const QChar c : text) {
        bigEndian.append(char(c.unicode() >> 8));
        bigEndian.append(char(c.unicode() & 0xFF));
    }
    const Case cases[] = {
        {"UTF-8 with mark", mark + text.toUtf8()},
        {"UTF-16 LE with mark", utf16Le(text, true)},
        {"UTF-16 BE with mark", bigEndian},
        {"UTF-16 LE guessed", utf16Le(text, false)},
        {"plain UTF-8 with trailing NULs", text.toUtf8() + QByteArray(3, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = ClipboardForms::htmlFile(c.raw);
        // All five inputs must give the same bytes: one mark, whether or not the input had one,
        // and no trailing zeros.
        EXPECT_EQ(file, mark + text.toUtf8());
        EXPECT_EQ(ClipboardForms::fromPlatformBytes(ClipboardContentKind::Html, c.raw), file);
    }
    EXPECT_TRUE(ClipboardForms::looksLikeUtf16(QByteArray("a\0b\0", 4)));
    // An odd number of bytes cannot be UTF-16, and a single zero among eight bytes is not enough
    // to guess it.
    EXPECT_FALSE(ClipboardForms::looksLikeUtf16(QByteArray("a\0b", 3)));
    EXPECT_FALSE(ClipboardForms::looksLikeUtf16(QByteArray("abcdef\0x", 8)));
}

TEST(ClipboardFormsTest, TextAndRichTextLoseOnlyTheirTrailingZeros) {
    EXPECT_EQ(ClipboardForms::textFile(QStringLiteral("hi")), QByteArrayLiteral("hi"));
    // The zero between the letters stays; the two at the end go.
    EXPECT_EQ(ClipboardForms::textFile(QStringLiteral("a\u0000b") + QChar(0) + QChar(0)),
              QByteArray("a\0b", 3));
    EXPECT_TRUE(ClipboardForms::textFile(QString(3, QChar(0))).isEmpty());
    EXPECT_EQ(ClipboardForms::richTextFile(QByteArray("{\\rtf1}\0\0", 9)), QByteArrayLiteral("{\\rtf1}"));
    EXPECT_TRUE(ClipboardForms::richTextFile(QByteArray(4, '\0')).isEmpty());
    const QByteArray pdf("%PDF\0\0", 6);
    EXPECT_EQ(ClipboardForms::fromPlatformBytes(ClipboardContentKind::Pdf, pdf), pdf);
}

TEST(ClipboardFormsTest, TheImageIsTheDefaultOnlyWhenTheTextIsJustItsAddress) {
    const ClipboardForm text{ClipboardContentKind::Text, "x"};
    const ClipboardForm image{ClipboardContentKind::Image, "png"};
    const ClipboardForm html{ClipboardContentKind::Html, "h"};
    struct Case {
        QList<ClipboardForm> forms;
        std::optional<QString> text;
        int expected;
    };
    // Text that is one address, spaces around it ignored, gives way to the image at index 1. With
    // another word beside the address the text wins, and without text the image does; HTML is the
    // choice when it stands alone.
    const Case cases[] = {
        {{text, image}, QStringLiteral(" https://example.com/a.png "), 1},
        {{text, image}, QStringLiteral("photo https://example.com/a.png"), 0},
        {{html, text, image}, QStringLiteral("caption"), 1},
        {{html, image}, std::nullopt, 1},
        {{html}, std::nullopt, 0},
        {{html, text}, QStringLiteral("x"), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipboardForms::defaultIndex(ClipboardSnapshot{{}, c.forms, c.text}), c.expected)
            << c.text.value_or(QStringLiteral("<none>")).toStdString();
    }
    for (const char* url : {"http://a.b", "HTTPS://a.b/c?d", "file:///tmp/x", "data:image/png;base64,AA"}) {
        EXPECT_TRUE(ClipboardForms::isSingleUrl(QString::fromLatin1(url))) << url;
    }
    for (const char* notUrl : {"", "   ", "ftp://a.b", "a.b/c", "http://a.b\nhttp://c.d", "mailto:x@y.z"}) {
        EXPECT_FALSE(ClipboardForms::isSingleUrl(QString::fromLatin1(notUrl))) << notUrl;
    }
}

TEST(ClipboardFormsTest, KindsHaveTheirExtensions) {
    EXPECT_EQ(ClipboardForms::extensionFor(ClipboardContentKind::Text), QStringLiteral(".txt"));
    EXPECT_EQ(ClipboardForms::extensionFor(ClipboardContentKind::Image), QStringLiteral(".png"));
    EXPECT_EQ(ClipboardForms::extensionFor(ClipboardContentKind::Html), QStringLiteral(".html"));
    EXPECT_EQ(ClipboardForms::extensionFor(ClipboardContentKind::RichText), QStringLiteral(".rtf"));
    EXPECT_EQ(ClipboardForms::extensionFor(ClipboardContentKind::Pdf), QStringLiteral(".pdf"));
    // A value outside the enum falls back to the text extension.
    EXPECT_EQ(ClipboardForms::extensionFor(static_cast<ClipboardContentKind>(42)), QStringLiteral(".txt"));
}
