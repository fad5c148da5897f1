/*
 * Runs the inline Markdown parser over short texts and compares the spans it yields with expected
 * ones written as text. The parser fills a list of spans, describeSpans sorts and prints that
 * list, and the tests compare strings, so a failure shows every position at once. Most cases parse
 * a whole text; others pass a narrower range, very deep nesting or entity references. Entity
 * decoding is checked both directly and through the parser, since a decoded character ends up as a
 * span's target.
 */
#include "MarkdownSpanText.h"

#include "core/markdown/HtmlEntities.h"
#include "core/markdown/MarkdownInline.h"

#include <gtest/gtest.h>

using namespace qb;
using qb::testing::describeSpans;

namespace {

// The range covers the whole text, so its end and the end of the text coincide; tests that need
// them apart call the parser directly. A text without spans gives an empty string.
QString parseAll(const QString& text) {
    QList<MarkdownSpan> spans;
    MarkdownInline::parse(text, 0, int(text.size()), spans);
    return describeSpans(spans);
}

} // namespace

// Positions are character offsets with an exclusive end: in "**bold**" the delimiters are Markup
// 0-2 and 6-8 and the letters Bold 2-6. An empty expectation means the text stays plain, without
// even a Markup span.
TEST(MarkdownInline, SpansOfOneLine) {
    const std::pair<const char*, const char*> cases[] = {
        // emphasis, flanking and the rule of three
        {"**bold**", "Markup 0-2|Bold 2-6|Markup 6-8"},
        {"__init__", "Markup 0-2|Bold 2-6|Markup 6-8"},
        {"snake_case_name", ""},
        {"a*b*c", "Markup 1-2|Italic 2-3|Markup 3-4"},
        {"***a***", "Markup 0-1|Italic 1-6|Markup 1-3|Bold 3-4|Markup 4-6|Markup 6-7"},
        {"**a*", "Markup 1-2|Italic 2-3|Markup 3-4"},
        {"*a **b** c*", "Markup 0-1|Italic 1-10|Markup 3-5|Bold 5-6|Markup 6-8|Markup 10-11"},
        {"*a**b*", "Markup 0-1|Italic 1-5|Markup 5-6"},
        {"*foo**bar**baz*", "Markup 0-1|Italic 1-14|Markup 4-6|Bold 6-9|Markup 9-11|Markup 14-15"},
        {"a * b * c", ""},
        // CommonMark 0.30 keeps the lower bound of a failed '_' closer to closers of its kind
        {"_*__*_", "Markup 0-1|Italic 1-5|Markup 1-2|Italic 2-4|Markup 4-5|Markup 5-6"},
        {"_(a)_ x", "Markup 0-1|Italic 1-4|Markup 4-5"},
        {"(_a_)", "Markup 1-2|Italic 2-3|Markup 3-4"},
        {"~~gone~~", "Markup 0-2|Strikethrough 2-6|Markup 6-8"},
        {"==key==", "Markup 0-2|Highlight 2-5|Markup 5-7"},
        {"~one~", ""},
        {"~~~three~~~", ""},
        {"===", ""},
        {"~~a==b~~==", "Markup 0-2|Strikethrough 2-6|Markup 6-8"},
        // code spans
        {"`code`", "Markup 0-1|Code 1-5|Markup 5-6"},
        {"``a`b``", "Markup 0-2|Code 2-5|Markup 5-7"},
        {"`a", ""},
        {"` `", "Markup 0-1|Code 1-2|Markup 2-3"},
        {"``", ""},
        {"`*a*`", "Markup 0-1|Code 1-4|Markup 4-5"},
        {"*a`*`", "Markup 2-3|Code 3-4|Markup 4-5"},
        // links and their labels
        {"[**a**](x)", "Markup 0-1|Link 1-6=x|Markup 1-3|Bold 3-4|Markup 4-6|Markup 6-10"},
        {"*[a*](x)", "Markup 1-2|Link 2-4=x|Markup 4-8"},
        {"[a](<b c>)", "Markup 0-1|Link 1-2=b c|Markup 2-10"},
        {"[a](b 't')", "Markup 0-1|Link 1-2=b|Markup 2-10"},
        {"[a](b \"t\" )", "Markup 0-1|Link 1-2=b|Markup 2-11"},
        {"[a](b (t))", "Markup 0-1|Link 1-2=b|Markup 2-10"},
        {"[a](b't')", "Markup 0-1|Link 1-2=b't'|Markup 2-9"},
        {"[a](b", ""},
        {"[a](b 't)", ""},
        {"[a](b c)", ""},
        {"[](x)", "Markup 0-1|Markup 1-5"},
        {"[a]()", "Markup 0-1|Link 1-2=|Markup 2-5"},
        {"[a](f(x)) y", "Markup 0-1|Link 1-2=f(x)|Markup 2-9"},
        {"[a](\\)) ", "Markup 0-1|Link 1-2=\\)|Markup 2-7"},
        {"[a\\]b](c)", "Markup 0-1|Link 1-5=c|Markup 2-3|Markup 5-9"},
        {"[`]`](c)", "Markup 0-1|Link 1-4=c|Markup 1-2|Code 2-3|Markup 3-4|Markup 4-8"},
        {"[a [b] c](d)", "Markup 0-1|Link 1-8=d|Markup 8-12"},
        {"[a]", ""},
        {"[a][b]", ""},
        // images and embeds
        {"![alt](pic.png)", "Image 0-15=pic.png|Markup 0-2|Markup 5-15"},
        {"![*a*](p)", "Image 0-9=p|Markup 0-2|Markup 5-9"},
        {"![[photo.JPG|300]]", "Image 0-18=photo.JPG|Markup 0-3|Markup 12-18"},
        {"![[ a b.webp ]]", "Image 0-15=a b.webp|Markup 0-3|Markup 13-15"},
        {"![[Notes]]", "Markup 0-1|Markup 1-3|WikiLink 3-8=Notes|Markup 8-10"},
        {"![[notes.md|x]]", "Markup 0-1|Markup 1-3|Markup 3-12|WikiLink 12-13=notes.md|Markup 13-15"},
        {"![a]", ""},
        // wiki links
        {"[[Page|Shown]]", "Markup 0-2|Markup 2-7|WikiLink 7-12=Page|Markup 12-14"},
        {"[[ Page ]]", "Markup 0-2|WikiLink 2-8=Page|Markup 8-10"},
        {"[[Page|]]", "Markup 0-2|WikiLink 2-6=Page|Markup 6-7|Markup 7-9"},
        {"[[a[b]]", ""},
        {"[[]]", ""},
        {"[[a]", ""},
        {"[[a] ]", ""},
        // angle brackets
        {"<b>", "Html 0-3"},
        {"</em>", "Html 0-5"},
        {"<a x=1>", "Html 0-7"},
        {"<1>", ""},
        {"<>", ""},
        {"< b>", ""},
        {"<!-- note -->", "Markup 0-13"},
        {"<!-- open", ""},
        {"<https://x.org/a>", "Markup 0-1|Link 1-16=https://x.org/a|Markup 16-17"},
        {"<me@x.org>", "Markup 0-1|Link 1-9=mailto:me@x.org|Markup 9-10"},
        {"<me@x@y.org>", "Html 0-12"},
        {"<a b:c>", "Html 0-7"},
        {"<x:y>", "Html 0-5"},
        // entities
        {"&amp;", "Entity 0-5=&"},
        {"&#65;", "Entity 0-5=A"},
        {"&#x41;", "Entity 0-6=A"},
        {"&nosuch;", ""},
        {"&x;", ""},
        {"&#x;", ""},
        {"&#;", ""},
        {"&a-b;", ""},
        {"& amp;", ""},
        {"&ThisNameIsFarTooLongForAnyEntityX;", ""},
        // tags
        {"#tag", "Tag 0-4"},
        {"C#", ""},
        {"a #to-do", "Tag 2-8"},
        {"#area/part_2 x", "Tag 0-12"},
        {"#123", ""},
        {"#1a", "Tag 0-3"},
        {"a#b", ""},
        {"#", ""},
        // bare addresses
        {"see https://x.org.", "Link 4-17=https://x.org"},
        {"(https://x.org/a)", "Link 1-16=https://x.org/a"},
        {"https://x.org/a_(b)", "Link 0-19=https://x.org/a_(b)"},
        {"www.x.org", "Link 0-9=https://www.x.org"},
        {"HTTP://X.ORG<b>", "Link 0-12=HTTP://X.ORG|Html 12-15"},
        {"https://", ""},
        {"www.", ""},
        {"ahttps://x.org", ""},
        {"1www.x.org", ""},
        {"*www.x.org*", "Markup 0-1|Link 1-10=https://www.x.org|Italic 1-10|Markup 10-11"},
        // escapes and comments
        {"\\*not italic\\*", "Markup 0-1|Markup 12-13"},
        {"\\a \\", ""},
        {"\\`a`", "Markup 0-1"},
        {"%%hidden%%", "Markup 0-10"},
        {"%%a", ""},
        {"%%%%", "Markup 0-4"},
        {"a % b %% c", ""},
    };
    // The left side is a std::string, so the comparison is by content although the expected value
    // is a plain pointer. A failed case prints its input and the loop goes on to the next.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseAll(QString::fromUtf8(text)).toStdString(), expected) << text;
}

