#include "core/syntax/SyntaxJson.h"

#include "core/RuntimeExceptions.h"

namespace qb {

// Nested in SyntaxJson so that it can fill the private fields of the nodes it builds.
class SyntaxJson::Reader {
public:
    explicit Reader(const QString& text) : text_(text) {}

    // Only blanks and comments may surround the single top-level value.
    SyntaxJson document() {
        skipBlank();
        SyntaxJson value = readValue(0);
        skipBlank();
        if (pos_ < text_.size())
            fail(QStringLiteral("Unexpected text after the JSON value"));
        return value;
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        qsizetype line = 1;
        qsizetype column = 1;
        for (qsizetype i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == QLatin1Char('\n')) {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw JsonSyntaxException(
            QStringLiteral("%1 at line %2, column %3.").arg(what).arg(line).arg(column));
    }

    // Gives a null character at the end of the text. It equals none of the characters the callers
    // compare with, so they need no end test of their own.
    QChar peek() const { return pos_ < text_.size() ? text_[pos_] : QChar(); }

    void skipBlank() {
        while (pos_ < text_.size()) {
            const QChar c = text_[pos_];
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
                c == QLatin1Char('\r')) {
                ++pos_;
            } else if (c == QLatin1Char('/') && pos_ + 1 < text_.size() &&
                       text_[pos_ + 1] == QLatin1Char('/')) {
                // Stops on the newline, which the next round skips as a blank. A comment on the
                // last line may end with the text.
                while (pos_ < text_.size() && text_[pos_] != QLatin1Char('\n'))
                    ++pos_;
            } else if (c == QLatin1Char('/') && pos_ + 1 < text_.size() &&
                       text_[pos_ + 1] == QLatin1Char('*')) {
                const qsizetype end = text_.indexOf(QLatin1String("*/"), pos_ + 2);
                if (end < 0)
                    fail(QStringLiteral("Unterminated comment"));
                pos_ = end + 2;
            } else {
                return;
            }
        }
    }

    // Chooses the reader by the first character. depth is the number of containers around this
    // value; refusing a container at maxDepth keeps hostile or broken nesting from exhausting the
    // call stack.
    SyntaxJson readValue(int depth) {
        const QChar c = peek();
        if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            if (depth >= maxDepth)
                fail(QStringLiteral("Nesting deeper than %1 levels").arg(maxDepth));
            return c == QLatin1Char('{') ? readObject(depth + 1) : readArray(depth + 1);
        }
        SyntaxJson value;
        if (c == QLatin1Char('"')) {
            value.kind_ = Kind::String;
            value.string_ = readString();
        } else if (c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            readNumber(value);
        } else if (readWord("true")) {
            value.kind_ = Kind::Bool;
            value.boolean_ = true;
        } else if (readWord("false")) {
            value.kind_ = Kind::Bool;
        } else if (readWord("null")) {
            value.kind_ = Kind::Null;
        } else {
            fail(pos_ < text_.size() ? QStringLiteral("Unexpected character")
                                     : QStringLiteral("Unexpected end"));
        }
        return value;
    }

    // Advances only on a match, so the words can be tried in turn. It tests just the beginning: in
    // "trueish" it takes "true", and the caller then fails on the rest.
    bool readWord(const char* word) {
        const QLatin1String expected(word);
        if (QStringView(text_).mid(pos_).startsWith(expected)) {
            pos_ += expected.size();
            return true;
        }
        return false;
    }

    // Members are stored in text order and repeated keys are kept, which lets the definition
    // parser report a style defined twice.
    SyntaxJson readObject(int depth) {
        SyntaxJson object;
        object.kind_ = Kind::Object;
        ++pos_;
        while (true) {
            skipBlank();
            if (peek() == QLatin1Char('}')) {
                ++pos_;
                return object;
            }
            if (peek() != QLatin1Char('"'))
                fail(QStringLiteral("Expected a property name"));
            QString key = readString();
            skipBlank();
            if (peek() != QLatin1Char(':'))
                fail(QStringLiteral("Expected ':'"));
            ++pos_;
            skipBlank();
            object.members_.append({std::move(key), readValue(depth)});
            skipBlank();
            // After a comma the loop returns to the test for the closing brace, so {"a": 1,} is
            // accepted. A closing brace seen here is left for that same test to consume.
            if (peek() == QLatin1Char(',')) {
                ++pos_;
            } else if (peek() != QLatin1Char('}')) {
                fail(QStringLiteral("Expected ',' or '}'"));
            }
        }
    }

