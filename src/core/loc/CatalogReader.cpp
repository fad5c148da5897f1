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

class Reader {
public:
    explicit Reader(QStringView text) : at_(text.data()), end_(text.data() + text.size()) {}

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
    // The character ahead of the cursor, or -1 past the end.
    int peek(qsizetype ahead = 0) const { return end_ - at_ > ahead ? at_[ahead].unicode() : -1; }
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
    QString key() {
        if (peek() == '"') {
            QString name = basicString();
            if (name.isEmpty())
                throw NotPlain{};
            return name;
        }
        const QChar* start = at_;
        while (isBareKeyChar(peek()))
            ++at_;
        if (at_ == start)
            throw NotPlain{};
        return QString(start, at_ - start);
    }

    QString value() {
        if (tripleQuote())
            return multiLineString();
        if (peek() == '"')
            return basicString();
        throw NotPlain{};
    }

    QString basicString() {
        expect('"');
        QString out;
        const QChar* run = at_;
        for (;;) {
            const int c = peek();
            if (c == '"') {
                out.append(run, at_ - run);
                ++at_;
                return out;
            }
            if (c == '\\') {
                out.append(run, at_ - run);
                escape(out);
                run = at_;
            } else if (c == -1 || isControl(c)) {
                throw NotPlain{};
            } else {
                skipCharacter(c);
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
        const QChar* run = at_;
        for (;;) {
            const int c = peek();
            if (tripleQuote()) {
                if (peek(3) == '"')
                    throw NotPlain{};
                out.append(run, at_ - run);
                at_ += 3;
                return out;
            }
            if (c == '\\') {
                out.append(run, at_ - run);
                escape(out);
                run = at_;
            } else if (c == -1 || (isControl(c) && c != '\n')) {
                throw NotPlain{};
            } else {
                skipCharacter(c);
            }
        }
    }

    // A character of a text; half a surrogate pair alone has no UTF-8 form to give
    // the TOML library, so it is left to it.
    void skipCharacter(int c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            const int low = peek(1);
            if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
                throw NotPlain{};
            ++at_;
        }
        ++at_;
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

    const QChar* at_;
    const QChar* end_;
};

} // namespace

std::optional<CatalogReader::Tables> CatalogReader::read(QStringView text, const QStringList& languages) {
    try {
        return Reader(text).read(languages);
    } catch (const NotPlain&) {
        return std::nullopt;
    }
}

std::optional<CatalogReader::Tables> CatalogReader::read(const QByteArray& utf8,
                                                         const QStringList& languages) {
    QByteArrayView bytes(utf8);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    return read(QString::fromUtf8(bytes), languages);
}

} // namespace qb
