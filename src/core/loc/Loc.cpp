/*
 * Holds the current interface language and produces all text that depends on it: catalog
 * translations with named fields filled in, and counts with the right plural form. The language is
 * kept as an atomic index into languages(), and that same order picks the row of the count words.
 * A lookup reads the index, asks the shared catalog for the text and, if arguments were given,
 * passes it through formatNamed. setLanguage changes only the index and then signals, so texts
 * already handed out stay as they are.
 */
#include "core/loc/Loc.h"

#include "core/Exception.h"
#include "core/loc/TranslationCatalog.h"

#include <array>
#include <cstdlib>

namespace qb {

namespace {

struct CountWords {
    const char16_t* singular;
    const char16_t* plural;
    const char16_t* polishMany; // only the Polish row uses the third form
};

// Per language (pl, en, es, de, fr): items, files, directories, days.
const std::array<std::array<CountWords, 4>, 5> countWords = {{
    {{{u"element", u"elementy", u"elementów"},
      {u"plik", u"pliki", u"plików"},
      {u"katalog", u"katalogi", u"katalogów"},
      {u"dzień", u"dni", u"dni"}}},
    {{{u"item", u"items", nullptr}, {u"file", u"files", nullptr}, {u"folder", u"folders", nullptr}, {u"day", u"days", nullptr}}},
    {{{u"elemento", u"elementos", nullptr},
      {u"archivo", u"archivos", nullptr},
      {u"carpeta", u"carpetas", nullptr},
      {u"día", u"días", nullptr}}},
    {{{u"Element", u"Elemente", nullptr},
      {u"Datei", u"Dateien", nullptr},
      {u"Ordner", u"Ordner", nullptr},
      {u"Tag", u"Tage", nullptr}}},
    {{{u"élément", u"éléments", nullptr},
      {u"fichier", u"fichiers", nullptr},
      {u"dossier", u"dossiers", nullptr},
      {u"jour", u"jours", nullptr}}},
}};

// The values are the column numbers of countWords, so both must change together.
enum class CountKind { Items = 0, Files = 1, Directories = 2, Days = 3 };

QString formatCount(qint64 count, CountKind kind) {
    // This index picks the row of countWords and the case below, so reordering languages() means
    // changing both as well.
    const int language = Loc::languages().indexOf(Loc::instance().language());
    const CountWords& words = countWords[language < 0 ? 0 : language][static_cast<int>(kind)];
    // The plural form is chosen from the magnitude, negated as unsigned so that the smallest
    // qint64 works too. The number itself is printed with its sign.
    const quint64 n = count < 0 ? quint64(0) - quint64(count) : quint64(count);
    const char16_t* word;
    switch (language) {
    case 0: {
        // This gives 1 plik, 2 pliki, 5 plików.
        const int form = Loc::polishPlural(n);
        word = form == 0 ? words.singular : form == 1 ? words.plural : words.polishMany;
        break;
    }
    // French uses the singular for zero as well: "0 fichier", where English has "0 files".
    case 4:
        word = n <= 1 ? words.singular : words.plural;
        break;
    default:
        // Item counts in en/es/de test the signed count, so -1 takes the plural.
        if (kind == CountKind::Items)
            word = count == 1 ? words.singular : words.plural;
        else
            word = n == 1 ? words.singular : words.plural;
        break;
    }
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf16(word);
}

// Text for one template field. An invalid or null value leaves the field empty. Floating-point
// numbers get a decimal point in every language, and 15 or 7 significant digits hide binary
// rounding: 0.1 + 0.2 shows as 0.3. Booleans are spelled out because QVariant would write them in
// lower case.
QString argumentText(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::Float:
        return QString::number(value.toFloat(), 'g', 7);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return value.toString();
    }
}

} // namespace

Loc& Loc::instance() {
    // The object is never deleted, so the reference stays valid even while other statics are
    // destroyed at exit.
    static Loc* loc = [] {
        catalog(); // a broken catalog fails at first use, not at the first lookup
        return new Loc();
    }();
    return *loc;
}

const QStringList& Loc::languages() {
    static const QStringList list = {QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("es"),
                                     QStringLiteral("de"), QStringLiteral("fr")};
    return list;
}

// Loaded once with the tables of all languages, so switching the language reloads nothing.
// instance() calls this while its own static is being initialised, so loading must not call
// instance() in turn.
const TranslationCatalog& Loc::catalog() {
    static const TranslationCatalog loaded = TranslationCatalog::loadEmbedded(languages(), sourceLanguage());
    return loaded;
}

QString Loc::language() const { return languages().at(languageIndex_.load(std::memory_order_acquire)); }

void Loc::setLanguage(const QString& code) {
    // normalizeLanguage returns either a listed code or the source language. The source language
    // must therefore be in languages(), or -1 would be stored here and language() would use it as
    // a position.
    const int index = languages().indexOf(normalizeLanguage(code));
    if (index == languageIndex_.load(std::memory_order_acquire))
        return;
    // Stored before the signals, so a slot that calls language() or tr() already gets the new
    // language. Setting the current language again signals nothing.
    languageIndex_.store(index, std::memory_order_release);
    Q_EMIT propertyChanged(QStringLiteral("Language"));
    Q_EMIT propertyChanged(QStringLiteral("Item[]"));
    Q_EMIT propertyChanged(QStringLiteral("Item"));
    Q_EMIT languageChanged();
}

