#include "core/loc/CatalogReader.h"

namespace qb {

namespace {

// Thrown inside the reader when the text leaves the plain shape; never escapes it.
struct NotPlain {};

bool isControl(int c) {
    return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F;
}

bool isBareKeyChar(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

int hexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past U+10FFFF. Text
// that is not gets its replacement characters from the full decoder on the TOML path.
bool isValidUtf8(const unsigned char* at, const unsigned char* end) {
    while (at != end) {
        const unsigned char c = *at;
        if (c < 0x80) {
            ++at;
            continue;
        }
        int length = 0;
        char32_t value = 0;
        char32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, value = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, value = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, value = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (end - at < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((at[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (at[i] & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        at += length;
    }
    return true;
}

// Works on the UTF-8 bytes as they are: every structural character is ASCII, and each
// key and text is decoded once, straight into its own string.
class Reader {
public:
    explicit Reader(QByteArrayView text)
        : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

    CatalogReader::Tables read(const QStringList& languages) {
        CatalogReader::Tables tables;
        CatalogReader::Table* table = nullptr;
        for (;;) {
            skipBlanks();
            const int c = peek();
            if (c == -1)
                return tables;
            if (c == '\n' || c == '\r') {
                newline();
            } else if (c == '#') {
                endOfLine();
            } else if (c == '[') {
                const QString name = header();
                if (!languages.contains(name) || tables.contains(name))
                    throw NotPlain{};
                const qsizetype expected = table ? table->size() : 0;
                table = &tables[name]; // earlier pointers are not used again
                table->reserve(expected);
            } else {
                if (!table)
                    throw NotPlain{};
                QString name = key();
                skipBlanks();
                expect('=');
                skipBlanks();
                QString text = value();
                endOfLine();
                if (table->contains(name))
                    throw NotPlain{};
                table->insert(std::move(name), std::move(text));
            }
        }
    }

private:
    // The byte ahead of the cursor, or -1 past the end.
    int peek(qsizetype ahead = 0) const { return end_ - at_ > ahead ? at_[ahead] : -1; }
    bool tripleQuote() const { return peek() == '"' && peek(1) == '"' && peek(2) == '"'; }

    void expect(char c) {
        if (peek() != c)
            throw NotPlain{};
        ++at_;
    }

    void skipBlanks() {
        while (peek() == ' ' || peek() == '\t')
            ++at_;
    }

    void newline() {
        if (peek() == '\r')
            ++at_;
        expect('\n');
    }

    // Blanks, an optional comment, then the end of the line or of the text.
    void endOfLine() {
        skipBlanks();
        if (peek() == '#') {
            for (++at_; peek() != -1 && peek() != '\n' && !(peek() == '\r' && peek(1) == '\n'); ++at_) {
                if (isControl(peek()))
                    throw NotPlain{};
            }
        }
        if (peek() != -1)
            newline();
    }

    QString header() {
        expect('[');
        if (peek() == '[')
            throw NotPlain{}; // an array of tables
        skipBlanks();
        QString name = key();
        skipBlanks();
        expect(']');
        endOfLine();
        return name;
    }

    // One key, bare or quoted; a dot after it (a dotted key) fails at the caller's '='.
    // Every language table holds the same keys: a key written without escapes is decoded
    // once and its string shared by all tables.
    QString key() {
        const unsigned char* start = at_;
        if (peek() == '"') {
            const unsigned char* end = start + 1;
            while (end != end_ && *end != '"' && *end != '\\' && !isControl(*end))
                ++end;
            if (end == end_ || *end != '"') {
                QString name = basicString();
                if (name.isEmpty())
                    throw NotPlain{};
                return name;
            }
            at_ = end + 1;
            return shared(QByteArrayView(start + 1, end));
        }
        while (isBareKeyChar(peek()))
            ++at_;
        return shared(QByteArrayView(start, at_));
    }

    QString shared(QByteArrayView bytes) {
        if (bytes.isEmpty())
            throw NotPlain{};
        auto it = keys_.constFind(bytes);
        if (it == keys_.cend())
            it = keys_.insert(bytes, QString::fromUtf8(bytes));
        return *it;
    }

    QString value() {
        if (tripleQuote())
            return multiLineString();
        if (peek() == '"')
            return basicString();
        throw NotPlain{};
    }

    void appendRun(QString& out, const unsigned char* run) const {
        const QByteArrayView bytes(run, at_ - run);
        if (out.isEmpty())
            out = QString::fromUtf8(bytes);
        else
            out += QString::fromUtf8(bytes);
    }

    QString basicString() {
        expect('"');
        QString out;
        const unsigned char* run = at_;
        for (;;) {
            const int c = peek();
            if (c == '"') {
                appendRun(out, run);
                ++at_;
                return out;
            }
            if (c == '\\') {
                appendRun(out, run);
                escape(out);
                run = at_;
            } else if (c == -1 || isControl(c)) {
                throw NotPlain{};
            } else {
                ++at_;
            }
        }
    }

    // Between triple quotes; the line break right after the opening quotes is not part
    // of the text. Carriage returns, a backslash at a line's end and quotes right
    // before the closing ones are left to the TOML library.
    QString multiLineString() {
        at_ += 3;
        if (peek() == '\n')
            ++at_;
        QString out;
        const unsigned char* run = at_;
        for (;;) {
            const int c = peek();
            if (tripleQuote()) {
                if (peek(3) == '"')
                    throw NotPlain{};
                appendRun(out, run);
                at_ += 3;
                return out;
            }
            if (c == '\\') {
                appendRun(out, run);
                escape(out);
                run = at_;
            } else if (c == -1 || (isControl(c) && c != '\n')) {
                throw NotPlain{};
            } else {
                ++at_;
            }
        }
    }

    void escape(QString& out) {
        const int c = peek(1);
        if (c == -1)
            throw NotPlain{};
        at_ += 2;
        switch (c) {
        case 'b':
            out += QChar(0x08);
            return;
        case 't':
            out += QLatin1Char('\t');
            return;
        case 'n':
            out += QLatin1Char('\n');
            return;
        case 'f':
            out += QChar(0x0C);
            return;
        case 'r':
            out += QLatin1Char('\r');
            return;
        case '"':
            out += QLatin1Char('"');
            return;
        case '\\':
            out += QLatin1Char('\\');
            return;
        case 'u':
            appendCodePoint(out, 4);
            return;
        case 'U':
            appendCodePoint(out, 8);
            return;
        default:
            throw NotPlain{};
        }
    }

    void appendCodePoint(QString& out, int digits) {
        char32_t value = 0;
        for (int i = 0; i < digits; ++i, ++at_) {
            const int digit = hexValue(peek());
            if (digit < 0)
                throw NotPlain{};
            value = value * 16 + char32_t(digit);
        }
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            throw NotPlain{};
        out.append(QStringView(QChar::fromUcs4(value)));
    }

    const unsigned char* at_;
    const unsigned char* end_;
    QHash<QByteArrayView, QString> keys_;
};

} // namespace

std::optional<CatalogReader::Tables> CatalogReader::read(QByteArrayView utf8, const QStringList& languages) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    if (!isValidUtf8(bytes, bytes + utf8.size()))
        return std::nullopt;
    try {
        return Reader(utf8).read(languages);
    } catch (const NotPlain&) {
        return std::nullopt;
    }
}

} // namespace qb