TEST(MarkdownInline, RangeLimitsEverythingButTheNeighboursOfRuns) {
    // A run at the start of a cell sees the pipe before it, not the cell's own start.
    const QString row = QStringLiteral("|*a*|b*|");
    // The range 1 to 4 holds just "*a*"; the star after "b" lies beyond it and cannot act as a
    // closer. Spans keep offsets into the whole row, so the first delimiter is 1-2 and not 0-1.
    QList<MarkdownSpan> spans;
    MarkdownInline::parse(row, 1, 4, spans);
    EXPECT_EQ(describeSpans(spans), QStringLiteral("Markup 1-2|Italic 2-3|Markup 3-4"));

    // A tag or address at the range start needs no space before it.
    spans.clear();
    // The character before "#" is a pipe, not a space, yet the tag counts because it opens the
    // range; inside a range "a#b" gives no tag. The end at 5 stops the tag before the second pipe.
    MarkdownInline::parse(QStringLiteral("|#tag|x"), 1, 5, spans);
    EXPECT_EQ(describeSpans(spans), QStringLiteral("Tag 1-5"));

    // Constructs must end inside the range.
    spans.clear();
    // The first range ends at 2, just before the closing backtick, and the second ends at 9, just
    // before the closing parenthesis. Reading one character past the end would produce a Code or a
    // Link span.
    MarkdownInline::parse(QStringLiteral("`a` [b](c)"), 0, 2, spans);
    MarkdownInline::parse(QStringLiteral("`a` [b](c)"), 4, 9, spans);
    EXPECT_EQ(describeSpans(spans), QString());

    // A range past the line is clamped to it.
    spans.clear();
    // The bounds -4 and 99 become 0 and 3, so the result is the same as for parsing the text
    // whole.
    MarkdownInline::parse(QStringLiteral("*a*"), -4, 99, spans);
    EXPECT_EQ(describeSpans(spans), QStringLiteral("Markup 0-1|Italic 1-2|Markup 2-3"));
}

