/*
 * Builds, checks and reads small flat TOML messages. create serializes its fields and passes the
 * bytes to parseKept, the same path parse takes, so outgoing and incoming messages meet the same
 * rules on size, encoding, flatness and type. Other fields are not judged at that point: an
 * accessor looks its field up, checks the kind and then the range, length or characters, and
 * throws on the first breach. Fields nobody asks for are therefore never reported.
 */
#include "network/lan/LanMessage.h"

#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValue.h"
#include "network/lan/LanExceptions.h"

#include <QStringDecoder>
#include <new>

namespace qb {

namespace {

// Measured in UTF-8 bytes. The limit on the whole message still applies, so two texts of this full
// length cannot travel together.
const int maxFileTextBytes = 8192;
const int maxFileTexts = 256;

// Accepts 1 to maxLength characters: "file_list" passes, "File2" fails on its capital and would
// fail on its digit. As only ASCII passes, UTF-16 units, characters and UTF-8 bytes all count the
// same here.
bool isTokenText(const QString& text, int maxLength) {
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    for (QChar c : text) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

// Looks for UTF-16 that has no UTF-8 form. A high unit followed by a low one is skipped as a pair,
// so a low unit met by the loop has no partner: D83D DE00 passes, while DE00 D83D fails at its
// first unit.
bool hasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return true;
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

int utf8Length(const QString& text) {
    return int(text.toUtf8().size());
}

[[noreturn]] void protocolError(const QString& text, std::exception_ptr inner = nullptr) {
    throw LanProtocolException(text, std::move(inner));
}

QString arrayCountText(const QString& key, qsizetype count, int minCount, int maxCount) {
    return QStringLiteral("Pole %1 ma %2 pozycji (dozwolone %3\u2013%4).")
        .arg(key, QString::number(count), QString::number(minCount), QString::number(maxCount));
}

// std::visit picks the overload for the alternative held. Both integer widths end up as qint64,
// and an empty list becomes an empty array.
TomlValue toValue(const QString& key, const LanMessage::Value& value) {
    struct Visitor {
        const QString& key;
        TomlValue operator()(std::monostate) const {
            throw ArgumentException(QStringLiteral("value"),
                                    QStringLiteral("Pole %1 bez wartości.").arg(key));
        }
        TomlValue operator()(const QString& text) const {
            // Qt tells null from empty: a null QString is refused as a missing value, while an
            // empty but non-null text is kept as a real one.
            if (text.isNull())
                return (*this)(std::monostate{});
            return TomlValue(text);
        }
        TomlValue operator()(int number) const { return TomlValue(qint64(number)); }
        TomlValue operator()(qint64 number) const { return TomlValue(number); }
        TomlValue operator()(bool flag) const { return TomlValue(flag); }
        TomlValue operator()(const QStringList& texts) const {
            TomlArrayPtr array = TomlArray::create();
            for (const QString& text : texts) {
                if (text.isNull())
                    throw ArgumentException(
                        QStringLiteral("items"),
                        QStringLiteral("Tablica w komunikacie nie może mieć pustych pozycji."));
                array->append(TomlValue(text));
            }
            return TomlValue(array);
        }
        TomlValue operator()(const QList<qint64>& numbers) const {
            TomlArrayPtr array = TomlArray::create();
            for (qint64 number : numbers)
                array->append(TomlValue(number));
            return TomlValue(array);
        }
        TomlValue operator()(const QList<int>& numbers) const {
            TomlArrayPtr array = TomlArray::create();
            for (int number : numbers)
                array->append(TomlValue(qint64(number)));
            return TomlValue(array);
        }
        TomlValue operator()(double) const {
            throw ArgumentException(QStringLiteral("value"),
                                    QStringLiteral("Pole %1: nieobsługiwany typ wartości double.").arg(key));
        }
    };
    return std::visit(Visitor{key}, value);
}

// Follows arrays down to their texts; numbers and booleans have nothing to check and count as
// fine.
bool hasLoneSurrogateIn(const TomlValue& value) {
    if (value.isString())
        return hasLoneSurrogate(value.string());
    if (value.isArray()) {
        for (const TomlValue& item : value.array()->values()) {
            if (hasLoneSurrogateIn(item))
                return true;
        }
    }
    return false;
}

} // namespace

LanMessage::LanMessage(std::shared_ptr<const TomlTable> document, QString type, QByteArray raw)
    : document_(std::move(document)), type_(std::move(type)), raw_(std::move(raw)) {}

// Argument errors cover the type, the keys and the single values. Rules on the message as a whole
// are left to parseKept at the end.
LanMessage LanMessage::create(const QString& type, const std::vector<Field>& fields) {
    if (type.isNull())
        throw ArgumentNullException(QStringLiteral("type"));
    if (!isTokenText(type, 32))
        throw ArgumentException(QStringLiteral("type"),
                                QStringLiteral("Nieprawidłowy typ komunikatu: ") + type);
    TomlTablePtr table = TomlTable::create();
    // Set before the loop, so the duplicate check below also refuses a caller's field named
    // "type".
    table->set(QStringLiteral("type"), TomlValue(type));
    for (const Field& field : fields) {
        const QString& key = field.first;
        if (key.isEmpty())
            throw ArgumentNullException(QStringLiteral("fields"));
        if (table->contains(key)) {
            throw ArgumentException(
                QStringLiteral("fields"),
                QStringLiteral("Pole %1 występuje dwa razy (albo to zastrzeżone pole type).").arg(key));
        }
        TomlValue value = toValue(key, field.second);
        // Must come before the conversion to UTF-8, which would replace a lone surrogate without
        // any error and send a text other than the one given.
        if (hasLoneSurrogate(key) || hasLoneSurrogateIn(value))
            throw ArgumentException(
                QStringLiteral("fields"),
                QStringLiteral("Pole %1 ma tekst, którego nie da się zapisać w UTF-8.").arg(key));
        table->set(key, std::move(value));
    }
    // Parsing the serialized bytes makes raw() exactly what a receiver will parse. It also means
    // that fields adding up to more than maxBytes fail here with a LanProtocolException, not with
    // an argument error.
    return parseKept(Settings::serialize(table).toUtf8());
}

// The pointer-and-size constructor forces a deep copy. Copying the QByteArray object would only
// share its data, and one made with fromRawData would still point at the caller's memory.
LanMessage LanMessage::parse(const QByteArray& bytes) {
    // A private copy: the caller's buffer may change after this returns.
    return parseKept(QByteArray(bytes.constData(), bytes.size()));
}

// Takes ownership of bytes that nobody else will change. The cheap checks on emptiness, size and
// BOM run before decoding and parsing, so an oversized message costs almost nothing.
LanMessage LanMessage::parseKept(QByteArray bytes) {
    if (bytes.isEmpty())
        protocolError(QStringLiteral("Pusty komunikat."));
    if (bytes.size() > maxBytes) {
        protocolError(QStringLiteral("Komunikat ma %1 bajtów, więcej niż %2.")
                          .arg(QString::number(bytes.size()), QString::number(maxBytes)));
    }
    // Tested on the raw bytes, because a decoder may drop a leading BOM and the text would then no
    // longer show it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        protocolError(QStringLiteral("Komunikat zaczyna się od BOM."));
    // Stateless makes a multi-byte sequence cut off at the end an error at once, instead of
    // holding it back for a following call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy proxy. Storing the result as a QString runs the conversion, which
    // must happen before hasError() is asked; with auto the check would come too early.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        protocolError(QStringLiteral("Komunikat nie jest poprawnym UTF-8."));
    TomlTablePtr document;
    try {
        document = Settings::parseDocument(text);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the peer's data, so it passes through
        // unchanged. Any other failure becomes a protocol error that carries the original as its
        // cause.
        throw;
    } catch (...) {
        protocolError(QStringLiteral("Komunikat nie jest poprawnym TOML."), std::current_exception());
    }
    // Looking one level into arrays is enough, since an array inside an array is itself refused:
    // [1, 2] passes, [[1]] and an array of tables do not.
    for (const auto& [key, value] : document->entries()) {
        bool nested = value.isTable();
        if (value.isArray()) {
            for (const TomlValue& item : value.array()->values()) {
                if (item.isTable() || item.isArray())
                    nested = true;
            }
        }
        if (nested) {
            protocolError(QStringLiteral("Pole %1 jest tabelą — w komunikatach QBLAN/1 są tylko wartości "
                                         "proste i tablice wartości.")
                              .arg(key));
        }
    }
    const TomlValue type = document->value(QStringLiteral("type"));
    if (!type.isString() || !isTokenText(type.string(), 32))
        protocolError(QStringLiteral("Komunikat bez poprawnego pola type."));
    // type is a separate value, so reading it stays valid whether or not document has already been
    // moved from. The original bytes go along untouched, not a new serialization.
    return LanMessage(std::move(document), type.string(), std::move(bytes));
}

// Tells presence only; a field of the wrong kind also counts, and its accessor will still throw.
bool LanMessage::has(const QString& key) const {
    if (key.isNull())
        throw ArgumentNullException(QStringLiteral("key"));
    return document_->contains(key);
}

namespace {

// Separates the two kinds of failure: a null key is the caller's mistake, an absent field the
// peer's. Accessors therefore treat their field as required, and optional ones need has() first.
TomlValue fieldOf(const TomlTable& document, const QString& type, const QString& key) {
    if (key.isNull())
        throw ArgumentNullException(QStringLiteral("key"));
    TomlValue value = document.value(key);
    if (value.isMissing())
        protocolError(QStringLiteral("Brak pola %1 w komunikacie %2.").arg(key, type));
    return value;
}

[[noreturn]] void wrongKind(const QString& key, const char* kindWord) {
    protocolError(QStringLiteral("Pole %1 nie jest %2.").arg(key, QString::fromUtf8(kindWord)));
}

QString stringField(const TomlTable& document, const QString& type, const QString& key) {
    const TomlValue value = fieldOf(document, type, key);
    if (!value.isString())
        wrongKind(key, "napisem");
    return value.string();
}

// The returned reference points into the array held by holder, so the caller must keep holder
// alive and unchanged while using the items. Both count limits are inclusive and are checked
// before any item is looked at.
const std::vector<TomlValue>& arrayField(const TomlTable& document, const QString& type, const QString& key,
                                         TomlValue& holder, int minCount, int maxCount) {
    holder = fieldOf(document, type, key);
    if (!holder.isArray())
        wrongKind(key, "tablicą");
    const std::vector<TomlValue>& items = holder.array()->values();
    const qsizetype count = qsizetype(items.size());
    if (count < minCount || count > maxCount)
        protocolError(arrayCountText(key, count, minCount, maxCount));
    return items;
}

// Less strict than text(): control characters other than NUL pass, and so does an empty text.
// Length is counted in bytes, so 3000 characters of three bytes each make 9000 and are refused.
bool isFileText(const QString& text) {
    return !text.contains(QChar(0)) && utf8Length(text) <= maxFileTextBytes;
}

// Needs the whole code point rather than a UTF-16 unit, because some format characters, such as
// U+E0001, lie beyond U+FFFF. Tabs and line breaks are control characters and are refused too.
bool isRefusedCategory(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
        return true;
    default:
        return false;
    }
}

} // namespace

QString LanMessage::text(const QString& key, int maxRunes, int maxUtf8Bytes) const {
    const QString value = stringField(*document_, type_, key);
    qsizetype runes = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        char32_t scalar = value.at(i).unicode();
        // Joins a surrogate pair into one scalar, so that an emoji counts as one rune and its
        // category is looked up correctly.
        if (QChar::isHighSurrogate(scalar) && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(value.at(i), value.at(i + 1));
            ++i;
        }
        if (isRefusedCategory(scalar)) {
            // The code is padded to at least four hex digits, so a tab is reported as U+0009.
            protocolError(
                QStringLiteral("Pole %1 zawiera zakazany znak U+%2.")
                    .arg(key, QStringLiteral("%1").arg(uint(scalar), 4, 16, QLatin1Char('0')).toUpper()));
        }
        ++runes;
    }
    // Both limits must hold. "żółw" is 4 runes but 2 + 2 + 2 + 1 = 7 bytes, so it fits maxRunes 4
    // and is still refused when maxUtf8Bytes is 6.
    if (runes > maxRunes || utf8Length(value) > maxUtf8Bytes)
        protocolError(QStringLiteral("Pole %1 jest za długie.").arg(key));
    return value;
}

