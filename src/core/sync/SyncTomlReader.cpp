/*
 * Turns TOML text into a tree of tables in one forward pass, or gives nullptr once something falls
 * outside the shape it knows. read() runs a Reader; document() goes line by line, header() picks
 * the table that the following key lines fill, and value() descends into arrays and inline tables.
 * The methods share one position and move it past what they consume, so each must be called with
 * it at the start of its own piece. Declining is an exception caught in read(), which drops the
 * half-built tree.
 */
#include "core/sync/SyncTomlReader.h"

#include <QSet>

#include <charconv>
#include <cmath>
#include <limits>

namespace qb {

namespace {

// Bounds the recursion of value(). The outermost value has depth 0, so 65 nested brackets still
// read if the innermost is empty, while a number inside that one would be at depth 65 and is
// declined.
constexpr int maxDepth = 64;

// Carries no reason, because the caller reads the text again by other means whatever the cause.
// Thrown from any depth and caught in read().
class Declined {};

// Good for one pass over one text. It keeps a view, not a copy, so the characters must outlive it;
// keys and strings are copied out into the tree.
class Reader {
public:
    explicit Reader(QStringView text) : text_(text), size_(text.size()) {}

    TomlTablePtr document() {
        const TomlTablePtr root = TomlTable::create();
        // A plain pointer is enough: root owns the tree, and every table that header() returns
        // already hangs in it.
        TomlTable* current = root.get();
        while (pos_ < size_) {
            skipBlanks();
            // At the end of the text endOfLine() does nothing and the loop condition ends the
            // pass. Lines end in a bare line feed; a carriage return is no key character and
            // declines the text.
            if (atEnd() || peek() == u'\n') {
                endOfLine();
                continue;
            }
            if (peek() == u'#') {
                skipComment();
                endOfLine();
                continue;
            }
            if (peek() == u'[') {
                current = header(*root);
                continue;
            }
            // Reads one key part only, so a dotted key such as a.b = 1 stops at the point and is
            // declined by expect().
            const QString key = keyText();
            skipBlanks();
            expect(u'=');
            skipBlanks();
            TomlValue value = this->value(0);
            // A repeated key is declined rather than overwritten, which leaves the decision about
            // the error to the caller's second reading.
            if (current->contains(key))
                throw Declined();
            current->set(key, std::move(value));
            skipBlanks();
            if (peek() == u'#')
                skipComment();
            endOfLine();
        }
        return root;
    }

private:
    bool atEnd() const { return pos_ >= size_; }
    // Gives a null character at the end, which matches none of the characters tested for. Loops
    // still ask atEnd(), because the text itself may contain a null character.
    char16_t peek() const { return atEnd() ? u'\0' : text_[pos_].unicode(); }
    void expect(char16_t c) {
        if (peek() != c)
            throw Declined();
        ++pos_;
    }
    void skipBlanks() {
        while (!atEnd() && (peek() == u' ' || peek() == u'\t'))
            ++pos_;
    }
    void skipComment() {
        while (!atEnd() && peek() != u'\n') {
            const char16_t c = peek();
            // Control characters are not allowed in comments.
            if ((c < 0x20 && c != u'\t') || c == 0x7f)
                throw Declined();
            ++pos_;
        }
    }
    // Accepts a line feed or the end of the text and declines leftovers. This is what catches a
    // value that was read only in part, such as the x1f left over from 0x1f.
    void endOfLine() {
        if (atEnd())
            return;
        if (peek() != u'\n')
            throw Declined();
        ++pos_;
    }

    static bool isBare(char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'-';
    }

    // A quoted key may be empty, a bare one may not. Blanks are not skipped here, so [ a ] with
    // inner spaces is declined.
    QString keyText() {
        if (peek() == u'"')
            return basicString();
        const qsizetype start = pos_;
        while (!atEnd() && isBare(peek()))
            ++pos_;
        if (pos_ == start)
            throw Declined();
        return text_.mid(start, pos_ - start).toString();
    }