// Characters are collected in ascending code order, so a single comparison reveals both a missing
// and an extra character. The inverted exclamation mark is punctuation in Unicode but lies above
// 0x7F, so it must be refused.
TEST(MarkdownInline, AsciiPunctuation) {
    QString all;
    for (char16_t c = 0; c < 0x80; ++c) {
        if (MarkdownInline::isAsciiPunctuation(QChar(c)))
            all += QChar(c);
    }
    EXPECT_EQ(all, QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"));
    EXPECT_FALSE(MarkdownInline::isAsciiPunctuation(QChar(u'\u00a1')));
}

// A reference that cannot be decoded comes back unchanged, as "&amp" does without its semicolon. A
// well-formed number that names no usable character becomes U+FFFD instead: zero, the surrogates
// D800 to DFFF, and values above 10FFFF. The very long decimal does not fit in 64 bits, so the
// decoder must cope with overflow and not wrap round to some valid character.
TEST(HtmlEntities, DecodesNamedAndNumericReferences) {
    // One reference can decode to more than one UTF-16 unit: "&ngE;" gives a base character plus a
    // combining one, and "&fopf;" gives a surrogate pair. Code that takes the result as a single
    // QChar would lose half of it.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"&amp;", u"&"},
        {u"&AMP;", u"&"},
        {u"&lt;", u"<"},
        {u"&nbsp;", u"\u00a0"},
        {u"&ngE;", u"\u2267\u0338"},
        {u"&NotNestedGreaterGreater;", u"\u2AA2\u0338"},
        {u"&fopf;", u"\U0001D557"},
        {u"&zwnj;", u"\u200c"},
        {u"&#65;", u"A"},
        {u"&#0065;", u"A"},
        {u"&#x41;", u"A"},
        {u"&#X1F600;", u"\U0001F600"},
        {u"&#0;", u"\uFFFD"},
        {u"&#xD800;", u"\uFFFD"},
        {u"&#xDFFF;", u"\uFFFD"},
        {u"&#x110000;", u"\uFFFD"},
        {u"&#99999999999999999999999;", u"\uFFFD"},
        {u"&#x10FFFF;", u"\U0010FFFF"},
        {u"&nosuch;", u"&nosuch;"},
        {u"&amp", u"&amp"},
        {u"&am;", u"&am;"},
        {u"&ampx;", u"&ampx;"},
        {u"&#x;", u"&#x;"},
        {u"&#1a;", u"&#1a;"},
    };
    for (const auto& [reference, decoded] : cases)
        EXPECT_EQ(HtmlEntities::decodeReference(reference), QStringView(decoded).toString())
            << QStringView(reference).toString().toStdString();

    // Through the parser: a decoded NUL or surrogate never reaches a target.
    QList<MarkdownSpan> spans;
    // The references are 4 and 8 characters long, hence the end of 12. D83D is the first half of a
    // surrogate pair and has no meaning alone.
    MarkdownInline::parse(u"&#0;&#xD83D;", 0, 12, spans);
    EXPECT_EQ(describeSpans(spans), QStringLiteral("Entity 0-4=\uFFFD|Entity 4-12=\uFFFD"));
}