    // Follows the same comma rule as readObject, so [1,] yields one item.
    SyntaxJson readArray(int depth) {
        SyntaxJson array;
        array.kind_ = Kind::Array;
        ++pos_;
        while (true) {
            skipBlank();
            if (peek() == QLatin1Char(']')) {
                ++pos_;
                return array;
            }
            array.items_.append(readValue(depth));
            skipBlank();
            if (peek() == QLatin1Char(',')) {
                ++pos_;
            } else if (peek() != QLatin1Char(']')) {
                fail(QStringLiteral("Expected ',' or ']'"));
            }
        }
    }

    // Returns the text between the quotes with escapes resolved. The end is tested before every
    // read, so an open string fails instead of running past the text.
    QString readString() {
        ++pos_;
        QString result;
        while (true) {
            if (pos_ >= text_.size())
                fail(QStringLiteral("Unterminated string"));
            const QChar c = text_[pos_++];
            if (c == QLatin1Char('"'))
                return result;
            // Raw control characters, including tab and newline, must be written as escapes.
            if (c.unicode() < 0x20)
                fail(QStringLiteral("Control character in a string"));
            if (c != QLatin1Char('\\')) {
                result.append(c);
                continue;
            }
            if (pos_ >= text_.size())
                fail(QStringLiteral("Unterminated string"));
            const QChar escape = text_[pos_++];
            switch (escape.unicode()) {
            case '"':
                result.append(QLatin1Char('"'));
                break;
            case '\\':
                result.append(QLatin1Char('\\'));
                break;
            case '/':
                result.append(QLatin1Char('/'));
                break;
            case 'b':
                result.append(QLatin1Char('\b'));
                break;
            case 'f':
                result.append(QLatin1Char('\f'));
                break;
            case 'n':
                result.append(QLatin1Char('\n'));
                break;
            case 'r':
                result.append(QLatin1Char('\r'));
                break;
            case 't':
                result.append(QLatin1Char('\t'));
                break;
            case 'u': {
                if (pos_ + 4 > text_.size())
                    fail(QStringLiteral("Invalid escape"));
                bool ok = false;
                const ushort unit = text_.mid(pos_, 4).toUShort(&ok, 16);
                if (!ok)
                    fail(QStringLiteral("Invalid escape"));
                pos_ += 4;
                result.append(QChar(unit));
                break;
            }
            default:
                // Steps back so that the reported column is that of the unknown escape character.
                --pos_;
                fail(QStringLiteral("Invalid escape"));
            }
        }
    }

    // Scans the number's extent first and converts the slice in one go. The integer flag records
    // how the number is written, not its value: 1 sets it, 1.0 and 1e3 do not.
    void readNumber(SyntaxJson& value) {
        const qsizetype start = pos_;
        bool integer = true;
        if (peek() == QLatin1Char('-'))
            ++pos_;
        // Reports whether at least one digit was read, which is how "-", "1." and "1e" are
        // refused.
        auto digits = [this] {
            const qsizetype from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= QLatin1Char('0') && text_[pos_] <= QLatin1Char('9'))
                ++pos_;
            return pos_ > from;
        };
        if (!digits())
            fail(QStringLiteral("Invalid number"));
        if (peek() == QLatin1Char('.')) {
            integer = false;
            ++pos_;
            if (!digits())
                fail(QStringLiteral("Invalid number"));
        }
        if (peek() == QLatin1Char('e') || peek() == QLatin1Char('E')) {
            integer = false;
            ++pos_;
            if (peek() == QLatin1Char('+') || peek() == QLatin1Char('-'))
                ++pos_;
            if (!digits())
                fail(QStringLiteral("Invalid number"));
        }
        value.kind_ = Kind::Number;
        value.integer_ = integer;
        value.number_ = text_.mid(start, pos_ - start).toDouble();
    }

    // A reference, not a copy: the text must outlive the reader, which parse ensures by using it
    // within one expression.
    const QString& text_;
    qsizetype pos_ = 0;
};

SyntaxJson SyntaxJson::parse(const QString& text) {
    return Reader(text).document();
}

// Searches from the back, so the last of several equal keys wins: {"a": 1, "a": 2} gives 2.
// Returns null if the key is absent. The pointer refers to a node inside members_ and is valid
// only while this object lives unchanged.
const SyntaxJson* SyntaxJson::find(const QString& key) const {
    for (qsizetype i = members_.size() - 1; i >= 0; --i) {
        if (members_[i].first == key)
            return &members_[i].second;
    }
    return nullptr;
}

} // namespace qb
