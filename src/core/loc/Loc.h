#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <optional>

namespace qb {

class TranslationCatalog;

// One named argument of a translated text: {name} in the template takes value,
// written with the invariant (C) number format. A null value writes nothing.
struct LocArg {
    QString name;
    QVariant value;
};
using LocArgs = QList<LocArg>;

// The process-wide entry point to the catalog: holds the current language,
// translates keys with named arguments, writes counts with the right plural word, and
// tells bound views when the language changes so open windows re-read their texts.
class Loc : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    static Loc& instance();
    static const QStringList& languages();
    static const TranslationCatalog& catalog();
    static QString sourceLanguage() { return QStringLiteral("pl"); }

    QString language() const;
    // Normalises the code; on a real change raises propertyChanged for "Language",
    // "Item[]" and "Item", then languageChanged.
    void setLanguage(const QString& code);
    // The bindable indexer: tr(key) with no fallback and no arguments.
    QString operator[](const QString& key) const { return tr(key); }

    // Placeholders are filled only when arguments are given; otherwise the stored text
    // comes back exactly, doubled braces included.
    static QString tr(const QString& key, const LocArgs& args = {});
    static QString tr(const QString& key, const std::optional<QString>& fallback, const LocArgs& args = {});

    static QString normalizeLanguage(const QString& code);
    static QString preferredLanguage(const QStringList& systemLanguages);
    static QString languageName(const QString& code);

    static QString formatItemCount(qint64 count);
    static QString formatFileCount(qint64 count);
    static QString formatDirectoryCount(qint64 count);
    static QString formatDayCount(qint64 count);
    static QString formatNamed(const QString& templateText, const LocArgs& args);
    // 0 for the first Polish form (1), 1 for 2-4 outside 12-14, 2 for every other n.
    static int polishPlural(quint64 n);

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);
    void languageChanged();

private:
    Loc() = default;
    std::atomic<int> languageIndex_{0};
};

} // namespace qb