// Null and empty targets mean different things: a link with an empty address still has a target,
// while a kind without one leaves it null. describeSpans relies on this, printing "Link 1-2=" for
// "[a]()" but no equals sign after Bold.
TEST(MarkdownInline, TargetsAreNullOnlyWhereTheKindHasNone) {
    QList<MarkdownSpan> spans;
    MarkdownInline::parse(u"[a]() **b**", 0, 11, spans);
    for (const MarkdownSpan& span : spans) {
        if (span.kind == MarkdownSpanKind::Link)
            EXPECT_FALSE(span.target.isNull());
        else
            EXPECT_TRUE(span.target.isNull()) << span.toString().toStdString();
    }
    // End is not stored but follows from start and length, 3 + 2 = 5. The extra parentheses keep
    // the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ((MarkdownSpan{3, 2, MarkdownSpanKind::Link, QStringLiteral("x"), 0}.toString()),
              QStringLiteral(
                  "MarkdownSpan { Start = 3, Length = 2, Kind = Link, Target = x, Column = 0, End = 5 }"));
}

TEST(MarkdownInline, DeeplyNestedBracketsEndWithoutRecursingOrRescanningTheLine) {
    // Nested brackets still make a label up to a depth real text never reaches.
    EXPECT_EQ(parseAll(QStringLiteral("[a [b [c] d] e](x)")),
              QStringLiteral("Markup 0-1|Link 1-14=x|Markup 14-18"));
    const int limit = 32;
    // There are 33 opening brackets, one for the link itself and 32 nested in its label, closed by
    // 32 brackets and the one in "](x)". The label text would run from 1 to 66, but only the start
    // is compared, so the check does not depend on the value of the limit.
    const QString atLimit = QString(limit + 1, u'[') + u'a' + QString(limit, u']') + QStringLiteral("](x)");
    EXPECT_TRUE(parseAll(atLimit).startsWith(QStringLiteral("Markup 0-1|Link 1-")));
    const QString pastLimit = u'[' + atLimit;
    EXPECT_FALSE(parseAll(pastLimit).startsWith(QStringLiteral("Markup 0-1|Link 1-")));
    // Twenty thousand links inside each other ran the parser out of stack, and a run of
    // open brackets scanned the rest of the line once per bracket.
    const int n = 20000;
    // The text is 100001 characters long: 20000 opening brackets, one letter and 20000 link
    // endings. Which outer brackets stay plain is left open; the check only asks that the parser
    // returns and still finds links.
    const QString nested = QString(n, u'[') + u'a' + QStringLiteral("](b)").repeated(n);
    const QString described = parseAll(nested);
    EXPECT_TRUE(described.contains(QStringLiteral("Link"))) << "the innermost links stay links";
    QList<MarkdownSpan> spans;
    // No bracket is ever closed, so no span may appear. Scanning to the end of the line for each
    // bracket would take about five billion steps, which would show as a test that hardly ends.
    MarkdownInline::parse(QString(100000, u'['), 0, 100000, spans);
    EXPECT_TRUE(spans.isEmpty());
}
