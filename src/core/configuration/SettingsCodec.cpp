// The TOML text codec of Settings; the only translation unit that sees the TOML
// library, so the rest of the program compiles against TomlValue alone.
#include "core/configuration/Settings.h"

#include "core/Exception.h"
#include "core/configuration/TomlNesting.h"
#include "core/configuration/TomlSyntaxException.h"

#include "core/configuration/TomlLibrary.h"
#include <tsl/ordered_map.h>

#include <QLocale>
#include <QStringList>

#include <clocale>
#include <cmath>
#include <locale.h>
#include <sstream>

namespace qb {

namespace {

using LibraryValue = toml::basic_value<toml::preserve_comments, tsl::ordered_map>;

// The library reads numbers through the C library and streams: pin both to the C
// locale on this thread so a decimal comma from the user's locale cannot change them.
class CLocaleScope {
public:
    // newlocale can fail and return null. The thread then keeps its current locale, and the
    // destructor has nothing to undo.
    CLocaleScope() : locale_(newlocale(LC_ALL_MASK, "C", locale_t(nullptr))) {
        if (locale_ != locale_t(nullptr))
            previous_ = uselocale(locale_);
    }
    ~CLocaleScope() {
        if (locale_ != locale_t(nullptr)) {
            // The old locale goes back first, because freeing a locale that is still in use by the
            // thread is undefined.
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    // A copy would restore and free the same locale twice.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

QString fromStd(const std::string& text) {
    // The length is passed explicitly, so a NUL character inside the text does not cut it short.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toStd(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// Converts a parsed value and everything beneath it into the program's own type, recursing once
// per nesting level. Comments are attached at the end, for whichever kind was built.
TomlValue fromLibrary(const LibraryValue& value) {
    TomlValue out;
    switch (value.type()) {
    case toml::value_t::boolean:
        out = TomlValue(value.as_boolean());
        break;
    case toml::value_t::integer:
        out = TomlValue(qint64(value.as_integer()));
        break;
    case toml::value_t::floating:
        out = TomlValue(double(value.as_floating()));
        break;
    case toml::value_t::string:
        // Only the characters are kept; whether the source used a basic or a literal string is
        // lost, and the writer quotes everything in one style.
        out = TomlValue(fromStd(value.as_string().str));
        break;
    case toml::value_t::offset_datetime:
    case toml::value_t::local_datetime:
    case toml::value_t::local_date:
    case toml::value_t::local_time:
        // The four date and time types share one kind that carries the literal text. The last
        // argument keeps comments out of that text, since they are copied separately below.
        out = TomlValue::dateTime(fromStd(toml::format(value, 0, 17, true)));
        break;
    case toml::value_t::array: {
        TomlArrayPtr array = TomlArray::create();
        for (const LibraryValue& element : value.as_array())
            array->append(fromLibrary(element));
        out = TomlValue(array);
        break;
    }
    case toml::value_t::table: {
        TomlTablePtr table = TomlTable::create();
        // Keys are set in the library's order, which the ordered map keeps as in the source, so a
        // rewritten file does not shuffle them.
        for (const auto& [key, element] : value.as_table())
            table->set(fromStd(key), fromLibrary(element));
        out = TomlValue(table);
        break;
    }
    case toml::value_t::empty:
        break;
    }
    if (!value.comments().empty()) {
        QStringList comments;
        for (const std::string& line : value.comments())
            comments.append(fromStd(line));
        out.setComments(comments);
    }
    return out;
}

// Only ASCII letters, digits, underscore and hyphen may stand unquoted. An empty key needs quotes
// too, and so does "a.b", whose dot would otherwise split it into two keys.
bool isBareKey(const QString& key) {
    if (key.isEmpty())
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
              u == '-'))
            return false;
    }
    return true;
}

// Gives a one-line basic string. Line breaks become escapes, so "\r\n" comes back as the same two
// characters.
QString quoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (u < 0x20 || u == 0x7f)
                out += QLatin1String("\\u") +
                       QString::number(unsigned(u), 16).toUpper().rightJustified(4, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString keyText(const QString& key) {
    return isBareKey(key) ? key : quoted(key);
}

QString floatText(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // Zero is handled apart so that the sign of a negative zero survives.
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // The shortest text that reads back as the same double, marked as a float.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Without a point or an exponent the text would read back as an integer: 3.0 prints as "3" and
    // becomes "3.0". A form such as "1e+20" is already a float, and a suffix would make it
    // invalid.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QLatin1String(".0");
    return text;
}

// An empty array has no element to carry a header, so it counts as plain and is written as []. One
// element that is not a table, a missing one included, sends the whole array inline.
bool isArrayOfTables(const TomlValue& value) {
    if (!value.isArray() || value.array()->isEmpty())
        return false;
    for (const TomlValue& element : value.array()->values()) {
        if (!element.isTable())
            return false;
    }
    return true;
}

// Declared early because inline tables and inline values call each other.
QString inlineText(const TomlValue& value);

QString inlineTable(const TomlTable& table) {
    if (table.isEmpty())
        return QStringLiteral("{}");
    QStringList parts;
    for (const auto& [key, element] : table.entries()) {
        // A missing value has no text, so writing it would leave a key with nothing after the
        // equals sign.
        if (!element.isMissing())
            parts.append(keyText(key) + QLatin1String(" = ") + inlineText(element));
    }
    return QLatin1String("{ ") + parts.join(QLatin1String(", ")) + QLatin1String(" }");
}

QString inlineText(const TomlValue& value) {
    switch (value.kind()) {
    case TomlKind::String:
        return quoted(value.string());
    case TomlKind::Integer:
        return QString::number(value.integer());
    case TomlKind::Float:
        return floatText(value.floating());
    case TomlKind::Boolean:
        return value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case TomlKind::DateTime:
        return value.dateTimeLiteral();
    case TomlKind::Array: {
        QStringList parts;
        for (const TomlValue& element : value.array()->values()) {
            // Skipped for the same reason as in inline tables: an empty part would leave two
            // commas in a row.
            if (!element.isMissing())
                parts.append(inlineText(element));
        }
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case TomlKind::Table:
        return inlineTable(*value.table());
    case TomlKind::Missing:
        break;
    }
    return QString();
}

// Writes tables as [headers] and arrays of tables as [[headers]], everything else
// inline. TOML puts a table's plain keys before its sub-tables, so those keep their
// order among themselves and the sub-tables theirs. The TOML library's own writer
// turns a "\r\n" inside a string into a bare line break that readers take as "\n"
// and prints floats with 17 digits, hence this writer; reading stays the library's.
class TomlWriter {
public:
    // Writes the table in two passes. A plain key placed after a header would belong to that
    // header's table: "x = 1" written below [panels] would read back as panels.x. The path holds
    // the header parts of this table and is empty for the root.
    void writeTable(const TomlTable& table, const QStringList& path) {
        for (const auto& [key, value] : table.entries()) {
            if (value.isMissing() || value.isTable() || isArrayOfTables(value))
                continue;
            writeComments(value);
            text_ += keyText(key) + QLatin1String(" = ") + inlineText(value) + QLatin1Char('\n');
        }
        for (const auto& [key, value] : table.entries()) {
            // The parts are quoted before they are joined, so a dot inside a key stays apart from
            // the separators: key "a.b" below x gives [x."a.b"].
            const QStringList childPath = path + QStringList{keyText(key)};
            if (value.isTable()) {
                separate();
                writeComments(value);
                text_ += QLatin1Char('[') + childPath.join(QLatin1Char('.')) + QLatin1String("]\n");
                writeTable(*value.table(), childPath);
            } else if (isArrayOfTables(value)) {
                // Each element repeats the full header, as in [[connections.saved]], and brings
                // its own comments. Comments set on the array itself have no place in the text and
                // are not written.
                for (const TomlValue& element : value.array()->values()) {
                    separate();
                    writeComments(element);
                    text_ += QLatin1String("[[") + childPath.join(QLatin1Char('.')) + QLatin1String("]]\n");
                    writeTable(*element.table(), childPath);
                }
            }
        }
    }

    const QString& text() const { return text_; }

private:
    // Puts a blank line before a header, except at the very start of the text.
    void separate() {
        if (!text_.isEmpty())
            text_ += QLatin1Char('\n');
    }

    void writeComments(const TomlValue& value) {
        for (const QString& line : value.comments()) {
            // A comment is one line; a line break smuggled into one would start a key.
            QString clean = line;
            clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            text_ += QLatin1Char('#') + clean + QLatin1Char('\n');
        }
    }

    QString text_;
};

// The written form of one value (see Settings::writtenForm); false when its text may not
// read back as the same value. inlined: the value is written inside an inline array or
// table, where no comment goes.
bool writtenValue(const TomlValue& value, bool inlined, TomlValue& out);

bool writtenText(const QString& text) {
    // Lone surrogates become replacement characters in UTF-8.
    return QString::fromUtf8(text.toUtf8()) == text;
}

bool writtenComments(const TomlValue& value, TomlValue& out) {
    QStringList comments;
    for (const QString& line : value.comments()) {
        QString clean = line;
        // The same replacement as in the writer, done before the control character test so that
        // line breaks become blanks and do not cause a refusal. Tabs are allowed in comments.
        clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        for (const QChar c : clean) {
            if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
                return false;
        }
        if (!writtenText(clean))
            return false;
        comments.append(clean);
    }
    out.setComments(comments);
    return true;
}

// Rebuilds the table in the order its text will be read back. A table holding sub-table a and then
// b = 1 comes out as b, a, as the writer puts it. On false, out may be half filled and must not be
// used.
bool writtenTable(const TomlTable& table, bool inlined, TomlTablePtr& out) {
    out = TomlTable::create();
    // Outside inline text the writer puts a table's plain keys before its sub-tables.
    for (const bool headed : {false, true}) {
        for (const auto& [key, element] : table.entries()) {
            // The first pass takes plain keys and the second takes those that get headers. This
            // test must stay in step with the one in TomlWriter::writeTable, or the order here
            // would differ from the text.
            if (element.isMissing() ||
                (!inlined && headed != (element.isTable() || isArrayOfTables(element))))
                continue;
            if (!writtenText(key))
                return false;
            TomlValue copy;
            if (!writtenValue(element, inlined, copy))
                return false;
            out->set(key, std::move(copy));
        }
        // Inline tables keep the order of their entries, and with no sorting by kind a second pass
        // would copy every key again.
        if (inlined)
            break;
    }
    return true;
}

bool writtenValue(const TomlValue& value, bool inlined, TomlValue& out) {
    switch (value.kind()) {
    case TomlKind::String:
        if (!writtenText(value.string()))
            return false;
        out = value;
        break;
    case TomlKind::Float:
        if (std::isnan(value.floating()))
            return false;
        out = value;
        break;
    case TomlKind::Integer:
    case TomlKind::Boolean:
        out = value;
        break;
    case TomlKind::Table: {
        TomlTablePtr table;
        if (!writtenTable(*value.table(), inlined, table))
            return false;
        out = TomlValue(table);
        break;
    }
    case TomlKind::Array: {
        // Decided on the original array, missing elements included, just as the writer does. A
        // table next to a missing element is therefore treated as inline in both places.
        const bool tables = isArrayOfTables(value);
        TomlArrayPtr array = TomlArray::create();
        for (const TomlValue& element : value.array()->values()) {
            if (element.isMissing())
                continue;
            TomlValue copy;
            // In an array of tables each element keeps its headers and comments. Below any other
            // array everything is inline, however deep it goes.
            if (!writtenValue(element, inlined || !tables, copy))
                return false;
            array->append(std::move(copy));
        }
        out = TomlValue(array);
        // The comments of an array of tables go with its tables, not with the array.
        return inlined || tables || writtenComments(value, out);
    }
    // Both callers skip missing values before they get here, so in practice this refuses dates.
    case TomlKind::DateTime:
    case TomlKind::Missing:
        return false;
    }
    // Scalars were copied together with their comments, which must go because inline text has no
    // room for them.
    if (inlined) {
        out.setComments({});
        return true;
    }
    return writtenComments(value, out);
}

} // namespace

// Null as an argument throws, while a null result means that the document's text might read back
// differently. Callers have to test for it.
TomlTablePtr Settings::writtenForm(const TomlTablePtr& document) {
    if (!document)
        throw ArgumentNullException(QStringLiteral("document"));
    TomlTablePtr out;
    if (!writtenTable(*document, false, out))
        return nullptr;
    return out;
}

QString Settings::serialize(const TomlTablePtr& document) {
    if (!document)
        throw ArgumentNullException(QStringLiteral("document"));
    TomlWriter writer;
    // The root has an empty path, so its plain keys come first and without a header.
    writer.writeTable(*document, {});
    return writer.text();
}

TomlTablePtr Settings::parseDocument(const QString& toml) {
    std::string text = toStd(toml);
    // Runs on the raw text before the library sees it and before fromLibrary, which recurses as
    // deep as the document is nested.
    TomlNesting::check(text);
    // Stays in force until the function returns, so it also covers the date formatting done in
    // fromLibrary.
    CLocaleScope scope;
    std::istringstream in(std::move(text));
    // A stream takes its locale from the global C++ one when created, which the thread's C locale
    // does not affect, so it has to be set separately.
    in.imbue(std::locale::classic());
    LibraryValue parsed;
    try {
        parsed = toml::parse<toml::preserve_comments, tsl::ordered_map>(in, "settings.toml");
    } catch (const toml::exception& error) {
        // The library's own error is caught first because it derives from std::exception; in the
        // other order its line number would be lost.
        throw TomlSyntaxException(QString::fromUtf8(error.what()), int(error.location().line()));
    } catch (const std::exception& error) {
        throw FormatException(QString::fromUtf8(error.what()));
    }
    if (!parsed.is_table())
        return TomlTable::create();
    // The root is known to be a table here, so the converted value holds one.
    return fromLibrary(parsed).table();
}

} // namespace qb
