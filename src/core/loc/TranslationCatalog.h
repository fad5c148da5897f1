#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace qb {

// The texts of every interface language, parsed once from the embedded TOML
// resource. Read-only after loading, so any thread may read it.
class TranslationCatalog {
public:
    using Table = QHash<QString, QString>;

    static TranslationCatalog loadEmbedded(const QStringList& languages, const QString& sourceLanguage);
    // The catalog's own plain shape goes through CatalogReader; any other text through
    // the TOML library (parseAsToml), which gives the same tables and words the errors.
    static TranslationCatalog parse(const QString& text, const QStringList& languages,
                                    const QString& sourceLanguage);
    // UTF-8 bytes as the resource holds them: a byte-order mark is skipped.
    static TranslationCatalog parseUtf8(const QByteArray& bytes, const QStringList& languages,
                                        const QString& sourceLanguage);
    static TranslationCatalog parseAsToml(const QString& text, const QStringList& languages,
                                          const QString& sourceLanguage);

    // The key's text in language, else in the source language, else fallback; else
    // KeyNotFoundException.
    QString translate(const QString& language, const QString& key,
                      const std::optional<QString>& fallback = std::nullopt) const;

    const QHash<QString, Table>& tables() const { return tables_; }
    const QString& sourceLanguage() const { return sourceLanguage_; }

    static const QString& resourceName();

private:
    static TranslationCatalog fromTables(QHash<QString, Table> tables, const QStringList& languages,
                                         const QString& sourceLanguage);
    void requireEveryLanguage(const QStringList& languages) const;

    QHash<QString, Table> tables_;
    QString sourceLanguage_;
};

} // namespace qb
