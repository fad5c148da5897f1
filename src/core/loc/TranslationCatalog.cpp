/*
 * Loads the translation tables, one per language, and looks up texts in them. Bytes or text first
 * go to CatalogReader; when it returns no tables, the same text goes through the TOML library
 * instead. Both routes end in requireEveryLanguage, so a catalog is returned only if each
 * requested language has a table. After that, translate only reads: it tries the asked language,
 * then the source language, then the caller's fallback, and throws when all three give nothing.
 */
#include "core/loc/TranslationCatalog.h"

#include "core/Exception.h"
#include "core/configuration/TomlNesting.h"
#include "core/loc/CatalogReader.h"

#include <QResource>
#include <sstream>
#include "core/configuration/TomlLibrary.h"

namespace qb {

namespace {

QString invalidValue(const QString& key) {
    return QStringLiteral("Nieprawidłowa wartość tłumaczenia dla klucza: ") + key;
}

} // namespace

const QString& TranslationCatalog::resourceName() {
    static const QString name = QStringLiteral("QuillBarrow.Core.resources.i18n.toml");
    return name;
}

TranslationCatalog TranslationCatalog::loadEmbedded(const QStringList& languages,
                                                    const QString& sourceLanguage) {
    // The resource's own bytes, unpacked once, without a copy through a QFile.
    const QResource resource(QStringLiteral(":/") + resourceName());
    // Checked before the data is read, so a missing resource is reported by name and not as a
    // catalog without languages.
    if (!resource.isValid())
        throw InvalidDataException(QStringLiteral("Brak zasobu ") + resourceName() +
                                   QStringLiteral(" w qb_core"));
    return parseUtf8(resource.uncompressedData(), languages, sourceLanguage);
}

TranslationCatalog TranslationCatalog::parseUtf8(const QByteArray& bytes, const QStringList& languages,
                                                 const QString& sourceLanguage) {
    // A view into bytes, so dropping the three-byte mark moves the start and copies nothing. Both
    // routes below read this shortened view, so neither meets the mark.
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    std::optional<CatalogReader::Tables> tables = CatalogReader::read(text, languages);
    if (!tables)
        return parseAsToml(QString::fromUtf8(text), languages, sourceLanguage);
    return fromTables(std::move(*tables), languages, sourceLanguage);
}

TranslationCatalog TranslationCatalog::parse(const QString& text, const QStringList& languages,
                                             const QString& sourceLanguage) {
    std::optional<CatalogReader::Tables> tables = CatalogReader::read(text.toUtf8(), languages);
    if (!tables)
        return parseAsToml(text, languages, sourceLanguage);
    return fromTables(std::move(*tables), languages, sourceLanguage);
}

TranslationCatalog TranslationCatalog::fromTables(QHash<QString, Table> tables, const QStringList& languages,
                                                  const QString& sourceLanguage) {
    TranslationCatalog catalog;
    catalog.sourceLanguage_ = sourceLanguage;
    catalog.tables_ = std::move(tables);
    // Must follow the move into tables_, because the check looks there and not at the parameter.
    catalog.requireEveryLanguage(languages);
    return catalog;
}

void TranslationCatalog::requireEveryLanguage(const QStringList& languages) const {
    for (const QString& language : languages) {
        if (!tables_.contains(language))
            throw InvalidDataException(QStringLiteral("Brak tabeli tłumaczeń dla języka: ") + language);
    }
}

TranslationCatalog TranslationCatalog::parseAsToml(const QString& text, const QStringList& languages,
                                                   const QString& sourceLanguage) {
    TranslationCatalog catalog;
    catalog.sourceLanguage_ = sourceLanguage;

    // The nesting check and the parser read this one UTF-8 copy, and the check comes first so that
    // a text it rejects never reaches the parser.
    const std::string utf8 = text.toStdString();
    TomlNesting::check(utf8);
    std::istringstream stream(utf8);
    toml::value document;
    try {
        document = toml::parse(stream, "i18n.toml");
    } catch (const toml::syntax_error& error) {
        throw FormatException(QString::fromUtf8(error.what()));
    }

    // Languages are walked in file order; a later table of the same language
    // replaces the earlier one (toml11 merges duplicates into one table anyway).
    for (const auto& [tableName, tableValue] : document.as_table()) {
        const QString name = QString::fromStdString(tableName);
        // Tables for languages nobody asked for are skipped before their contents are looked at,
        // so a non-string value there raises no error.
        if (!languages.contains(name))
            continue;
        if (tableValue.is_array())
            throw InvalidDataException(invalidValue(name)); // [[pl]]: an array of tables
        // With "pl = 1" at the top level nothing is stored for pl, and the check after the loop
        // then reports pl as missing.
        if (!tableValue.is_table())
            continue; // a plain key outside any table
        Table table;
        table.reserve(static_cast<qsizetype>(tableValue.as_table().size()));
        for (const auto& [key, value] : tableValue.as_table()) {
            const QString keyText = QString::fromStdString(key);
            // A dotted key or a sub-table shows up as a nested table.
            if (!value.is_string())
                throw InvalidDataException(invalidValue(QStringLiteral("%1.%2").arg(name, keyText)));
            table.insert(keyText, QString::fromStdString(value.as_string().str));
        }
        catalog.tables_.insert(name, std::move(table));
    }

    // Runs after the whole document, since a language may stand anywhere in it; an empty table
    // still counts as present.
    catalog.requireEveryLanguage(languages);
    return catalog;
}

QString TranslationCatalog::translate(const QString& language, const QString& key,
                                      const std::optional<QString>& fallback) const {
    auto table = tables_.constFind(language);
    if (table != tables_.constEnd()) {
        auto it = table->constFind(key);
        if (it != table->constEnd())
            return *it;
    }
    // When language is already the source language this repeats the same miss and falls through to
    // the fallback.
    auto source = tables_.constFind(sourceLanguage_);
    if (source != tables_.constEnd()) {
        auto it = source->constFind(key);
        if (it != source->constEnd())
            return *it;
    }
    // Tests whether a fallback was given, not what it holds: an empty string is returned as it is,
    // and only nullopt leads to the exception.
    if (fallback)
        return *fallback;
    throw KeyNotFoundException(QStringLiteral("Brak tłumaczenia dla klucza: ") + key);
}

} // namespace qb