    // "[a.b]" or "[[a.b]]". Only tables this reader can tell apart safely: a table path
    // runs through tables made by headers or implicitly, and the last of an "[[...]]"
    // path through the last table of an array made by such headers.
    TomlTable* header(TomlTable& root) {
        ++pos_;
        const bool arrayHeader = peek() == u'[';
        if (arrayHeader)
            ++pos_;
        QStringList parts;
        for (;;) {
            parts.append(keyText());
            if (peek() != u'.')
                break;
            ++pos_;
        }
        expect(u']');
        if (arrayHeader)
            expect(u']');
        skipBlanks();
        if (peek() == u'#')
            skipComment();
        endOfLine();

        // For [a.b.c] the loop walks through a and b, creating those that are absent, and the code
        // below places c.
        TomlTable* table = &root;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i)
            table = descend(*table, parts[i]);
        const QString& last = parts.back();
        const TomlValue existing = table->value(last);
        if (arrayHeader) {
            TomlTablePtr element = TomlTable::create();
            if (existing.isMissing()) {
                TomlArrayPtr array = TomlArray::create();
                array->append(TomlValue(element));
                // Only arrays registered here accept further elements. After x = [1] a header
                // [[x]] finds an array that is not in the set and is declined.
                headerArrays_.insert(array.get());
                table->set(last, TomlValue(array));
            } else if (existing.isArray() && headerArrays_.contains(existing.array().get())) {
                existing.array()->append(TomlValue(element));
            } else {
                throw Declined();
            }
            return element.get();
        }
        // A table named twice, or one made implicitly first, is left to the library.
        if (!existing.isMissing())
            throw Declined();
        TomlTablePtr created = TomlTable::create();
        table->set(last, TomlValue(created));
        return created.get();
    }

    // Takes one step along a header path. After two [[a]] headers, [a.b] puts b into the second
    // element of a. Tables written inline are closed to headers, and so are arrays written as
    // values.
    TomlTable* descend(TomlTable& table, const QString& key) {
        const TomlValue existing = table.value(key);
        if (existing.isMissing()) {
            TomlTablePtr created = TomlTable::create();
            table.set(key, TomlValue(created));
            return created.get();
        }
        if (existing.isTable() && !inlineTables_.contains(existing.table().get()))
            return existing.table().get();
        // The last element can be taken as a table because only header() appends to registered
        // arrays, and it appends nothing but tables.
        if (existing.isArray() && headerArrays_.contains(existing.array().get()) &&
            !existing.array()->isEmpty())
            return existing.array()->values().back().table().get();
        throw Declined();
    }

    // Chooses the kind by the first character and falls through to number(), which declines what
    // it cannot read. The character after true or false must not be a bare-key one, so trueish is
    // not cut into true and a rest.
    TomlValue value(int depth) {
        if (depth > maxDepth)
            throw Declined();
        const char16_t c = peek();
        if (c == u'"')
            return TomlValue(basicString());
        if (c == u'[')
            return array(depth);
        if (c == u'{')
            return inlineTable(depth);
        if (c == u't' && text_.mid(pos_).startsWith(u"true") && !isBare(charAt(pos_ + 4))) {
            pos_ += 4;
            return TomlValue(true);
        }
        if (c == u'f' && text_.mid(pos_).startsWith(u"false") && !isBare(charAt(pos_ + 5))) {
            pos_ += 5;
            return TomlValue(false);
        }
        return number();
    }

    char16_t charAt(qsizetype at) const { return at < size_ ? text_[at].unicode() : u'\0'; }

    // After a comma the loop looks for the bracket again, so [1, 2, ] is accepted. skipBlanks()
    // does not cross line feeds, so an array spread over several lines is declined.
    TomlValue array(int depth) {
        ++pos_;
        TomlArrayPtr array = TomlArray::create();
        for (;;) {
            skipBlanks();
            if (peek() == u']') {
                ++pos_;
                return TomlValue(array);
            }
            array->append(value(depth + 1));
            skipBlanks();
            if (peek() == u',') {
                ++pos_;
                continue;
            }
            expect(u']');
            return TomlValue(array);
        }
    }