QString LanMessage::token(const QString& key, int maxLength) const {
    const QString value = stringField(*document_, type_, key);
    if (!isTokenText(value, maxLength))
        protocolError(
            QStringLiteral("Pole %1 nie jest słowem [a-z_]{1,%2}.").arg(key, QString::number(maxLength)));
    return value;
}

// Checks only the length, 1 to 32, and the characters, not the structure: "1.2.0-beta+5" passes,
// but so does "...". Callers must not assume that numeric parts are present.
QString LanMessage::version(const QString& key) const {
    const QString value = stringField(*document_, type_, key);
    bool valid = !value.isEmpty() && value.size() <= 32;
    for (qsizetype i = 0; valid && i < value.size(); ++i) {
        const char16_t c = value.at(i).unicode();
        valid = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                c == u'+' || c == u'-' || c == u'.';
    }
    if (!valid)
        protocolError(QStringLiteral("Pole %1 nie jest numerem wersji.").arg(key));
    return value;
}

// Both bounds are inclusive, and a number outside them is refused, never clamped.
qint64 LanMessage::integer(const QString& key, qint64 min, qint64 max) const {
    const TomlValue value = fieldOf(*document_, type_, key);
    if (!value.isInteger())
        wrongKind(key, "liczbą całkowitą");
    if (value.integer() < min || value.integer() > max)
        protocolError(QStringLiteral("Pole %1 jest poza zakresem.").arg(key));
    return value.integer();
}

