/*
 * Turns the XML text of a property list into a tree of elements and gives typed access to its
 * dictionaries. parseDocument() builds the tree and unwraps the outer element, parseRoot() and
 * parseRootArray() pick the expected shape, and parse() pairs keys with values. Values stay as
 * shared elements and are interpreted when an accessor asks for them, so nested dictionaries are
 * parsed on demand. A missing key and a value of another type look the same to the typed
 * accessors.
 */
#include "core/volumes/PlistDict.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace qb {

namespace {

// Expects the reader on a start element and returns once the matching end element is consumed,
// calling itself for each child. Null means that the input ended early, had an error or held an
// entity reference; the null passes up through all levels.
std::shared_ptr<PlistElement> readElement(QXmlStreamReader& reader) {
    auto element = std::make_shared<PlistElement>();
    element->name = reader.name().toString();
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            auto child = readElement(reader);
            if (!child)
                return nullptr;
            // Child text is added in document order, so an element holding "a", a child with "b"
            // and then "c" has the text "abc".
            element->text += child->text;
            element->children << child;
        } else if (token == QXmlStreamReader::Characters) {
            element->text += reader.text();
        } else if (token == QXmlStreamReader::EntityReference) {
            // Only a declared entity gets here; diskutil never declares any.
            return nullptr;
        } else if (token == QXmlStreamReader::EndElement) {
            return element;
        }
    }
    return nullptr;
}

} // namespace

// Returns the first child of the outer element, whose name is not checked. Null stands for every
// kind of refusal, including an outer element without children.
std::shared_ptr<const PlistElement> PlistDict::parseDocument(const QString& text) {
    if (text.size() > maxDocumentLength)
        return nullptr;
    QXmlStreamReader reader(text);
    std::shared_ptr<PlistElement> root;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            if (!reader.entityDeclarations().isEmpty())
                return nullptr;
        } else if (token == QXmlStreamReader::StartElement) {
            if (root)
                return nullptr;
            root = readElement(reader);
            if (!root)
                return nullptr;
        }
    }
    // The loop also ends on a reader error, so an error after the root element was read, such as
    // trailing garbage, is caught here.
    if (reader.hasError() || !root || root->children.isEmpty())
        return nullptr;
    return root->children.first();
}

std::optional<PlistDict> PlistDict::parseRoot(const QString& text) {
    const auto element = parseDocument(text);
    if (!element || element->name != QStringLiteral("dict"))
        return std::nullopt;
    return parse(*element);
}

// Array entries that are not well-formed dictionaries are skipped. An empty list can thus mean an
// empty array or an unreadable document.
QList<PlistDict> PlistDict::parseRootArray(const QString& text) {
    QList<PlistDict> result;
    const auto element = parseDocument(text);
    if (!element || element->name != QStringLiteral("array"))
        return result;
    for (const auto& child : element->children) {
        if (auto dict = parse(*child))
            result << std::move(*dict);
    }
    return result;
}

// Children must alternate between key and value, so an odd count or a value in a key's place
// refuses the whole dictionary.
std::optional<PlistDict> PlistDict::parse(const PlistElement& element) {
    if (element.name != QStringLiteral("dict") || element.children.size() % 2 != 0)
        return std::nullopt;
    PlistDict dict;
    for (qsizetype i = 0; i < element.children.size(); i += 2) {
        const auto& key = element.children.at(i);
        if (key->name != QStringLiteral("key"))
            return std::nullopt;
        // A repeated key replaces the earlier value.
        dict.values_.insert(key->text, element.children.at(i + 1));
    }
    return dict;
}

// value() yields a null pointer for a missing key, so one test covers absence, and an integer is
// not converted to text.
std::optional<QString> PlistDict::text(const QString& key) const {
    const auto value = values_.value(key);
    if (!value || value->name != QStringLiteral("string"))
        return std::nullopt;
    return value->text;
}

// The element's name is the value; its content is not looked at.
std::optional<bool> PlistDict::boolean(const QString& key) const {
    const auto value = values_.value(key);
    if (!value)
        return std::nullopt;
    if (value->name == QStringLiteral("true"))
        return true;
    if (value->name == QStringLiteral("false"))
        return false;
    return std::nullopt;
}

// Takes an optional sign and decimal digits, with blanks around them trimmed: " 42 " gives 42,
// while "4.2" gives none. A number beyond 64 bits, such as 9223372036854775808, fails the
// conversion and gives none too.
std::optional<qint64> PlistDict::number(const QString& key) const {
    const auto value = values_.value(key);
    if (!value || value->name != QStringLiteral("integer"))
        return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = value->text.trimmed();
    if (!decimal.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return parsed;
}

// Entries that are not dictionaries are left out, so the size counts the readable dictionaries and
// not the array's elements.
QList<PlistDict> PlistDict::objects(const QString& key) const {
    QList<PlistDict> result;
    const auto value = values_.value(key);
    if (!value || value->name != QStringLiteral("array"))
        return result;
    for (const auto& child : value->children) {
        if (auto dict = parse(*child))
            result << std::move(*dict);
    }
    return result;
}

// Like objects(), but keeps the string entries and drops the rest.
QStringList PlistDict::strings(const QString& key) const {
    QStringList result;
    const auto value = values_.value(key);
    if (!value || value->name != QStringLiteral("array"))
        return result;
    for (const auto& child : value->children) {
        if (child->name == QStringLiteral("string"))
            result << child->text;
    }
    return result;
}

} // namespace qb
