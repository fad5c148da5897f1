// Feeds arbitrary bytes to the translation catalog loader. The catalog's own reader
// takes only the plain shape the catalog is written in and must read it exactly as the
// TOML library does; anything else goes to the library. So whenever the reader gives
// tables, the library must give the same tables for the same text, or fail only where
// the loader fails too (a language missing). A catalog that loads has a table for
// every language asked for, and every key of the source language translates in every
// language.

#include "FuzzSupport.h"

#include "core/Exception.h"
#include "core/loc/CatalogReader.h"
#include "core/loc/TranslationCatalog.h"

using namespace qb;
using qb::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QStringList languages = {QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("de")};
    const QString source = QStringLiteral("pl");
    const QByteArray bytes = fuzz::bytesOf(data, size);
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    const QString text = QString::fromUtf8(body);

    // The reader takes only well-formed UTF-8, so whatever it reads is the very text
    // the library gets.
    const std::optional<CatalogReader::Tables> read = CatalogReader::read(body, languages);
    if (read) {
        require(text.toUtf8() == body);
        bool everyLanguage = true;
        for (const QString& language : languages)
            everyLanguage = everyLanguage && read->contains(language);
        try {
            const TranslationCatalog library = TranslationCatalog::parseAsToml(text, languages, source);
            require(library.tables() == *read);
        } catch (const Exception&) {
            require(!everyLanguage);
        }
    }

    std::optional<TranslationCatalog> catalog;
    try {
        catalog = TranslationCatalog::parseUtf8(bytes, languages, source);
    } catch (const Exception&) {
        return 0;
    }
    for (const QString& language : languages)
        require(catalog->tables().contains(language));
    int checked = 0;
    const TranslationCatalog::Table& sourceTable = catalog->tables().value(source);
    for (auto it = sourceTable.cbegin(); it != sourceTable.cend() && checked < 64; ++it, ++checked) {
        for (const QString& language : languages)
            require(!catalog->translate(language, it.key()).isNull());
    }
    return 0;
}