bool LanMessage::boolean(const QString& key) const {
    const TomlValue value = fieldOf(*document_, type_, key);
    if (!value.isBool())
        wrongKind(key, "wartością logiczną");
    return value.boolean();
}

QByteArray LanMessage::hex(const QString& key, int byteLength) const {
    if (byteLength < 1)
        throw ArgumentOutOfRangeException(QStringLiteral("byteLength"), QString::number(byteLength),
                                          QStringLiteral("The length must be at least 1 byte."));
    const QString value = stringField(*document_, type_, key);
    // Always throws through protocolError, so nothing after a call to it runs.
    const auto refuse = [&] {
        protocolError(QStringLiteral("Pole %1 nie jest zapisem szesnastkowym %2 bajtów.")
                          .arg(key, QString::number(byteLength)));
    };
    // Two digits stand for one byte, so byteLength 32 requires exactly 64 characters. Widening
    // before the multiplication keeps a large byteLength from overflowing int.
    if (value.size() != qsizetype(byteLength) * 2)
        refuse();
    // QByteArray::fromHex skips characters that are not hex digits, which would give a result
    // shorter than byteLength. Upper and lower case are both accepted, so compare the decoded
    // bytes rather than the texts.
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            refuse();
    }
    return QByteArray::fromHex(value.toLatin1());
}

