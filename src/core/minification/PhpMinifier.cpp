/*
 * Shrinks PHP source in one forward pass over its bytes. Text outside PHP tags is copied, apart
 * from a line break right after a closing tag, and inside the tags each run of whitespace and
 * comments becomes at most one space or line break. The outer loop finds an open tag and hands
 * over to the code loop, which notes skipped bytes as a gap and settles the gap when the next
 * token arrives. Literals are measured by scanners that return their end and are then copied
 * unchanged. Input that cannot be delimited raises Refused, which minify reports with a line
 * number.
 */
#include "core/minification/PhpMinifier.h"

#include <cstring>
#include <vector>

namespace qb {

namespace {

// Bytes from 128 up count as letters, so a UTF-8 name stays in one piece. The parameter is
// unsigned because a signed char would make those bytes negative and fail the test.
bool isLabelByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128;
}

bool isWordByte(unsigned char c) {
    return isLabelByte(c) || (c >= '0' && c <= '9');
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Bytes that could merge with a neighbour into a longer operator or a comment start. Brackets,
// commas and semicolons are absent, so a gap beside them can vanish.
bool isOperatorByte(unsigned char c) {
    switch (c) {
    case '!':
    case '%':
    case '&':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '^':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isLineBreak(unsigned char c) {
    return c == '\n' || c == '\r';
}

unsigned char asciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Folds the input bytes but not lowerWord, which must therefore be passed in lower case.
bool equalsIgnoringAsciiCase(const char* bytes, qsizetype length, const char* lowerWord) {
    const auto wordLength = static_cast<qsizetype>(std::strlen(lowerWord));
    if (length != wordLength)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        if (asciiLower(static_cast<unsigned char>(bytes[i])) != static_cast<unsigned char>(lowerWord[i]))
            return false;
    }
    return true;
}

bool isCastTypeName(const char* bytes, qsizetype length) {
    // The bounds are the shortest and longest names below, "int" and "integer", and spare most
    // other names the comparisons.
    if (length < 3 || length > 7)
        return false;
    static const char* const names[] = {"int",    "integer", "bool",  "boolean", "float", "double", "real",
                                        "string", "binary",  "array", "object",  "unset", "void"};
    for (const char* name : names) {
        if (equalsIgnoringAsciiCase(bytes, length, name))
            return true;
    }
    return false;
}

// Tells whether two operator bytes may touch once the gap between them is gone. The answer depends
// on the order: "= -" may become "=-", but "- -" would turn into a decrement and "& &" into a
// logical and. A pair not covered here keeps its space, which costs a byte but cannot change the
// meaning.
bool isSafeOperatorPair(unsigned char prev, unsigned char t) {
    if (t == '!' || t == '@' || t == '~')
        return true;
    if (t == '&')
        return prev != '&';
    if (t == '+')
        return prev != '+';
    // The '?' is excluded because "?-" is also how the operator "?->" begins.
    if (t == '-')
        return prev != '-' && prev != '?';
    if (t == '<')
        return prev != '<';
    return false;
}

// Ends the pass with a reason; caught once in minify, so no partial output escapes.
struct Refused {
    const char* message;
    qsizetype position;
};

// Strings with embedded code can hold strings with embedded code in turn; the skip
// functions recurse for each level, so a hostile file could otherwise exhaust the stack.
constexpr int maxEmbeddingDepth = 256;

enum class TokenKind { Plain, Name, String, ClosingTag };

} // namespace

// State of one pass over one input. It points into the caller's bytes without copying them, so the
// input must outlive it, and pos moves forward as bytes are consumed.
struct PhpMinifier::Writer {
    const char* in;
    qsizetype length;
    qsizetype pos = 0;

    // outData caches out.data() and must be fetched again after each resize; outLength counts the
    // bytes written, while out.size() is the room available.
    QByteArray out;
    char* outData = nullptr;
    qsizetype outLength = 0;

    // A gap is the whitespace and comments skipped since the last token. The two flags after this
    // one have meaning only while it is set, since addGap resets them when a gap opens.
    bool gap = false;
    bool gapNewline = false;
    bool gapSpacesOnly = false;
    // Set after a heredoc or an attribute group: a line break in the gap that follows must survive
    // as one newline. PHP without attribute syntax reads "#[" as a line comment, so joining the
    // next line would hide its code, and older PHP wants the heredoc label to end its line.
    bool keepLineBreak = false;
    // True when the last token was the one-letter name b, which directly before a quote would be
    // read as a string prefix.
    bool afterB = false;
    // True when a cast type name was written directly after '(', so a ')' next would complete a
    // cast.
    bool castPending = false;
    // Counts open '[' and "#[" only. Brackets inside literals do not reach it, because literals
    // are skipped whole.
    int bracketDepth = 0;
    // Holds the depth at which each open attribute group began. It is created on the first
    // attribute, so other files do without the allocation.
    std::unique_ptr<std::vector<int>> attributeStack;

    explicit Writer(const QByteArray& input) : in(input.constData()), length(input.size()) {
        // Each space or newline the pass writes stands for at least one skipped byte, so the
        // input's length is a fitting start.
        out.resize(std::max<qsizetype>(length, 16));
        outData = out.data();
    }

    unsigned char at(qsizetype i) const { return static_cast<unsigned char>(in[i]); }
    bool startsWith(qsizetype i, const char* text) const {
        const auto n = static_cast<qsizetype>(std::strlen(text));
        return i + n <= length && std::memcmp(in + i, text, static_cast<size_t>(n)) == 0;
    }

    void ensure(qsizetype extra) {
        const qsizetype needed = outLength + extra;
        if (needed <= out.size())
            return;
        // Doubling keeps the number of copies low, and needed wins when one write is larger than
        // that.
        out.resize(std::max(out.size() * 2, needed));
        outData = out.data();
    }
    void write(const char* bytes, qsizetype count) {
        if (count <= 0)
            return;
        ensure(count);
        std::memcpy(outData + outLength, bytes, static_cast<size_t>(count));
        outLength += count;
    }
    void writeByte(char c) {
        ensure(1);
        outData[outLength++] = c;
    }
    unsigned char lastWritten() const {
        // The space returned for empty output is neither a word nor an operator byte, so
        // needsSpace asks for nothing after it.
        return outLength == 0 ? ' ' : static_cast<unsigned char>(outData[outLength - 1]);
    }

    QByteArray result() {
        out.truncate(outLength);
        return out;
    }

    // ---- outer pass

    void run() {
        // Each round copies the text before a tag, writes the tag and runs the code behind it.
        // State such as bracketDepth carries over, since a PHP construct may continue after a
        // stretch of plain text.
        while (true) {
            qsizetype tagLength = 0;
            const qsizetype tag = findOpenTag(pos, tagLength);
            if (tag < 0) {
                write(in + pos, length - pos);
                return;
            }
            write(in + pos, tag - pos);
            if (tagLength == 3) {
                write(in + tag, 3);
            } else {
                // The five tag bytes come from the input, so their case is kept. Whatever
                // whitespace followed, including a two-byte line break, becomes one space; a tag
                // at the very end of the input has none.
                write(in + tag, 5);
                if (tagLength > 5)
                    writeByte(' ');
            }
            pos = tag + tagLength;
            if (!code())
                return;
        }
    }

    // Returns the tag's index or -1, with tagLength covering the whitespace that belongs to the
    // tag: 3 for "<?=", 5 for "<?php" at the end of input, 6 with one whitespace byte and 7 with
    // "\r\n".
    qsizetype findOpenTag(qsizetype from, qsizetype& tagLength) const {
        qsizetype i = from;
        while (i + 1 < length) {
            // The search leaves out the last byte, so at(i + 1) can be read after a hit.
            const void* found = std::memchr(in + i, '<', static_cast<size_t>(length - i - 1));
            if (!found)
                return -1;
            i = static_cast<const char*>(found) - in;
            if (at(i + 1) != '?') {
                ++i;
                continue;
            }
            if (i + 2 < length && at(i + 2) == '=') {
                tagLength = 3;
                return i;
            }
            if (i + 5 <= length && equalsIgnoringAsciiCase(in + i + 2, 3, "php")) {
                if (i + 5 == length) {
                    tagLength = 5;
                    return i;
                }
                const unsigned char next = at(i + 5);
                if (next == ' ' || next == '\t' || next == '\n') {
                    tagLength = 6;
                    return i;
                }
                if (next == '\r') {
                    tagLength = (i + 6 < length && at(i + 6) == '\n') ? 7 : 6;
                    return i;
                }
                throw Refused{"open tag <?php without whitespace", i};
            }
            // An XML declaration is plain text here, so the search goes on behind its "<?".
            if (i + 5 <= length && equalsIgnoringAsciiCase(in + i + 2, 3, "xml")) {
                i += 2;
                continue;
            }
            // Whether a bare "<?" opens code depends on a PHP setting that the bytes do not
            // reveal, so the file is refused.
            throw Refused{"short open tag <?", i};
        }
        return -1;
    }

    // ---- PHP code; answers false when the whole pass has ended

    void addGap(bool lineBreak, bool comment) {
        if (!gap) {
            gap = true;
            gapNewline = false;
            gapSpacesOnly = true;
        }
        if (lineBreak)
            gapNewline = true;
        if (lineBreak || comment)
            gapSpacesOnly = false;
    }

    bool isLineCommentStart(qsizetype i) const {
        // "#[" opens an attribute and not a comment.
        if (at(i) == '#')
            return !(i + 1 < length && at(i + 1) == '[');
        return at(i) == '/' && i + 1 < length && at(i + 1) == '/';
    }

    // Returns true after a closing tag, when plain text follows, and false at the end of input or
    // after __halt_compiler. The order of the tests matters: comments come before single '/' and
    // '#' bytes, and "<<<" before a single '<'.
    bool code() {
        while (pos < length) {
            const unsigned char c = at(pos);
            switch (c) {
            case ' ':
            case '\t':
                addGap(false, false);
                ++pos;
                continue;
            case '\n':
            case '\r':
                addGap(true, false);
                ++pos;
                continue;
            default:
                break;
            }
            if (isLineCommentStart(pos)) {
                addGap(false, true);
                // Stops in front of the line break, which the next round adds to the same gap, and
                // in front of "?>", which ends PHP code even inside a line comment.
                while (pos < length && !isLineBreak(at(pos)) && !startsWith(pos, "?>"))
                    ++pos;
                continue;
            }
            if (c == '/' && pos + 1 < length && at(pos + 1) == '*') {
                const qsizetype end = blockCommentEnd(pos);
                if (end < 0)
                    throw Refused{"unterminated comment", pos};
                addGap(false, true);
                pos = end;
                continue;
            }
            if (c == '\'') {
                const qsizetype end = singleQuotedEnd(pos);
                if (end < 0)
                    throw Refused{"unterminated string", pos};
                emitToken(pos, end, TokenKind::String);
                continue;
            }
            if (c == '"' || c == '`') {
                const qsizetype end = doubleQuotedEnd(pos, 0);
                if (end < 0)
                    throw Refused{"unterminated string", pos};
                emitToken(pos, end, TokenKind::String);
                continue;
            }
            if (startsWith(pos, "<<<")) {
                qsizetype end = heredocEnd(pos, 0);
                if (end < 0)
                    throw Refused{"unterminated or invalid heredoc", pos};
                // The semicolon is taken into the token because as a token of its own it would
                // clear keepLineBreak before the line break is seen.
                if (end < length && at(end) == ';')
                    ++end;
                emitToken(pos, end, TokenKind::String);
                // Must follow emitToken, whose beforeToken call resets the flag.
                keepLineBreak = true;
                continue;
            }
            if (c == '#') {
                // A '#' here always starts an attribute: the comment form was taken above.
                emitToken(pos, pos + 2, TokenKind::Plain);
                if (!attributeStack)
                    attributeStack = std::make_unique<std::vector<int>>();
                // The depth is pushed before it is raised, so the matching ']' is the one met at
                // this value plus one.
                attributeStack->push_back(bracketDepth);
                ++bracketDepth;
                continue;
            }
            if (c == '[') {
                emitToken(pos, pos + 1, TokenKind::Plain);
                ++bracketDepth;
                continue;
            }
            if (c == ']') {
                const int depthBefore = bracketDepth;
                emitToken(pos, pos + 1, TokenKind::Plain);
                // For "#[A([1])]" at depth 0 the stack holds 0. The inner ']' is met at depth 2
                // and does not match; the outer one is met at depth 1 and closes the group.
                if (attributeStack && !attributeStack->empty() && attributeStack->back() + 1 == depthBefore) {
                    attributeStack->pop_back();
                    keepLineBreak = true;
                }
                --bracketDepth;
                continue;
            }
            if (c == '?' && pos + 1 < length && at(pos + 1) == '>') {
                closingTag();
                return true;
            }
            if (isLabelByte(c)) {
                if (!name())
                    return false;
                continue;
            }
            // Digits, '$' and operators go out one byte at a time, so "===" is three tokens. That
            // is harmless, because a space is considered only where the input had a gap.
            emitToken(pos, pos + 1, TokenKind::Plain);
        }
        // A trailing gap is dropped unless it holds the line break owed after a heredoc or
        // attribute.
        if (gap && keepLineBreak && gapNewline)
            writeByte('\n');
        return false;
    }

    // Decides whether dropping the gap between prev and t would fuse them into something else. "1
    // . 2" keeps both spaces, as "1." and ".2" would be numbers, while "$a = - -1" becomes "$a=-
    // -1".
    bool needsSpace(unsigned char prev, unsigned char t, TokenKind kind) const {
        if (kind == TokenKind::ClosingTag)
            return false;
        if (kind == TokenKind::String && afterB)
            return true;
        // Covers two words, and also a name before a backslash, as in "namespace \A", where
        // joining would give one qualified name.
        if ((isWordByte(prev) || prev == '\\' || prev == '$') && (isWordByte(t) || t == '\\'))
            return true;
        if (prev == '.' && isDigit(t))
            return true;
        if (isDigit(prev) && t == '.')
            return true;
        return isOperatorByte(prev) && isOperatorByte(t) && !isSafeOperatorPair(prev, t);
    }

    // Settles the pending gap and must run before the token's own bytes are written, since it
    // judges by the last byte of the output. It clears the flags even without a gap, so they reach
    // no further than the next token.
    void beforeToken(unsigned char t, TokenKind kind, bool castName) {
        if (gap) {
            const unsigned char prev = lastWritten();
            const bool castContext = (castName && prev == '(') || (t == ')' && castPending);
            if ((keepLineBreak && gapNewline) || (castContext && !gapSpacesOnly))
                writeByte('\n');
            else if (needsSpace(prev, t, kind))
                writeByte(' ');
        }
        gap = false;
        keepLineBreak = false;
        castPending = false;
    }

    void emitToken(qsizetype start, qsizetype end, TokenKind kind) {
        beforeToken(at(start), kind, false);
        write(in + start, end - start);
        afterB = false;
        pos = end;
    }

    bool name() {
        const qsizetype start = pos;
        qsizetype end = start + 1;
        while (end < length && isWordByte(at(end)))
            ++end;
        const qsizetype size = end - start;
        const bool castName = isCastTypeName(in + start, size);
        beforeToken(at(start), TokenKind::Name, castName);
        // Read after the gap is settled: if a newline was written behind '(', this is that newline
        // and castPending stays false, as one break already prevents the cast.
        const unsigned char before = lastWritten();
        castPending = before == '(' && castName;
        write(in + start, size);
        afterB = size == 1 && (at(start) == 'b' || at(start) == 'B');
        pos = end;
        // What follows __halt_compiler is data and not code, so the rest is copied untouched.
        // After '$' the same word is a variable name.
        if (before != '$' && equalsIgnoringAsciiCase(in + start, size, "__halt_compiler")) {
            write(in + pos, length - pos);
            pos = length;
            return false;
        }
        return true;
    }

    // PHP swallows one line break directly after "?>", so dropping it leaves the page's output
    // unchanged.
    void closingTag() {
        beforeToken('?', TokenKind::ClosingTag, false);
        write("?>", 2);
        pos += 2;
        if (pos < length) {
            qsizetype lineBreak = 0;
            if (at(pos) == '\n')
                lineBreak = 1;
            else if (at(pos) == '\r')
                lineBreak = (pos + 1 < length && at(pos + 1) == '\n') ? 2 : 1;
            if (lineBreak > 0) {
                const qsizetype after = pos + lineBreak;
                // With a second line break behind it the first must stay, or PHP would swallow the
                // second instead: "?>\nA" becomes "?>A", but "?>\n\nA" is kept.
                if (after >= length || !isLineBreak(at(after)))
                    pos = after;
            }
        }
        afterB = false;
    }

    // ---- literals; each answers the position after its end, or -1

    qsizetype blockCommentEnd(qsizetype start) const {
        for (qsizetype i = start + 2; i + 1 < length; ++i) {
            if (at(i) == '*' && at(i + 1) == '/')
                return i + 2;
        }
        return -1;
    }

    qsizetype singleQuotedEnd(qsizetype start) const {
        qsizetype i = start + 1;
        while (i < length) {
            const unsigned char c = at(i);
            // Skips the escaped byte, so \' does not end the string. After a final backslash i
            // passes the end, the loop stops and the answer is -1.
            if (c == '\\')
                i += 2;
            else if (c == '\'')
                return i + 1;
            else
                ++i;
        }
        return -1;
    }

    // Handles double quotes and backticks. Quotes inside "{$...}" or "${...}" belong to the
    // embedded code, so that part is skipped as code before the search for the closing quote
    // resumes.
    qsizetype doubleQuotedEnd(qsizetype start, int depth) const {
        if (depth > maxEmbeddingDepth)
            return -1;
        const unsigned char quote = at(start);
        qsizetype i = start + 1;
        while (i < length) {
            const unsigned char c = at(i);
            if (c == '\\') {
                i += 2;
            } else if (c == quote) {
                return i + 1;
            } else if (c == '{' && i + 1 < length && at(i + 1) == '$') {
                // Starts at the '$', behind a brace that embeddedCodeEnd already counts as open.
                i = embeddedCodeEnd(i + 1, depth + 1);
                if (i < 0)
                    return -1;
            } else if (c == '$' && i + 1 < length && at(i + 1) == '{') {
                i = embeddedCodeEnd(i + 2, depth + 1);
                if (i < 0)
                    return -1;
            } else {
                ++i;
            }
        }
        return -1;
    }

    // Expects start to lie behind the opening brace and returns the position after its partner.
    // Strings, comments and heredocs are skipped whole, so a brace inside them does not change the
    // count.
    qsizetype embeddedCodeEnd(qsizetype start, int depth) const {
        if (depth > maxEmbeddingDepth)
            return -1;
        int braces = 1;
        qsizetype i = start;
        while (i < length) {
            const unsigned char c = at(i);
            if (c == '{') {
                ++braces;
                ++i;
            } else if (c == '}') {
                if (braces == 1)
                    return i + 1;
                --braces;
                ++i;
            } else if (c == '\'') {
                i = singleQuotedEnd(i);
                if (i < 0)
                    return -1;
            } else if (c == '"' || c == '`') {
                i = doubleQuotedEnd(i, depth + 1);
                if (i < 0)
                    return -1;
            } else if (c == '/' && i + 1 < length && at(i + 1) == '*') {
                i = blockCommentEnd(i);
                if (i < 0)
                    return -1;
            } else if (startsWith(i, "<<<")) {
                i = heredocEnd(i, depth + 1);
                if (i < 0)
                    return -1;
            } else if (isLineCommentStart(i)) {
                while (i < length && !isLineBreak(at(i))) {
                    if (startsWith(i, "?>"))
                        return -1;
                    ++i;
                }
            } else if (c == '?' && i + 1 < length && at(i + 1) == '>') {
                // A closing tag inside embedded code gives -1, which the callers pass up until
                // code() refuses the file.
                return -1;
            } else {
                ++i;
            }
        }
        return -1;
    }

    // Returns the position after the closing label, leaving a following semicolon to code(). A
    // missing label, an unmatched quote or other text on the opening line gives -1.
    qsizetype heredocEnd(qsizetype start, int depth) const {
        if (depth > maxEmbeddingDepth)
            return -1;
        qsizetype i = start + 3;
        while (i < length && (at(i) == ' ' || at(i) == '\t'))
            ++i;
        unsigned char quote = 0;
        if (i < length && (at(i) == '"' || at(i) == '\'')) {
            quote = at(i);
            ++i;
        }
        const qsizetype labelStart = i;
        if (i >= length || !isLabelByte(at(i)))
            return -1;
        ++i;
        while (i < length && isWordByte(at(i)))
            ++i;
        const qsizetype labelLength = i - labelStart;
        if (quote != 0) {
            if (i >= length || at(i) != quote)
                return -1;
            ++i;
        }
        if (i >= length || !isLineBreak(at(i)))
            return -1;
        i = afterLineBreak(i);
        const bool nowdoc = quote == '\'';
        while (i < length) {
            while (i < length && (at(i) == ' ' || at(i) == '\t'))
                ++i;
            // The label may be indented and must not run on into a longer word: for EOT, a line
            // starting with "EOT;" closes and one starting with "EOTX" does not. The first body
            // line is tested too, so an empty body works.
            if (i + labelLength <= length &&
                std::memcmp(in + i, in + labelStart, static_cast<size_t>(labelLength)) == 0 &&
                (i + labelLength == length || !isWordByte(at(i + labelLength))))
                return i + labelLength;
            // Skip to the start of the next line.
            while (true) {
                if (i >= length)
                    return -1;
                const unsigned char c = at(i);
                if (isLineBreak(c)) {
                    i = afterLineBreak(i);
                    break;
                }
                // A nowdoc, whose label is in single quotes, has neither escapes nor embedded
                // code, so its lines are searched for line breaks alone.
                if (!nowdoc) {
                    // A backslash at the end of a line must not swallow the line break, or the
                    // next line would miss its test for the closing label.
                    if (c == '\\' && i + 1 < length && !isLineBreak(at(i + 1))) {
                        i += 2;
                        continue;
                    }
                    if (c == '{' && i + 1 < length && at(i + 1) == '$') {
                        i = embeddedCodeEnd(i + 1, depth + 1);
                        if (i < 0)
                            return -1;
                        continue;
                    }
                    if (c == '$' && i + 1 < length && at(i + 1) == '{') {
                        i = embeddedCodeEnd(i + 2, depth + 1);
                        if (i < 0)
                            return -1;
                        continue;
                    }
                }
                ++i;
            }
        }
        return -1;
    }

    // Counts "\r\n" as one break; i must be at a line break.
    qsizetype afterLineBreak(qsizetype i) const {
        if (at(i) == '\r' && i + 1 < length && at(i + 1) == '\n')
            return i + 2;
        return i + 1;
    }
};

QString PhpMinifier::name() const {
    return QStringLiteral("PHP");
}

QStringList PhpMinifier::extensions() const {
    return {QStringLiteral(".php"),  QStringLiteral(".phtml"), QStringLiteral(".php3"),
            QStringLiteral(".php4"), QStringLiteral(".php5"),  QStringLiteral(".php7"),
            QStringLiteral(".php8")};
}

MinifyResult PhpMinifier::minify(const QByteArray& content) const {
    Writer writer(content);
    try {
        writer.run();
    } catch (const Refused& refused) {
        // Counts the '\n' bytes before the failing position, so a position on the first line gives
        // 1.
        const qsizetype line =
            1 + std::count(content.constData(), content.constData() + refused.position, '\n');
        return MinifyResult::refused(
            QStringLiteral("%1 at line %2").arg(QLatin1String(refused.message)).arg(line));
    }
    QByteArray output = writer.result();
    // A null array is replaced, so minified content is at least an empty array that is not null.
    if (output.isNull())
        output = QByteArray("");
    return MinifyResult::minified(output);
}

} // namespace qb
