/*
 * Tests the translation texts from the bottom up: parsing and lookup in a TranslationCatalog, then
 * Loc, which adds the current language, placeholders and plural forms, and last the byte units and
 * digit grouping. Small catalogs written here show the parser's rules, while the Loc tests read
 * the embedded catalog and so depend on its real wording. The current language and the decimal
 * mode are process-wide, so tests pick the language through LanguageScope and put the decimal mode
 * back by hand.
 */
#include "core/Exception.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"
#include "core/loc/TranslationCatalog.h"

#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

using test::LanguageScope;

const QStringList languages = {QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("es"),
                               QStringLiteral("de"), QStringLiteral("fr")};

// The key before [pl] and the whole [other] table show what the parser ignores, even a number
// there. The extra text lands after [other], so it has to open a table of its own or its keys
// would be ignored too.
QString catalogText(const char* extra = "") {
    return QString::fromUtf8(R"(top = "ignored"
[pl]
"a.only_pl" = "tylko polski"
"a.both" = "oba"
[en]
"a.both" = "both"
[es]
[de]
[fr]
[other]
"x" = 1
)") + QString::fromUtf8(extra);
}

template <typename Error>
QString errorOf(const std::function<void()>& call) {
    // Only Error is caught; another exception type leaves the helper and fails the test. The text
    // returned without an exception matches no expected message, so a missing error is noticed.
    try {
        call();
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(TranslationCatalog, TranslateFallsBackToPolishThenToTheFallback) {
    const auto catalog = TranslationCatalog::parse(catalogText(), languages, QStringLiteral("pl"));
    EXPECT_EQ(catalog.translate(QStringLiteral("en"), QStringLiteral("a.both")), QStringLiteral("both"));
    // The German table has no such key, so the Polish text answers. The next key is in neither
    // table: it gives the fallback if there is one and throws otherwise.
    EXPECT_EQ(catalog.translate(QStringLiteral("de"), QStringLiteral("a.only_pl")), QStringLiteral("tylko polski"));
    EXPECT_EQ(catalog.translate(QStringLiteral("de"), QStringLiteral("nowhere"), QStringLiteral("fb")), QStringLiteral("fb"));
    EXPECT_EQ(errorOf<KeyNotFoundException>([&] { catalog.translate(QStringLiteral("de"), QStringLiteral("nowhere")); }),
              QStringLiteral("Brak tłumaczenia dla klucza: nowhere"));
}

TEST(TranslationCatalog, ParseErrors) {
    struct Case {
        QString text;
        QString message;
    };
    // Content errors name the place as table and key. The dotted a.b in [pl] is reported as pl.a,
    // because TOML reads it as a table a holding b, and a table is no text. An empty [en.x] is
    // refused for the same reason, and [[pl]] makes pl itself an array.
    const Case cases[] = {
        {QStringLiteral("[pl]\n[en]\n[es]\n[de]\n"), QStringLiteral("Brak tabeli tłumaczeń dla języka: fr")},
        {catalogText("[pl.sub]\n\"k\" = \"v\"\n"), QStringLiteral("Nieprawidłowa wartość tłumaczenia dla klucza: pl.sub")},
        {catalogText("[en.x]\n"), QStringLiteral("Nieprawidłowa wartość tłumaczenia dla klucza: en.x")},
        {QStringLiteral("[pl]\n\"n\" = 5\n[en]\n[es]\n[de]\n[fr]\n"),
         QStringLiteral("Nieprawidłowa wartość tłumaczenia dla klucza: pl.n")},
        {QStringLiteral("[pl]\na.b = \"dotted\"\n[en]\n[es]\n[de]\n[fr]\n"),
         QStringLiteral("Nieprawidłowa wartość tłumaczenia dla klucza: pl.a")},
        {QStringLiteral("[[pl]]\n[en]\n[es]\n[de]\n[fr]\n"), QStringLiteral("Nieprawidłowa wartość tłumaczenia dla klucza: pl")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(errorOf<InvalidDataException>([&] { TranslationCatalog::parse(c.text, languages, QStringLiteral("pl")); }),
                  c.message);
    }
    EXPECT_THROW(TranslationCatalog::parse(QStringLiteral("[pl\n"), languages, QStringLiteral("pl")), FormatException);
}

TEST(TranslationCatalog, EmbeddedCatalogLoadsWithEveryLanguage) {
    const auto& catalog = Loc::catalog();
    // Looks into the tables directly, since translate would answer with the Polish text and hide a
    // gap in another language.
    for (const QString& language : languages)
        EXPECT_TRUE(catalog.tables().value(language).contains(QStringLiteral("file_table.name"))) << language.toStdString();
}

TEST(Loc, TrFillsPlaceholdersOnlyWhenArgumentsAreGiven) {
    LanguageScope english("en");
    EXPECT_EQ(Loc::tr(QStringLiteral("file_table.size")), QStringLiteral("Size"));
    EXPECT_EQ(Loc::instance()[QStringLiteral("file_table.size")], QStringLiteral("Size"));
    EXPECT_EQ(Loc::tr(QStringLiteral("error.transfer_verification_failed"), {{QStringLiteral("path"), QStringLiteral("/x")}}),
              QStringLiteral("FTP/SFTP copy verification failed: /x"));
    // Without arguments the template is returned untouched, so {path} and doubled braces stay.
    // With them the fallback is formatted as well: for n = 3, "fallback {{x}} {n}" becomes
    // "fallback {x} 3".
    EXPECT_EQ(Loc::tr(QStringLiteral("error.transfer_verification_failed")),
              QStringLiteral("FTP/SFTP copy verification failed: {path}"));
    EXPECT_EQ(Loc::tr(QStringLiteral("no.such.key"), QStringLiteral("fallback {{x}}")), QStringLiteral("fallback {{x}}"));
    EXPECT_EQ(Loc::tr(QStringLiteral("no.such.key"), QStringLiteral("fallback {{x}} {n}"), {{QStringLiteral("n"), 3}}),
              QStringLiteral("fallback {x} 3"));
    EXPECT_THROW(Loc::tr(QStringLiteral("no.such.key")), KeyNotFoundException);
}

TEST(Loc, FormatNamed) {
    // An empty QVariant counts as given and prints as nothing, while an absent name throws. The
    // spaces in " padded " belong to the name, so names are not trimmed, and numbers come out
    // without digit grouping.
    const LocArgs args = {{QStringLiteral("name"), QStringLiteral("x")},
                          {QStringLiteral("count"), qint64(1234567)},
                          {QStringLiteral("ratio"), 1.5},
                          {QStringLiteral("missing"), QVariant()},
                          {QStringLiteral(" padded "), QStringLiteral("p")}};
    struct Case {
        const char* templateText;
        const char* expected;
    };
    const Case cases[] = {
        {"{name}: {count}", "x: 1234567"},
        {"{{name}} {name}", "{name} x"},
        {"}}{{", "}{"},
        {"[{missing}]", "[]"},
        {"{ padded }", "p"},
        {"{ratio}", "1.5"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Loc::formatNamed(QString::fromUtf8(c.templateText), args), QString::fromUtf8(c.expected)) << c.templateText;

    EXPECT_EQ(errorOf<FormatException>([&] { Loc::formatNamed(QStringLiteral("a {name"), args); }),
              QStringLiteral("Niedomknięte pole '{' w szablonie tłumaczenia."));
    EXPECT_EQ(errorOf<FormatException>([&] { Loc::formatNamed(QStringLiteral("a } b"), args); }),
              QStringLiteral("Samotny '}' w szablonie tłumaczenia."));
    EXPECT_EQ(errorOf<KeyNotFoundException>([&] { Loc::formatNamed(QStringLiteral("{Name}"), args); }),
              QStringLiteral("Brak argumentu 'Name' dla pola szablonu tłumaczenia."))
        << "argument names match case-sensitively";
}

TEST(Loc, CountWordsInEveryLanguage) {
    struct Case {
        const char* language;
        qint64 count;
        const char* files;
        const char* items;
        const char* directories;
        const char* days;
    };
    // Polish takes the second form when the last digit is 2 to 4 and the last two digits are not
    // 12 to 14: 22 and 1004 give "pliki", while 112 ends in 12 and gives "plików", as 0 does. The
    // sign is left out of that choice, so -3 follows 3. French uses the singular for 0 too. In
    // English, -1 is singular for files, folders and days but plural for items.
    const Case cases[] = {
        {"pl", 1, "1 plik", "1 element", "1 katalog", "1 dzień"},
        {"pl", 2, "2 pliki", "2 elementy", "2 katalogi", "2 dni"},
        {"pl", 5, "5 plików", "5 elementów", "5 katalogów", "5 dni"},
        {"pl", 12, "12 plików", "12 elementów", "12 katalogów", "12 dni"},
        {"pl", 22, "22 pliki", "22 elementy", "22 katalogi", "22 dni"},
        {"pl", 112, "112 plików", "112 elementów", "112 katalogów", "112 dni"},
        {"pl", 0, "0 plików", "0 elementów", "0 katalogów", "0 dni"},
        {"pl", -3, "-3 pliki", "-3 elementy", "-3 katalogi", "-3 dni"},
        {"pl", 1004, "1004 pliki", "1004 elementy", "1004 katalogi", "1004 dni"},
        {"en", 0, "0 files", "0 items", "0 folders", "0 days"},
        {"en", 1, "1 file", "1 item", "1 folder", "1 day"},
        {"en", -1, "-1 file", "-1 items", "-1 folder", "-1 day"},
        {"es", 1, "1 archivo", "1 elemento", "1 carpeta", "1 día"},
        {"es", 3, "3 archivos", "3 elementos", "3 carpetas", "3 días"},
        {"de", 1, "1 Datei", "1 Element", "1 Ordner", "1 Tag"},
        {"de", 2, "2 Dateien", "2 Elemente", "2 Ordner", "2 Tage"},
        {"de", -1, "-1 Datei", "-1 Elemente", "-1 Ordner", "-1 Tag"},
        {"fr", 0, "0 fichier", "0 élément", "0 dossier", "0 jour"},
        {"fr", 1, "1 fichier", "1 élément", "1 dossier", "1 jour"},
        {"fr", 2, "2 fichiers", "2 éléments", "2 dossiers", "2 jours"},
        {"fr", -1, "-1 fichier", "-1 élément", "-1 dossier", "-1 jour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
        LanguageScope scope(c.language);
        EXPECT_EQ(Loc::formatFileCount(c.count), QString::fromUtf8(c.files));
        EXPECT_EQ(Loc::formatItemCount(c.count), QString::fromUtf8(c.items));
        EXPECT_EQ(Loc::formatDirectoryCount(c.count), QString::fromUtf8(c.directories));
        EXPECT_EQ(Loc::formatDayCount(c.count), QString::fromUtf8(c.days));
    }
}

TEST(Loc, LanguageNormalisesAndNotifiesOnlyOnRealChange) {
    LanguageScope start("pl");
    QStringList events;
    int changed = 0;
    // Both lambdas write to locals of this test while Loc::instance() outlives it, so the
    // connections have to be cut before the end. The checks in between are EXPECT, not ASSERT, and
    // so cannot return early past that.
    auto c1 = QObject::connect(&Loc::instance(), &Loc::propertyChanged, [&](const QString& name) { events << name; });
    auto c2 = QObject::connect(&Loc::instance(), &Loc::languageChanged, [&] { ++changed; });

    Loc::instance().setLanguage(QStringLiteral("  DE "));
    EXPECT_EQ(Loc::instance().language(), QStringLiteral("de"));
    EXPECT_EQ(events, (QStringList{QStringLiteral("Language"), QStringLiteral("Item[]"), QStringLiteral("Item")}));
    Loc::instance().setLanguage(QStringLiteral("de"));
    EXPECT_EQ(events.size(), 3) << "setting the same language twice notifies once";
    // An unknown code becomes "pl", which is a real change from "de" and so raises the second
    // languageChanged.
    Loc::instance().setLanguage(QStringLiteral("xx"));
    EXPECT_EQ(Loc::instance().language(), QStringLiteral("pl"));
    EXPECT_EQ(changed, 2);
    QObject::disconnect(c1);
    QObject::disconnect(c2);
}

TEST(Loc, NormalizeAndPreferredLanguage) {
    EXPECT_EQ(Loc::normalizeLanguage(QString()), QStringLiteral("pl"));
    EXPECT_EQ(Loc::normalizeLanguage(QStringLiteral("   ")), QStringLiteral("pl"));
    EXPECT_EQ(Loc::normalizeLanguage(QStringLiteral(" FR ")), QStringLiteral("fr"));
    // After trimming and lower-casing, the code has to match exactly, so a region makes it unknown
    // and gives "pl".
    EXPECT_EQ(Loc::normalizeLanguage(QStringLiteral("en-GB")), QStringLiteral("pl"));

    struct Case {
        QStringList list;
        const char* expected;
    };
    // Here a code is cut at "-", "_", "." or "@" before the match, and the first supported entry
    // wins, so "en-GB" gives "en" and not the "de" after it. Blank entries are skipped, and a list
    // without a match gives "en", not "pl".
    const Case cases[] = {
        {{QStringLiteral("en-GB"), QStringLiteral("de-DE")}, "en"},
        {{QStringLiteral("zh-Hans"), QStringLiteral("pt_BR")}, "en"},
        {{QStringLiteral("fr.UTF-8"), QStringLiteral("de")}, "fr"},
        {{QStringLiteral(""), QStringLiteral("  "), QStringLiteral(" ES_es")}, "es"},
        {{QStringLiteral("de@euro")}, "de"},
        {{QStringLiteral("pl_PL.UTF-8")}, "pl"},
        {{}, "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Loc::preferredLanguage(c.list), QString::fromLatin1(c.expected)) << c.list.join(',').toStdString();
}

TEST(Loc, LanguageNamesAreEndonymsFromThePolishTable) {
    LanguageScope english("en");
    EXPECT_EQ(Loc::languageName(QStringLiteral("ES")), QStringLiteral("Español"));
    EXPECT_EQ(Loc::languageName(QStringLiteral("pl")), QStringLiteral("Polski"));
    EXPECT_EQ(Loc::languageName(QStringLiteral("zz")), QStringLiteral("Polski")) << "unknown codes normalise to pl";
}

TEST(ByteUnits, NormalizeKiloAndGrouping) {
    EXPECT_EQ(ByteUnits::normalize(QStringLiteral("DECIMAL")), QStringLiteral("decimal"));
    EXPECT_EQ(ByteUnits::normalize(QStringLiteral(" decimal ")), QStringLiteral("decimal"));
    EXPECT_EQ(ByteUnits::normalize(QStringLiteral("dec")), QStringLiteral("binary"));
    EXPECT_EQ(ByteUnits::normalize(QString()), QStringLiteral("binary"));
    EXPECT_FALSE(ByteUnits::isDecimal(QString()));

    const bool saved = ByteUnits::useDecimal();
    ByteUnits::setUseDecimal(true);
    EXPECT_EQ(ByteUnits::kilo(), 1000);
    ByteUnits::setUseDecimal(false);
    EXPECT_EQ(ByteUnits::kilo(), 1024);
    ByteUnits::setUseDecimal(saved);

    // The smallest qint64 has a magnitude one above the largest, so turning it positive in that
    // type would overflow. 999 and 1000 sit on either side of the first space.
    const std::pair<qint64, const char*> cases[] = {
        {1234567, "1 234 567"}, {-1234, "-1 234"}, {999, "999"}, {0, "0"}, {1000, "1 000"},
        {std::numeric_limits<qint64>::min(), "-9 223 372 036 854 775 808"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(ByteUnits::groupDigits(value), QString::fromLatin1(expected)) << value;
}