    // Unlike in an array, a comma must be followed by another key: {a = 1, } fails in keyText().
    // The table is registered before its content is read, so that descend() refuses to extend it
    // later.
    TomlValue inlineTable(int depth) {
        ++pos_;
        TomlTablePtr table = TomlTable::create();
        inlineTables_.insert(table.get());
        skipBlanks();
        if (peek() == u'}') {
            ++pos_;
            return TomlValue(table);
        }
        for (;;) {
            skipBlanks();
            const QString key = keyText();
            skipBlanks();
            expect(u'=');
            skipBlanks();
            TomlValue element = value(depth + 1);
            if (table->contains(key))
                throw Declined();
            table->set(key, std::move(element));
            skipBlanks();
            if (peek() == u',') {
                ++pos_;
                continue;
            }
            expect(u'}');
            return TomlValue(table);
        }
    }

    // Starts on the opening quote and ends after the closing one. A triple quote reads as an empty
    // string, and the third quote is then declined by whoever expects a line end, comma, bracket
    // or equals sign.
    QString basicString() {
        ++pos_;
        // Most strings hold no escape: one copy of the run.
        const qsizetype start = pos_;
        while (!atEnd()) {
            const char16_t c = peek();
            if (c == u'"') {
                QString out = text_.mid(start, pos_ - start).toString();
                ++pos_;
                return out;
            }
            if (c == u'\\')
                break;
            if ((c < 0x20 && c != u'\t') || c == 0x7f || c == u'\n')
                throw Declined();
            ++pos_;
        }
        // Reached at the first backslash, or at the end of the text when the quote was never
        // closed; then the loop below does not run and the string is declined. Otherwise it goes
        // on unit by unit from the part already taken.
        QString out = text_.mid(start, pos_ - start).toString();
        while (!atEnd()) {
            const char16_t c = peek();
            if (c == u'"') {
                ++pos_;
                return out;
            }
            if ((c < 0x20 && c != u'\t') || c == 0x7f)
                throw Declined();
            if (c != u'\\') {
                out += QChar(c);
                ++pos_;
                continue;
            }
            ++pos_;
            switch (peek()) {
            case u'b':
                out += QChar(u'\b');
                break;
            case u't':
                out += QChar(u'\t');
                break;
            case u'n':
                out += QChar(u'\n');
                break;
            case u'f':
                out += QChar(u'\f');
                break;
            case u'r':
                out += QChar(u'\r');
                break;
            case u'"':
                out += QChar(u'"');
                break;
            case u'\\':
                out += QChar(u'\\');
                break;
            case u'u':
                out += codePoint(4);
                // codePoint() has already moved past its digits, so this skips the shared step
                // after the switch, which would swallow the next character.
                continue;
            case u'U':
                out += codePoint(8);
                continue;
            default:
                throw Declined();
            }
            ++pos_;
        }
        throw Declined();
    }

    QString codePoint(int digits) {
        ++pos_;
        char32_t code = 0;
        for (int i = 0; i < digits; ++i) {
            const char16_t c = peek();
            int digit = -1;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            if (digit < 0)
                throw Declined();
            code = code * 16 + char32_t(digit);
            ++pos_;
        }
        if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            throw Declined();
        return QString::fromUcs4(&code, 1);
    }