// Limits the number of items and the value of each one; a single bad item refuses the whole field.
// Order and duplicates are kept.
QList<qint64> LanMessage::integers(const QString& key, int minCount, int maxCount, qint64 min,
                                   qint64 max) const {
    TomlValue holder;
    const auto& items = arrayField(*document_, type_, key, holder, minCount, maxCount);
    QList<qint64> result;
    result.reserve(qsizetype(items.size()));
    for (const TomlValue& item : items) {
        if (!item.isInteger())
            wrongKind(key, "tablicą liczb całkowitych");
        if (item.integer() < min || item.integer() > max)
            protocolError(QStringLiteral("Pole %1 ma liczbę poza zakresem.").arg(key));
        result.append(item.integer());
    }
    return result;
}

// An empty array is valid, but an empty text inside it is not, because isTokenText requires at
// least one character.
QStringList LanMessage::tokens(const QString& key, int maxCount, int maxLength) const {
    TomlValue holder;
    const auto& items = arrayField(*document_, type_, key, holder, 0, maxCount);
    QStringList result;
    for (const TomlValue& item : items) {
        if (!item.isString() || !isTokenText(item.string(), maxLength)) {
            protocolError(QStringLiteral("Pole %1 nie jest tablicą słów [a-z_]{1,%2}.")
                              .arg(key, QString::number(maxLength)));
        }
        result.append(item.string());
    }
    return result;
}

QString LanMessage::fileText(const QString& key) const {
    const QString value = stringField(*document_, type_, key);
    if (!isFileText(value))
        protocolError(QStringLiteral("Nieprawidłowe pole pliku %1.").arg(key));
    return value;
}

// Takes 0 to maxFileTexts items, each under the same rule as fileText(), and keeps their order.
QStringList LanMessage::fileTexts(const QString& key) const {
    TomlValue holder;
    const auto& items = arrayField(*document_, type_, key, holder, 0, maxFileTexts);
    QStringList result;
    for (const TomlValue& item : items) {
        if (!item.isString() || !isFileText(item.string()))
            protocolError(QStringLiteral("Nieprawidłowa ścieżka w stosie dowiązań."));
        result.append(item.string());
    }
    return result;
}

} // namespace qb