QString Loc::tr(const QString& key, const LocArgs& args) { return tr(key, std::nullopt, args); }

QString Loc::tr(const QString& key, const std::optional<QString>& fallback, const LocArgs& args) {
    const QString text = catalog().translate(instance().language(), key, fallback);
    // Without arguments the text is not parsed at all: doubled braces stay doubled, and a field
    // such as {name} is returned as written.
    return args.isEmpty() ? text : formatNamed(text, args);
}

// Accepts bare codes only, in any case and with blanks around them: " DE " gives "de", but "de-DE"
// is not in the list and gives the source language.
QString Loc::normalizeLanguage(const QString& code) {
    const QString trimmed = code.trimmed().toLower();
    if (trimmed.isEmpty())
        return sourceLanguage();
    return languages().contains(trimmed) ? trimmed : sourceLanguage();
}

// The first entry that names an available language wins, so the order of the list matters:
// "it_IT", "de_DE.UTF-8", "fr" gives "de".
QString Loc::preferredLanguage(const QStringList& systemLanguages) {
    for (const QString& entry : systemLanguages) {
        QString code = entry.trimmed();
        if (code.isEmpty())
            continue;
        // Cuts the region, encoding or modifier at the first separator, so "de_DE.UTF-8" becomes
        // "de".
        for (qsizetype i = 0; i < code.size(); ++i) {
            const QChar c = code.at(i);
            if (c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('@')) {
                code.truncate(i);
                break;
            }
        }
        code = code.toLower();
        if (languages().contains(code))
            return code;
    }
    // The fallback is fixed here and does not go through sourceLanguage(), unlike the one in
    // normalizeLanguage.
    return QStringLiteral("en");
}

QString Loc::languageName(const QString& code) {
    // Endonyms are read from the source table whatever the current language.
    return catalog().translate(sourceLanguage(), QStringLiteral("language.name.") + normalizeLanguage(code));
}

// Returns 0 for exactly one, 1 for the form used with 2 to 4, and 2 for everything else, zero
// included.
int Loc::polishPlural(quint64 n) {
    if (n == 1)
        return 0;
    const quint64 lastDigit = n % 10;
    const quint64 lastTwo = n % 100;
    // The last digit decides except in the teens: 22 gives 1, but 12 and 112 give 2. 21 also gives
    // 2, since only the number 1 itself takes the singular.
    if (lastDigit >= 2 && lastDigit <= 4 && (lastTwo < 12 || lastTwo > 14))
        return 1;
    return 2;
}

QString Loc::formatItemCount(qint64 count) { return formatCount(count, CountKind::Items); }
QString Loc::formatFileCount(qint64 count) { return formatCount(count, CountKind::Files); }
QString Loc::formatDirectoryCount(qint64 count) { return formatCount(count, CountKind::Directories); }
QString Loc::formatDayCount(qint64 count) { return formatCount(count, CountKind::Days); }

// Fills the fields in one pass from left to right. Inserted values are not scanned again, so
// braces in a file name come out unchanged. With n = 5, "{{{n}}}" gives "{5}": a doubled brace,
// the field, then a doubled brace.
QString Loc::formatNamed(const QString& templateText, const LocArgs& args) {
    QString out;
    out.reserve(templateText.size() + 16);
    const qsizetype n = templateText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = templateText.at(i);
        if (c == QLatin1Char('{')) {
            if (i + 1 < n && templateText.at(i + 1) == QLatin1Char('{')) {
                out += QLatin1Char('{');
                ++i;
                continue;
            }
            // The field ends at the first closing brace, so a name cannot contain one. What lies
            // between is compared exactly, with case and blanks counting.
            const qsizetype close = templateText.indexOf(QLatin1Char('}'), i + 1);
            if (close < 0)
                throw FormatException(QStringLiteral("Niedomknięte pole '{' w szablonie tłumaczenia."));
            const QString name = templateText.mid(i + 1, close - i - 1);
            const LocArg* found = nullptr;
            // If a name was passed twice, the first argument is used. Arguments that no field
            // mentions are ignored.
            for (const LocArg& arg : args) {
                if (arg.name == name) {
                    found = &arg;
                    break;
                }
            }
            if (!found)
                throw KeyNotFoundException(QStringLiteral("Brak argumentu '") + name +
                                           QStringLiteral("' dla pola szablonu tłumaczenia."));
            out += argumentText(found->value);
            // Moves to the closing brace; the loop's own step then goes past it, so it is not
            // taken for a lone one.
            i = close;
        } else if (c == QLatin1Char('}')) {
            if (i + 1 < n && templateText.at(i + 1) == QLatin1Char('}')) {
                out += QLatin1Char('}');
                ++i;
                continue;
            }
            throw FormatException(QStringLiteral("Samotny '}' w szablonie tłumaczenia."));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace qb
