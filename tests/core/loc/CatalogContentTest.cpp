// Content checks of the shipped translation catalog: every language must carry the
// same keys with usable texts, or a window falls back to Polish (or fails) at run time.

#include "CatalogKeys.h"
#include "core/loc/Loc.h"
#include "core/loc/TranslationCatalog.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>

namespace {

// The order of this list matters as well as its contents: LanguageTablesAppearInTheFixedOrder
// compares it element by element with the table headers in the raw catalog. The same list is
// handed to the catalog loader and drives the per-language loops, so a language added here is
// picked up by those tests. The endonym map further down has its own entries and must be extended
// by hand.
const QStringList kLanguages{QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("es"),
                             QStringLiteral("de"), QStringLiteral("fr")};

// Reads the catalog as raw text, because the order of the table headers is checked on the text
// itself and not on the parsed tables. The ":/" in front of the name selects Qt's resource system
// instead of the disk. A resource that cannot be opened gives an empty string, which the caller
// has to test before searching it.
QString embeddedCatalogText() {
    QFile file(QStringLiteral(":/") + qb::TranslationCatalog::resourceName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The catalog is loaded on the first call and then shared by the tests that run in the same
// process. The reference is const and stays valid until the program ends, so tests may keep
// references into its tables. The first call should come from a test body, since kLanguages is
// itself set up during static initialization.
const qb::TranslationCatalog& shippedCatalog() {
    static const qb::TranslationCatalog catalog =
        qb::TranslationCatalog::loadEmbedded(kLanguages, QStringLiteral("pl"));
    return catalog;
}

// Expands the grouped key list into full keys, in the order of the groups and of the names inside
// them. The group {"archive.level", "none, fastest, normal, maximum"} becomes archive.level.none,
// archive.level.fastest, archive.level.normal and archive.level.maximum. Duplicates are kept on
// purpose of counting: the size test compares this list with a set built from it.
QStringList expectedKeys() {
    QStringList keys;
    for (const auto& group : qb::catalog_test::kCatalogKeyGroups) {
        // A string_view need not end in a zero byte, so the length is passed along with the
        // pointer.
        const QString prefix = QString::fromUtf8(group.prefix.data(), qsizetype(group.prefix.size()));
        const QString names = QString::fromUtf8(group.names.data(), qsizetype(group.names.size()));
        // Splitting at the comma leaves the space that follows it in the name, hence the trimming.
        // SkipEmptyParts drops only parts of zero length: "a,,b" gives two keys, while "a, ,b"
        // still gives a third one that ends in a bare dot.
        for (const QString& name : names.split(QLatin1Char(','), Qt::SkipEmptyParts))
            keys.append(prefix + QLatin1Char('.') + name.trimmed());
    }
    return keys;
}

// Field names as Loc::formatNamed sees them: doubled braces are literal text.
QSet<QString> placeholdersOf(QString text) {
    // The doubled braces must go before the search, or the inner part of an escaped pair would be
    // taken for a field. "{done} of {{total}}" shrinks to "{done} of total" and yields only done.
    text.replace(QStringLiteral("{{"), QString()).replace(QStringLiteral("}}"), QString());
    // The capture excludes both kinds of brace, so a match is the innermost closed pair. A lone
    // brace matches nothing and goes unnoticed here; the formatting test further down covers that
    // case. "{}" does match, with an empty name.
    static const QRegularExpression field(QStringLiteral("\\{([^{}]*)\\}"));
    QSet<QString> names;
    for (auto it = field.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    // Being a set, the result ignores order and repetition, so a translation may move a
    // placeholder or use it twice and still compare equal.
    return names;
}

// A QSet has no stable iteration order, so the names are sorted to keep failure messages the same
// from run to run. The names path and error come out as "{error}, {path}", and an empty set as
// "{}".
QString describe(const QSet<QString>& names) {
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return QLatin1Char('{') + sorted.join(QStringLiteral("}, {")) + QLatin1Char('}');
}

// Guards the key list itself, before it is used to judge the translations. A name lost or fused by
// a missing comma changes the counts here, even if the catalog has the same mistake.
TEST(CatalogContentTest, KeyListMatchesTheDeclaredAreaSizes) {
    const QStringList keys = expectedKeys();
    // This total is the sum of the area sizes declared below, so adding or removing a key means
    // changing both numbers.
    EXPECT_EQ(keys.size(), 1640);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size()) << "a key is listed twice";

    // An area is the part of a key before its first dot, and its subgroups count towards it. For
    // archive that is 1 direct key, 2 for encryption, 10 for format and 4 for level, which makes
    // 17.
    const std::map<QString, int> declared{
        {"dialog", 689},  {"settings", 147}, {"sync", 95},      {"status", 101},   {"error", 149},
        {"pairing", 61},  {"compare", 61},   {"panel", 61},     {"action", 38},    {"context", 34},
        {"ftp", 33},      {"help", 36},      {"terminal", 24},  {"shortcuts", 20}, {"archive", 17},
        {"favorite", 16}, {"command", 12},   {"menu", 11},      {"common", 8},     {"drives", 10},
        {"language", 5},  {"lan", 4},        {"file_table", 4}, {"volume", 4}};
    std::map<QString, int> counted;
    // An area that is not declared gets its own entry in the map, so the comparison fails for a
    // new area as well as for a wrong count.
    for (const QString& key : keys)
        ++counted[key.section(QLatin1Char('.'), 0, 0)];
    EXPECT_EQ(counted, declared);
}

TEST(CatalogContentTest, LanguageTablesAppearInTheFixedOrder) {
    const QString text = embeddedCatalogText();
    // Stops here when there is no text, since otherwise the failure would look like a wrong table
    // order.
    ASSERT_FALSE(text.isEmpty()) << "the catalog resource is missing";

    // With MultilineOption, ^ and $ match at each line, so only a bracketed name that starts a
    // line and has nothing but white space after it counts as a header. The white space also
    // covers the carriage return of a Windows line ending.
    static const QRegularExpression header(QStringLiteral("^\\[([^\\]]+)\\]\\s*$"),
                                           QRegularExpression::MultilineOption);
    QStringList tables;
    for (auto it = header.globalMatch(text); it.hasNext();)
        tables.append(it.next().captured(1).trimmed());
    // Comparing lists instead of sets makes a swapped, repeated, missing or additional header
    // fail.
    EXPECT_EQ(tables, kLanguages);
}

// Checks both directions for each language: a listed key without a text, and a text whose key is
// not listed. The other tests look up keys with value(), which does not tell an absent key from an
// empty text, so they lean on this one.
TEST(CatalogContentTest, EveryLanguageHoldsExactlyTheListedKeys) {
    const QStringList keys = expectedKeys();
    const QSet<QString> expected(keys.begin(), keys.end());
    const auto& tables = shippedCatalog().tables();
    // The loop visits only the listed languages. Equal sizes, together with the contains check for
    // each of them, rule out a table for some other language.
    ASSERT_EQ(tables.size(), kLanguages.size());

    for (const QString& language : kLanguages) {
        // Adds the language to the failures reported inside this pass of the loop; the assertions
        // below do not all name it themselves.
        SCOPED_TRACE(language.toStdString());
        ASSERT_TRUE(tables.contains(language));
        const auto& table = tables.value(language);
        QSet<QString> present;
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            present.insert(it.key());

        // The two lists are the set differences in each direction. With a and b expected and b and
        // c present, missing ends up as a and extra as c. They are sorted because they come from
        // sets, whose order can vary.
        QStringList missing = QStringList(expected.begin(), expected.end());
        missing.removeIf([&](const QString& key) { return present.contains(key); });
        QStringList extra = QStringList(present.begin(), present.end());
        extra.removeIf([&](const QString& key) { return expected.contains(key); });
        missing.sort();
        extra.sort();
        EXPECT_TRUE(missing.isEmpty()) << "missing: " << missing.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(extra.isEmpty()) << "not in the key list: "
                                     << extra.join(QStringLiteral(", ")).toStdString();
    }
}

// Trimming makes a text of only spaces, tabs or line breaks count as empty. The loop walks the
// keys that are present, so a key that is absent altogether is left to the key comparison above.
TEST(CatalogContentTest, NoTextIsEmptyOrBlank) {
    for (const QString& language : kLanguages) {
        const auto table = shippedCatalog().tables().value(language);
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            EXPECT_FALSE(it.value().trimmed().isEmpty())
                << language.toStdString() << " " << it.key().toStdString();
    }
}

// English serves as the reference, so its own pass in the inner loop compares equal by
// construction. An absent text has no placeholders: it fails here only if the English one has
// some. A key absent from every language passes, and is caught by the key comparison instead.
TEST(CatalogContentTest, EveryLanguageUsesTheSamePlaceholders) {
    const auto& tables = shippedCatalog().tables();
    const auto english = tables.value(QStringLiteral("en"));
    for (const QString& key : expectedKeys()) {
        const QSet<QString> wanted = placeholdersOf(english.value(key));
        for (const QString& language : kLanguages) {
            const QSet<QString> found = placeholdersOf(tables.value(language).value(key));
            EXPECT_EQ(found, wanted) << language.toStdString() << " " << key.toStdString() << ": "
                                     << describe(found).toStdString() << " instead of "
                                     << describe(wanted).toStdString();
        }
    }
}

// A lone or unclosed brace would only surface when the text is shown with arguments.
TEST(CatalogContentTest, EveryTextFormatsWithItsOwnPlaceholders) {
    const auto& tables = shippedCatalog().tables();
    for (const QString& language : kLanguages) {
        const auto table = tables.value(language);
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            // The first entry keeps the argument list from being empty, so a text without
            // placeholders is formatted with an argument too.
            qb::LocArgs args{{QStringLiteral("__unused"), 0}};
            for (const QString& name : placeholdersOf(it.value()))
                args.append({name, QStringLiteral("x")});
            // The arguments are taken from the text itself, so this checks the brace syntax and
            // not agreement between languages. EXPECT lets the loop go on after a throw, and one
            // run can name several broken texts.
            EXPECT_NO_THROW(qb::Loc::formatNamed(it.value(), args))
                << language.toStdString() << " " << it.key().toStdString();
        }
    }
}

TEST(CatalogContentTest, LanguageNamesAreTheSameEndonymsEverywhere) {
    // These literals become QString by way of UTF-8, so this source must stay UTF-8 encoded for
    // "Español" and "Français" to compare equal. Each of the five tables must hold all five names
    // unchanged, which makes 25 comparisons.
    const std::map<QString, QString> endonyms{
        {"pl", "Polski"}, {"en", "English"}, {"es", "Español"}, {"de", "Deutsch"}, {"fr", "Français"}};
    for (const QString& language : kLanguages)
        for (const auto& [code, name] : endonyms)
            EXPECT_EQ(shippedCatalog().tables().value(language).value("language.name." + code), name)
                << language.toStdString() << " " << code.toStdString();
}

// One expected English text. Both pointers refer to string literals, which live as long as the
// program, so the cases can be copied freely as test parameters.
struct EnglishCase {
    // Full dotted key, which also supplies the name of the generated test.
    const char* key;
    // Compared exactly as UTF-8, including "&" marks, tabs, line breaks, runs of spaces and
    // placeholders.
    const char* text;
};

class CatalogEnglishTextTest : public ::testing::TestWithParam<EnglishCase> {};

// The contains check comes first so that a renamed or removed key is reported as such, and not as
// a difference from an empty text.
TEST_P(CatalogEnglishTextTest, MatchesTheProductWording) {
    const auto english = shippedCatalog().tables().value(QStringLiteral("en"));
    const QString key = QString::fromUtf8(GetParam().key);
    ASSERT_TRUE(english.contains(key));
    EXPECT_EQ(english.value(key), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    SelectedKeys, CatalogEnglishTextTest,
    ::testing::Values(
        EnglishCase{"dialog.compress.title", "Compress"},
        EnglishCase{"dialog.compress.progress_stats",
                    "Compressed {done} of {total} ({percent}%)    Speed: {speed}/s    Time: {elapsed}"},
        EnglishCase{"dialog.entry_stats.unreadable_count", "Unreadable directories"},
        EnglishCase{"action.compare_directories", "&Compare Directories...\tShift+F2"},
        EnglishCase{"error.edit_save_text", "Could not save changes to the file:\n\n{path}\n\n{error}"},
        EnglishCase{"sync.import.read_error", "Could not read the file:\n{error}"},
        EnglishCase{"status.copy_all_ignored",
                    "Nothing was copied. Check whether rules in .qbignore.txt blocked the transfer."},
        EnglishCase{"settings.directory_history_limit", "Directory history length:"},
        EnglishCase{"compare.sync.title", "Directory Synchronization"},
        EnglishCase{"pairing.title", "Pair Computers"},
        EnglishCase{"panel.disc_template.usage", "{disc}: {used} of {capacity} ({percent}%) · {free} free"},
        EnglishCase{"shortcuts.restore_all", "Restore All Defaults"},
        EnglishCase{"favorite.edit.name_label", "&Name:"}, EnglishCase{"context.open_with", "Open With"},
        EnglishCase{"menu.functions.search", "&Search..."}, EnglishCase{"common.quoted", "“{text}”"},
        EnglishCase{"drives.no_label", "(no label)"}, EnglishCase{"archive.level.none", "No compression"},
        EnglishCase{"ftp.protocol.sftp", "SFTP"},
        EnglishCase{"lan.files.disabled",
                    "On the other computer, enable file sharing with paired computers in Settings → "
                    "Synchronization."}),
    [](const ::testing::TestParamInfo<EnglishCase>& info) {
        // GoogleTest wants parameter names made of letters, digits and underscores, so
        // dialog.compress.title becomes dialog_compress_title. The names must also be unique
        // within the suite: two keys that differ only in a dot against an underscore would
        // collide, as would the same key listed twice.
        std::string name = info.param.key;
        for (char& c : name)
            if (c == '.')
                c = '_';
        return name;
    });

} // namespace