    // Decimal integers without underscores or leading zeros, and floats as the writer
    // prints them; anything else (hexadecimal, dates, times) is the library's.
    TomlValue number() {
        // Takes the longest run of characters that a number, inf or nan may contain. A date such
        // as 1979-05-27 fits in the run and fails the digit check below; 1_000 stops after the 1,
        // and the caller declines the underscore.
        const qsizetype start = pos_;
        while (!atEnd()) {
            const char16_t c = peek();
            if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E' ||
                  c == u'i' || c == u'n' || c == u'f' || c == u'a'))
                break;
            ++pos_;
        }
        const qsizetype length = pos_ - start;
        // The limit keeps the run inside the buffer. Every accepted character is ASCII, so
        // narrowing to char loses nothing.
        if (length == 0 || length > 40)
            throw Declined();
        char buffer[48];
        for (qsizetype i = 0; i < length; ++i)
            buffer[i] = char(text_[start + i].unicode());
        std::string_view text(buffer, size_t(length));
        const bool negative = text.front() == '-';
        std::string_view body = text.front() == '-' || text.front() == '+' ? text.substr(1) : text;
        if (body == "inf")
            return TomlValue(negative ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity());
        if (body == "nan")
            return TomlValue(std::numeric_limits<double>::quiet_NaN());
        // Lets 0 and 0.5 pass and declines 007, a second sign and a leading point.
        if (body.empty() || body.front() < '0' || body.front() > '9' ||
            (body.size() > 1 && body.front() == '0' && body[1] >= '0' && body[1] <= '9'))
            throw Declined();
        const size_t point = body.find('.');
        const size_t exponent = body.find_first_of("eE");
        if (point == std::string_view::npos && exponent == std::string_view::npos) {
            for (const char c : body) {
                if (c < '0' || c > '9')
                    throw Declined();
            }
            qint64 number = 0;
            // Parses with the minus sign included, so that the lowest 64-bit value fits.
            // from_chars does not take a plus sign, hence the skip. 9223372036854775808 is out of
            // range and declined.
            const auto result = std::from_chars(text.data() + (text.front() == '+' ? 1 : 0),
                                                text.data() + text.size(), number);
            if (result.ec != std::errc() || result.ptr != text.data() + text.size())
                throw Declined();
            return TomlValue(number);
        }
        // A point needs digits on both sides; an exponent needs digits after its sign.
        const size_t mantissaEnd = exponent == std::string_view::npos ? body.size() : exponent;
        // Declines 1. and 1.e5, where the point ends the mantissa, and 1.2.3, whose second point
        // is not the one found first.
        for (size_t i = 0; i < mantissaEnd; ++i) {
            const char c = body[i];
            if (c == '.') {
                if (i != point || i == 0 || i + 1 >= mantissaEnd)
                    throw Declined();
            } else if (c < '0' || c > '9') {
                throw Declined();
            }
        }
        if (exponent != std::string_view::npos) {
            size_t i = exponent + 1;
            if (i < body.size() && (body[i] == '+' || body[i] == '-'))
                ++i;
            if (i >= body.size())
                throw Declined();
            for (; i < body.size(); ++i) {
                if (body[i] < '0' || body[i] > '9')
                    throw Declined();
            }
        }
        // The sign is applied afterwards, which keeps the minus of -0.0. A number too large for a
        // double, such as 1e999, is reported by from_chars and declined.
        double number = 0;
        const auto result = std::from_chars(body.data(), body.data() + body.size(), number);
        if (result.ec != std::errc() || result.ptr != body.data() + body.size())
            throw Declined();
        return TomlValue(negative ? -number : number);
    }

    QStringView text_;
    qsizetype size_;
    qsizetype pos_ = 0;
    // Tables written in braces. The addresses stay distinct during a pass, since a value that does
    // not reach the tree ends the pass.
    QSet<const TomlTable*> inlineTables_;
    QSet<const TomlArray*> headerArrays_;
};

} // namespace

// Empty text gives an empty table, not nullptr, so the caller can tell nothing to read from
// declined. Exceptions other than Declined pass through.
TomlTablePtr SyncTomlReader::read(QStringView text) {
    try {
        return Reader(text).document();
    } catch (const Declined&) {
        return nullptr;
    }
}

} // namespace qb
