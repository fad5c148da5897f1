/*
 * Scans a range of one line from left to right and appends a span for each construct it
 * recognises. The loop skips characters that start nothing, and a switch hands the others to a
 * recogniser, whose result tells where scanning resumes. Runs of '*', '_', '~' and '=' are only
 * collected on the way; they are paired after the scan, so their spans follow the others in the
 * list. A link label goes through the same scan in a nested call with a run list of its own.
 * Nothing is kept between calls except the spans the caller holds.
 */
#include "core/markdown/MarkdownInline.h"

#include "core/markdown/HtmlEntities.h"

#include <algorithm>

namespace qb {

namespace {

constexpr char16_t Backtick = u'`';

void add(QList<MarkdownSpan>& spans, int start, int length, MarkdownSpanKind kind,
         QString target = QString()) {
    spans.append(MarkdownSpan{start, length, kind, std::move(target), 0});
}

bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
bool isHexDigit(QChar c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Punctuation and symbols by Unicode category; a surrogate unit is neither.
bool isPunctuation(QChar c) {
    switch (c.category()) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

char16_t asciiLower(QChar c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c.unicode() + 32) : c.unicode();
}

// ASCII letters compared without case; any other character must be equal.
bool startsWithAscii(QStringView text, int i, int end, QStringView prefix) {
    if (end - i < prefix.size())
        return false;
    for (qsizetype k = 0; k < prefix.size(); ++k) {
        if (asciiLower(text[i + k]) != asciiLower(prefix[k]))
            return false;
    }
    return true;
}

bool hasImageExtension(QStringView name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView extension = name.sliced(dot);
    static constexpr QStringView images[] = {u".png", u".jpg", u".jpeg", u".gif", u".webp",
                                             u".bmp", u".svg", u".avif", u".heic"};
    for (QStringView image : images) {
        // The prefix test together with equal sizes compares the whole extension, so ".pngx" is
        // not taken for ".png".
        if (startsWithAscii(extension, 0, int(extension.size()), image) && extension.size() == image.size())
            return true;
    }
    return false;
}

// The characters step() looks at; every other one it passes over.
constexpr bool isStepCharacter(char16_t c) {
    // This list must contain every character that step() has a case for: parse() skips the others,
    // so a case missing here would never be reached.
    switch (c) {
    case u'\\':
    case u'%':
    case Backtick:
    case u'*':
    case u'_':
    case u'~':
    case u'=':
    case u'!':
    case u'[':
    case u'<':
    case u'&':
    case u'#':
    case u'h':
    case u'H':
    case u'w':
    case u'W':
        return true;
    default:
        return false;
    }
}

// Filled at compile time and indexed by code unit. It covers 0 to 127 only, so the range must be
// tested before the lookup.
struct StepCharacters {
    bool table[128] = {};
    constexpr StepCharacters() {
        for (char16_t c = 0; c < 128; ++c)
            table[c] = isStepCharacter(c);
    }
};
constexpr StepCharacters stepCharacters;

// An empty target is still a target: a link to "" is not the absence of one.
QString targetText(QStringView text) {
    // The string made from "" is empty but not null, while the default target in add() is null;
    // isNull() tells the two apart.
    return text.isEmpty() ? QString(QLatin1StringView("")) : text.toString();
}

} // namespace

bool MarkdownInline::isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

void MarkdownInline::parse(QStringView text, int first, int end, QList<MarkdownSpan>& spans) {
    const int n = int(text.size());
    // After both clamps 0 <= first <= end <= n holds whatever was passed in, and the indexing
    // below relies on it. An end before first gives an empty range.
    first = std::clamp(first, 0, n);
    end = std::clamp(end, first, n);
    Delimiters delimiters;
    int i = first;
    const char16_t* data = text.utf16();
    while (i < end) {
        // Most characters start nothing; skipping them here saves a call for each.
        while (i < end && (data[i] >= 128 || !stepCharacters.table[data[i]]))
            ++i;
        if (i >= end)
            break;
        const int next = step(text, i, first, end, spans, delimiters);
        // A recogniser that found nothing returns i. Moving on by one then leaves the character as
        // plain text and keeps the loop from standing still.
        i = next > i ? next : i + 1;
    }
    // A run may pair with one further right, so matching has to wait until all runs of the range
    // are collected.
    processEmphasis(delimiters, spans);
}

int MarkdownInline::step(QStringView text, int i, int first, int end, QList<MarkdownSpan>& spans,
                         Delimiters& delimiters) {
    switch (text[i].unicode()) {
    case u'\\':
        // The escaped character is skipped along with the backslash, so the '*' in "\*" never
        // becomes an emphasis run. Before a letter, a space or the end of the range, the backslash
        // is ordinary text.
        if (i + 1 < end && isAsciiPunctuation(text[i + 1])) {
            add(spans, i, 1, MarkdownSpanKind::Markup);
            return i + 2;
        }
        return i;
    case u'%':
        return i + 1 < end && text[i + 1] == u'%' ? comment(text, i, end, spans) : i;
    case Backtick:
        return codeSpan(text, i, end, spans);
    case u'*':
    case u'_':
    case u'~':
    case u'=':
        return addDelimiter(text, i, end, delimiters);
    case u'!':
        return i + 1 < end && text[i + 1] == u'[' ? image(text, i, end, spans) : i;
    case u'[':
        return bracket(text, i, end, spans);
    case u'<':
        return angleBracket(text, i, end, spans);
    case u'&':
        return entity(text, i, end, spans);
    case u'#':
        return tag(text, i, first, end, spans);
    case u'h':
    case u'H':
    case u'w':
    case u'W':
        return bareUrl(text, i, first, end, spans);
    default:
        return i;
    }
}

int MarkdownInline::comment(QStringView text, int i, int end, QList<MarkdownSpan>& spans) {
    // The search begins behind the opening pair, so the signs of "%%%" cannot open and close a
    // comment at once.
    for (int j = i + 2; j + 1 < end; ++j) {
        if (text[j] == u'%' && text[j + 1] == u'%') {
            add(spans, i, j + 2 - i, MarkdownSpanKind::Markup);
            return j + 2;
        }
    }
    // With no closing pair both signs are passed over, so the second one is not tried as the start
    // of another comment.
    return i + 2;
}

int MarkdownInline::codeSpan(QStringView text, int i, int end, QList<MarkdownSpan>& spans) {
    int count = 0;
    while (i + count < end && text[i + count] == Backtick)
        ++count;
    const int close = matchBackticks(text, i + count, end, count);
    // An unmatched run is skipped whole. Resuming inside it would let a part of it open a span: in
    // "``a`" the second backtick would pair with the last.
    if (close < 0)
        return i + count;
    add(spans, i, count, MarkdownSpanKind::Markup);
    if (close > i + count)
        add(spans, i + count, close - i - count, MarkdownSpanKind::Code);
    add(spans, close, count, MarkdownSpanKind::Markup);
    return close + count;
}

int MarkdownInline::matchBackticks(QStringView text, int from, int end, int count) {
    int j = from;
    while (j < end) {
        if (text[j] != Backtick) {
            ++j;
            continue;
        }
        int k = j;
        while (k < end && text[k] == Backtick)
            ++k;
        // Runs of another length are stepped over in one piece. With count 1, "a``b`" gives index
        // 4, not one of the backticks in the pair.
        if (k - j == count)
            return j;
        j = k;
    }
    return -1;
}

int MarkdownInline::angleBracket(QStringView text, int i, int end, QList<MarkdownSpan>& spans) {
    if (end - i >= 4 && text.sliced(i, 4) == u"<!--") {
        for (int j = i + 4; j + 3 <= end; ++j) {
            if (text[j] == u'-' && text[j + 1] == u'-' && text[j + 2] == u'>') {
                add(spans, i, j + 3 - i, MarkdownSpanKind::Markup);
                return j + 3;
            }
        }
        // Without "-->" only the '<' is given up as text; what follows it is scanned as usual.
        return i;
    }
    // The first '>' bounds both forms tried below: the link in angle brackets first, then the HTML
    // tag.
    int close = i + 1;
    while (close < end && text[close] != u'>')
        ++close;
    if (close >= end)
        return i;
    const QStringView content = text.sliced(i + 1, close - i - 1);
    // A space, a tab or a second '<' rules out a link, so "<a href>" goes on to htmlTag().
    if (!content.isEmpty() && !content.contains(u' ') && !content.contains(u'\t') &&
        !content.contains(u'<')) {
        QString target;
        if (isSchemeUrl(content))
            target = content.toString();
        else if (isEmail(content))
            target = QStringLiteral("mailto:").append(content);
        // A null target means that neither form matched; a matched one cannot be null, since the
        // content is not empty.
        if (!target.isNull()) {
            add(spans, i, 1, MarkdownSpanKind::Markup);
            add(spans, i + 1, close - i - 1, MarkdownSpanKind::Link, target);
            add(spans, close, 1, MarkdownSpanKind::Markup);
            return close + 1;
        }
    }
    return htmlTag(text, i, close, spans);
}

int MarkdownInline::htmlTag(QStringView text, int i, int close, QList<MarkdownSpan>& spans) {
    int p = i + 1;
    if (p < close && text[p] == u'/')
        ++p;
    // A letter has to follow '<' or "</", so the comparison in "a < b > c" stays text.
    if (p >= close || !isAsciiLetter(text[p]))
        return i;
    add(spans, i, close + 1 - i, MarkdownSpanKind::Html);
    return close + 1;
}

bool MarkdownInline::isSchemeUrl(QStringView content) {
    const qsizetype colon = content.indexOf(u':');
    // A missing colon gives -1 and fails here too. The lower bound of 2 refuses a single letter
    // before the colon, as in "c:".
    if (colon < 2 || colon > 32 || !isAsciiLetter(content[0]))
        return false;
    for (qsizetype k = 1; k < colon; ++k) {
        const QChar c = content[k];
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

bool MarkdownInline::isEmail(QStringView content) {
    const qsizetype at = content.indexOf(u'@');
    if (at <= 0 || at >= content.size() - 1 || content.indexOf(u'@', at + 1) >= 0)
        return false;
    return content.indexOf(u'.', at + 1) >= 0;
}

int MarkdownInline::image(QStringView text, int i, int end, QList<MarkdownSpan>& spans) {
    // The "![[" form is tried first. If it has no proper "]]", control falls through to the
    // ordinary image syntax below.
    if (i + 2 < end && text[i + 2] == u'[') {
        const int close = wikiClose(text, i + 1, end);
        if (close >= 0) {
            const QStringView content = text.sliced(i + 3, close - i - 3);
            const qsizetype pipe = content.indexOf(u'|');
            const QStringView name = (pipe >= 0 ? content.first(pipe) : content).trimmed();
            if (!hasImageExtension(name)) {
                // A page, not a picture: the '!' is markup and the rest an ordinary wiki link.
                add(spans, i, 1, MarkdownSpanKind::Markup);
                return wikiLink(text, i + 1, close, spans);
            }
            // The image span covers the whole construct and the markup spans lie over its two
            // ends. In "![[a.png|100]]" the image is 0 to 13 and the markup is 0 to 2 and 8 to 13,
            // which leaves "a.png" between them.
            add(spans, i, close + 2 - i, MarkdownSpanKind::Image, name.toString());
            add(spans, i, 3, MarkdownSpanKind::Markup);
            const int markupStart = pipe >= 0 ? i + 3 + int(pipe) : close;
            add(spans, markupStart, close + 2 - markupStart, MarkdownSpanKind::Markup);
            return close + 2;
        }
    }
    // The link syntax begins at the '[' after the '!', hence i + 1; the label ends and destination
    // it returns are still indices into the whole line.
    const std::optional<Link> link = tryLink(text, i + 1, end);
    if (!link)
        return i;
    add(spans, i, link->end - i, MarkdownSpanKind::Image,
        targetText(text.sliced(link->destinationStart, link->destinationEnd - link->destinationStart)));
    add(spans, i, 2, MarkdownSpanKind::Markup);
    add(spans, link->labelEnd, link->end - link->labelEnd, MarkdownSpanKind::Markup);
    return link->end;
}

int MarkdownInline::bracket(QStringView text, int i, int end, QList<MarkdownSpan>& spans) {
    if (i + 1 < end && text[i + 1] == u'[') {
        const int close = wikiClose(text, i, end);
        if (close >= 0)
            return wikiLink(text, i, close, spans);
    }
    // Also reached by a "[[" that is no wiki link: "[[a] b](u)" fails in wikiClose() but is a link
    // with the label "[a] b".
    const std::optional<Link> link = tryLink(text, i, end);
    if (!link)
        return i;
    add(spans, i, 1, MarkdownSpanKind::Markup);
    // An empty label, as in "[](u)", has no characters to carry a link, so only its markup is
    // recorded.
    if (link->labelEnd > i + 1) {
        add(spans, i + 1, link->labelEnd - i - 1, MarkdownSpanKind::Link,
            targetText(text.sliced(link->destinationStart, link->destinationEnd - link->destinationStart)));
        // The label is parsed on its own, so its emphasis never pairs with runs outside.
        parse(text, i + 1, link->labelEnd, spans);
    }
    add(spans, link->labelEnd, link->end - link->labelEnd, MarkdownSpanKind::Markup);
    return link->end;
}

int MarkdownInline::wikiClose(QStringView text, int p, int end) {
    int j = p + 2;
    while (j < end && text[j] != u']') {
        if (text[j] == u'[')
            return -1;
        ++j;
    }
    // Empty content and a lone ']' are both refused: "[[]]" stops at p + 2, and in "[[a]b]]" the
    // first ']' is not followed by another.
    if (j >= end || j == p + 2 || j + 1 >= end || text[j + 1] != u']')
        return -1;
    return j;
}

int MarkdownInline::wikiLink(QStringView text, int open, int close, QList<MarkdownSpan>& spans) {
    const int contentStart = open + 2;
    const QStringView content = text.sliced(contentStart, close - contentStart);
    const qsizetype pipeOffset = content.indexOf(u'|');
    // The name is taken from before the pipe and trimmed, while the spans below keep the untrimmed
    // positions in the line.
    const QString name = targetText((pipeOffset >= 0 ? content.first(pipeOffset) : content).trimmed());
    add(spans, open, 2, MarkdownSpanKind::Markup);
    if (pipeOffset < 0) {
        add(spans, contentStart, close - contentStart, MarkdownSpanKind::WikiLink, name);
    } else {
        const int pipe = contentStart + int(pipeOffset);
        // The text after the pipe carries the link if there is some: in "[[a|b]]" the markup takes
        // "a|" and the link lies on "b". In "[[a|]]" nothing follows, so the link lies on "a" and
        // only the pipe becomes markup.
        if (pipe + 1 < close) {
            add(spans, contentStart, pipe + 1 - contentStart, MarkdownSpanKind::Markup);
            add(spans, pipe + 1, close - pipe - 1, MarkdownSpanKind::WikiLink, name);
        } else {
            add(spans, contentStart, pipe - contentStart, MarkdownSpanKind::WikiLink, name);
            add(spans, pipe, 1, MarkdownSpanKind::Markup);
        }
    }
    add(spans, close, 2, MarkdownSpanKind::Markup);
    return close + 2;
}

std::optional<MarkdownInline::Link> MarkdownInline::tryLink(QStringView text, int p, int end) {
    const int close = labelEnd(text, p + 1, end);
    // The '(' must come directly after the ']'; with a space between them the brackets are plain
    // text.
    if (close < 0 || close + 1 >= end || text[close + 1] != u'(')
        return std::nullopt;
    Link link;
    link.labelEnd = close;
    int j = skipWhite(text, close + 2, end);
    // Between angle brackets the destination may contain spaces and unbalanced parentheses; it
    // runs to the first '>', and the brackets themselves are left out of it.
    if (j < end && text[j] == u'<') {
        int k = j + 1;
        while (k < end && text[k] != u'>')
            ++k;
        if (k >= end)
            return std::nullopt;
        link.destinationStart = j + 1;
        link.destinationEnd = k;
        j = k + 1;
    } else {
        link.destinationStart = j;
        int depth = 0;
        // Parentheses that balance belong to the destination. In "[a](b(c))" the first ')' takes
        // depth from 1 to 0 and the second, met at depth 0, ends it, giving "b(c)".
        while (j < end) {
            const QChar c = text[j];
            if (c == u'\\') {
                // The limit matters when the backslash is the last character: j becomes
                // destinationEnd, which must not lie past the range.
                j = std::min(j + 2, end);
            } else if (c == u'(') {
                ++depth;
                ++j;
            } else if (c == u')') {
                if (depth == 0)
                    break;
                --depth;
                ++j;
            } else if (c.isSpace()) {
                break;
            } else {
                ++j;
            }
        }
        link.destinationEnd = j;
    }
    int k = skipWhite(text, j, end);
    // A title counts only after white space, which is what k > j checks. Without it the quote is
    // left for the test for ')' below, which then fails.
    if (k > j && k < end && (text[k] == u'"' || text[k] == u'\'' || text[k] == u'(')) {
        const QChar closer = text[k] == u'(' ? QChar(u')') : text[k];
        int m = k + 1;
        // A backslash takes the next character with it, so an escaped closer does not end the
        // title. The step of 2 may pass end, which the test after the loop also catches.
        while (m < end && text[m] != closer)
            m += text[m] == u'\\' ? 2 : 1;
        if (m >= end)
            return std::nullopt;
        k = skipWhite(text, m + 1, end);
    }
    // A destination whose parentheses never balance runs on to white space or the end and is
    // usually refused here, as is anything between the title and the ')'.
    if (k >= end || text[k] != u')')
        return std::nullopt;
    link.end = k + 1;
    return link;
}

// Finds the ']' that belongs to the '[' just before from. Escaped characters and code spans are
// skipped, so brackets in them do not count: in "[`]`](u)" the label ends at index 4, not at 2.
int MarkdownInline::labelEnd(QStringView text, int from, int end) {
    int depth = 0;
    int j = from;
    while (j < end) {
        const QChar c = text[j];
        if (c == u'\\') {
            j += 2;
        } else if (c == Backtick) {
            int count = 0;
            while (j + count < end && text[j + count] == Backtick)
                ++count;
            const int close = matchBackticks(text, j + count, end, count);
            // A run of backticks without a partner is passed over as text, and brackets after it
            // count again.
            j = close >= 0 ? close + count : j + count;
        } else if (c == u'[') {
            // Brackets nested deeper are no label: every '[' of a long run would scan
            // the rest of the line (quadratic time), and labels inside labels recurse.
            if (++depth > kMaxLabelNesting)
                return -1;
            ++j;
        } else if (c == u']') {
            if (depth == 0)
                return j;
            --depth;
            ++j;
        } else {
            ++j;
        }
    }
    return -1;
}

int MarkdownInline::skipWhite(QStringView text, int i, int end) {
    while (i < end && text[i].isSpace())
        ++i;
    return i;
}

int MarkdownInline::tag(QStringView text, int i, int first, int end, QList<MarkdownSpan>& spans) {
    // A tag starts only at the beginning of the range or after white space, so the '#' in "a#b" or
    // within an address is not one.
    if (i > first && !text[i - 1].isSpace())
        return i;
    int j = i + 1;
    bool notOnlyDigits = false;
    while (j < end) {
        const QChar c = text[j];
        if (isAsciiDigit(c)) {
            ++j;
        } else if (c.isLetter() || c.isDigit() || c == u'-' || c == u'/' || c == u'_') {
            notOnlyDigits = true;
            ++j;
        } else {
            break;
        }
    }
    // Digits alone make no tag: "#12" stays text, while "#12a" is one.
    if (!notOnlyDigits)
        return i;
    add(spans, i, j - i, MarkdownSpanKind::Tag);
    return j;
}

int MarkdownInline::entity(QStringView text, int i, int end, QList<MarkdownSpan>& spans) {
    // The semicolon may lie at most 33 characters on, which limits the body to 32 and the work for
    // each '&' to a fixed amount. The bound end - 1 keeps j inside the range.
    const int last = std::min(i + 33, end - 1);
    int semicolon = -1;
    for (int j = i + 1; j <= last; ++j) {
        if (text[j] == u';') {
            semicolon = j;
            break;
        }
    }
    if (semicolon < 0)
        return i;
    const QStringView body = text.sliced(i + 1, semicolon - i - 1);
    // The tests below read body[1] and take a slice from index 2, so two characters are the least
    // they can work with.
    if (body.size() < 2)
        return i;
    bool wellFormed = true;
    if (body[0] == u'#') {
        const bool hex = body[1] == u'x' || body[1] == u'X';
        const QStringView digits = body.sliced(hex ? 2 : 1);
        // The empty case must be tested apart, because all_of is true for no characters: "&#x;"
        // would otherwise pass.
        wellFormed = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [hex](QChar c) {
            return hex ? isHexDigit(c) : isAsciiDigit(c);
        });
    } else {
        wellFormed = isAsciiLetter(body[0]) && std::all_of(body.begin() + 1, body.end(), [](QChar c) {
                         return isAsciiLetter(c) || isAsciiDigit(c);
                     });
    }
    if (!wellFormed)
        return i;
    const QStringView reference = text.sliced(i, semicolon + 1 - i);
    QString decoded = HtmlEntities::decodeReference(reference);
    // An empty or unchanged result is treated as no entity, and the '&' stays text.
    if (decoded.isEmpty() || decoded == reference)
        return i;
    add(spans, i, semicolon + 1 - i, MarkdownSpanKind::Entity, std::move(decoded));
    return semicolon + 1;
}

int MarkdownInline::bareUrl(QStringView text, int i, int first, int end, QList<MarkdownSpan>& spans) {
    if (i > first) {
        const QChar before = text[i - 1];
        // An address starts only after white space, a quote, '(' or an emphasis character, so
        // "http" within a longer word does not begin a link.
        if (!before.isSpace() && before != u'"' && before != u'\'' && before != u'(' && before != u'*' &&
            before != u'_' && before != u'~')
            return i;
    }
    int prefix = 0;
    bool www = false;
    if (startsWithAscii(text, i, end, u"https://")) {
        prefix = 8;
    } else if (startsWithAscii(text, i, end, u"http://")) {
        prefix = 7;
    } else if (startsWithAscii(text, i, end, u"www.")) {
        prefix = 4;
        www = true;
    } else {
        return i;
    }
    int candidateEnd = i;
    int opening = 0;
    int closing = 0;
    // Parentheses are counted over the whole candidate, because the trimming below needs both
    // totals to tell which closing ones are surplus.
    while (candidateEnd < end && !text[candidateEnd].isSpace() && text[candidateEnd] != u'<') {
        if (text[candidateEnd] == u'(')
            ++opening;
        else if (text[candidateEnd] == u')')
            ++closing;
        ++candidateEnd;
    }
    while (candidateEnd > i) {
        const QChar last = text[candidateEnd - 1];
        if (last == u'"' || last == u'\'' || last == u'!' || last == u'*' || last == u',' || last == u'.' ||
            last == u':' || last == u';' || last == u'?' || last == u'_' || last == u'~') {
            --candidateEnd;
        } else if (last == u')' && closing > opening) {
            --closing;
            --candidateEnd;
        } else {
            break;
        }
    }
    if (candidateEnd - i <= prefix)
        return i;
    QString target = text.sliced(i, candidateEnd - i).toString();
    // The span still covers the text as written; only its target gets the scheme.
    if (www)
        target.prepend(QStringLiteral("https://"));
    add(spans, i, candidateEnd - i, MarkdownSpanKind::Link, std::move(target));
    return candidateEnd;
}

int MarkdownInline::addDelimiter(QStringView text, int i, int end, Delimiters& delimiters) {
    const QChar character = text[i];
    int j = i;
    while (j < end && text[j] == character)
        ++j;
    const int run = j - i;
    // '~' and '=' mean something only as a pair. Any other run is skipped whole, so "~~~" is not
    // retried from its second character.
    if ((character == u'~' || character == u'=') && run != 2)
        return j;
    // The neighbours come from the whole line: a run at the start of a cell or a label
    // sees the pipe or bracket before it.
    const QChar before = i > 0 ? text[i - 1] : QChar(u' ');
    const QChar after = j < text.size() ? text[j] : QChar(u' ');
    const bool beforeSpace = before.isSpace();
    const bool afterSpace = after.isSpace();
    const bool beforePunctuation = isPunctuation(before);
    const bool afterPunctuation = isPunctuation(after);
    // A run can open when text follows it directly and can close when text precedes it directly.
    // Next to punctuation it needs white space or punctuation on its other side as well. The '*'
    // in "a * b" has spaces on both sides and can do neither.
    const bool leftFlanking = !afterSpace && (!afterPunctuation || beforeSpace || beforePunctuation);
    const bool rightFlanking = !beforeSpace && (!beforePunctuation || afterSpace || afterPunctuation);
    bool canOpen = leftFlanking;
    bool canClose = rightFlanking;
    // Between letters '_' has text on both sides, and this then denies it both roles, so
    // "snake_case_name" gets no emphasis. A '*' in the same place keeps both.
    if (character == u'_') {
        canOpen = leftFlanking && (!rightFlanking || beforePunctuation);
        canClose = rightFlanking && (!leftFlanking || afterPunctuation);
    }
    // Runs that can do neither are not stored, which also keeps down the number that
    // processEmphasis() has to search.
    if (canOpen || canClose)
        delimiters.push_back(Delimiter{run, i, j, character, canOpen, canClose});
    return j;
}

// Takes the runs from left to right as closers and pairs each with the nearest matching opener
// before it. Both shrink from their inner ends as characters are used up.
void MarkdownInline::processEmphasis(Delimiters& delimiters, QList<MarkdownSpan>& spans) {
    const int count = int(delimiters.size());
    for (int c = 0; c < count; ++c) {
        // One closer may be used several times. For "***a***" the first round takes two characters
        // from each side and makes "a" bold; the second takes the remaining ones and makes 1 to 5
        // italic, around the bold part and its markup.
        while (delimiters[c].canClose && delimiters[c].end > delimiters[c].start) {
            int o = c - 1;
            while (o >= 0 && !matches(delimiters[o], delimiters[c]))
                --o;
            // The rest of this run stays in the list with canOpen unchanged, so it may still open
            // emphasis for a later closer.
            if (o < 0)
                break;
            Delimiter& opener = delimiters[o];
            Delimiter& closer = delimiters[c];
            const QChar character = closer.character;
            const bool paired = character == u'~' || character == u'=';
            // Two characters are used only if both sides have two left. In "**a*" the closer has
            // one, so the pair is italic and the first '*' remains text.
            const int n = paired || (opener.end - opener.start > 1 && closer.end - closer.start > 1) ? 2 : 1;
            add(spans, opener.end - n, n, MarkdownSpanKind::Markup);
            add(spans, closer.start, n, MarkdownSpanKind::Markup);
            if (opener.end < closer.start) {
                const MarkdownSpanKind kind = character == u'='   ? MarkdownSpanKind::Highlight
                                              : character == u'~' ? MarkdownSpanKind::Strikethrough
                                              : n == 2            ? MarkdownSpanKind::Bold
                                                                  : MarkdownSpanKind::Italic;
                add(spans, opener.end, closer.start - opener.end, kind);
            }
            opener.end -= n;
            closer.start += n;
            // Runs inside a finished pair are shut off, so that emphasis nests and never crosses.
            // In "*a _b* c_" the first '_' lies between the two '*' and can no longer open, which
            // leaves the last '_' without a partner.
            for (int k = o + 1; k < c; ++k) {
                delimiters[k].canOpen = false;
                delimiters[k].canClose = false;
            }
        }
    }
}

bool MarkdownInline::matches(const Delimiter& opener, const Delimiter& closer) {
    if (opener.character != closer.character || !opener.canOpen || opener.end <= opener.start)
        return false;
    if (closer.character == u'~' || closer.character == u'=')
        return opener.end - opener.start == 2 && closer.end - closer.start == 2;
    // If either run could both open and close, lengths that add up to a multiple of 3 do not pair
    // unless both are multiples themselves. In "*a**b*" this keeps the first '*' from pairing with
    // the "**" (1 + 2), so it pairs with the last '*'. The lengths are the original ones, not what
    // is left.
    if (opener.canClose || closer.canOpen) {
        const int sum = opener.runLength + closer.runLength;
        if (sum % 3 == 0 && !(opener.runLength % 3 == 0 && closer.runLength % 3 == 0))
            return false;
    }
    return true;
}

} // namespace qb
