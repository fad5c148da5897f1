/*
 * Holds two readings of the same catalog text against each other: the quick one, where
 * CatalogReader::read takes bytes of a plain shape and returns nothing for the rest, and the one
 * through the TOML library in parseAsToml. Helpers turn a parse into an Outcome, so failed parses
 * compare as exactly as successful ones. The tests feed the embedded catalog, a table of
 * hand-written texts, randomly damaged copies of plainCatalog and malformed UTF-8. A refusal by
 * read is a normal result, while a taken text that differs from the library's reading is a
 * failure.
 */
#include "core/loc/CatalogReader.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/TranslationCatalog.h"

#include <QFile>

#include <gtest/gtest.h>

#include <random>

using namespace qb;

namespace {

const QStringList languages = {QStringLiteral("pl"), QStringLiteral("en"), QStringLiteral("es"),
                               QStringLiteral("de"), QStringLiteral("fr")};

// The tables a parse gave, or the kind and text of the error it raised.
struct Outcome {
    // Empty for a parse that succeeded. A failed one has at least the kind prefix here, so an
    // exception without a message still differs from success.
    QString error;
    CatalogReader::Tables tables;
    bool operator==(const Outcome&) const = default;
};

// The prefix keeps the two exception types apart even when their messages match. An exception of
// another type passes through and fails the calling test.
Outcome outcomeOf(const std::function<TranslationCatalog()>& parse) {
    try {
        return {QString(), parse().tables()};
    } catch (const InvalidDataException& error) {
        return {QStringLiteral("invalid data: ") + error.message(), {}};
    } catch (const FormatException& error) {
        return {QStringLiteral("format: ") + error.message(), {}};
    }
}

Outcome ours(const QString& text) {
    return outcomeOf([&] { return TranslationCatalog::parse(text, languages, QStringLiteral("pl")); });
}

Outcome toml(const QString& text) {
    return outcomeOf([&] { return TranslationCatalog::parseAsToml(text, languages, QStringLiteral("pl")); });
}

std::string describe(const Outcome& outcome) {
    if (!outcome.error.isEmpty())
        return outcome.error.toStdString();
    std::string out;
    for (auto table = outcome.tables.cbegin(); table != outcome.tables.cend(); ++table) {
        out += "[" + table.key().toStdString() + "]";
        for (auto it = table->cbegin(); it != table->cend(); ++it)
            out += " <" + it.key().toStdString() + "|" + it.value().toStdString() + ">";
    }
    return out;
}

const char* const plainCatalog = R"(# texts
[pl]
"a.b" = "tekst" # comment
"a.tab" = "x\ty\n\"q\" \\ \u00e9 \U0001F600"
bare_key-1 = "bare"
"multi" = """
line one
  "two" ""quoted""
three\n"""
"empty" = ""

[ "en" ]
"a.b" = "text"
"multi" = """no first newline"""
[es]
[de]
  "a.b"="Text"
[fr]
)";

} // namespace

TEST(CatalogReader, TheEmbeddedCatalogIsReadAsTheTomlLibraryReadsIt) {
    QFile file(QStringLiteral(":/") + TranslationCatalog::resourceName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const std::optional<CatalogReader::Tables> read = CatalogReader::read(bytes, languages);
    ASSERT_TRUE(read.has_value()) << "the catalog left the plain shape and would load slowly";
    const TranslationCatalog reference =
        TranslationCatalog::parseAsToml(QString::fromUtf8(bytes), languages, QStringLiteral("pl"));
    ASSERT_EQ(read->size(), 5);
    for (const QString& language : languages) {
        SCOPED_TRACE(language.toStdString());
        const CatalogReader::Table& mine = read->value(language);
        const CatalogReader::Table& theirs = reference.tables().value(language);
        EXPECT_GT(mine.size(), 1500);
        // Equal sizes rule out extra keys in mine, and the loop over theirs finds missing or
        // changed ones. It reports the key concerned, which the whole-table comparison after it
        // cannot.
        EXPECT_EQ(mine.size(), theirs.size());
        for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
            EXPECT_EQ(mine.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_TRUE(*read == reference.tables());
    EXPECT_TRUE(Loc::catalog().tables() == reference.tables());
}

TEST(CatalogReader, SameTablesAndSameErrorsAsTheTomlLibrary) {
    // Each text: whether the reader takes it itself (the rest goes to the TOML library).
    const struct {
        const char* name;
        QString text;
        // What read itself must answer, whether or not the catalog is complete: a text without
        // [fr] is plain, yet parse then raises an error for the missing table. CR LF line ends are
        // plain between entries but not inside a multi-line text.
        bool plain;
    } cases[] = {
        {"escapes, bare keys, multi-line texts, comments", QString::fromUtf8(plainCatalog), true},
        {"CRLF line ends",
         QString::fromUtf8(plainCatalog).replace(QLatin1String("\n"), QLatin1String("\r\n")), false},
        {"CRLF outside texts",
         QStringLiteral("[pl]\r\n\"a\" = \"b\" # c\r\n[en]\r\n[es]\r\n[de]\r\n[fr]\r\n"), true},
        {"byte-order mark in the text", QStringLiteral("\uFEFF[pl]\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"no table for fr", QStringLiteral("[pl]\n\"a\" = \"b\"\n[en]\n[es]\n[de]\n"), true},
        {"empty text", QString(), true},
        {"key outside a table", QStringLiteral("top = \"x\"\n[pl]\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"other table", QStringLiteral("[pl]\n[en]\n[es]\n[de]\n[fr]\n[other]\n\"x\" = 1\n"), false},
        {"sub-table", QStringLiteral("[pl]\n[pl.sub]\n\"k\" = \"v\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"array of tables", QStringLiteral("[[pl]]\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"number value", QStringLiteral("[pl]\n\"n\" = 5\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"dotted key", QStringLiteral("[pl]\na.b = \"dotted\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"literal string", QStringLiteral("[pl]\n\"a\" = 'lit'\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"repeated key", QStringLiteral("[pl]\n\"a\" = \"1\"\na = \"2\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"repeated table", QStringLiteral("[pl]\n[en]\n[es]\n[de]\n[fr]\n[pl]\n"), false},
        {"unclosed header", QStringLiteral("[pl\n"), false},
        {"unclosed text", QStringLiteral("[pl]\n\"a\" = \"open\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"unclosed multi-line text", QStringLiteral("[pl]\n\"a\" = \"\"\"open\n"), false},
        {"unknown escape", QStringLiteral("[pl]\n\"a\" = \"\\q\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"surrogate escape", QStringLiteral("[pl]\n\"a\" = \"\\uD800\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"escape past Unicode", QStringLiteral("[pl]\n\"a\" = \"\\U00110000\"\n[en]\n[es]\n[de]\n[fr]\n"),
         false},
        {"short escape", QStringLiteral("[pl]\n\"a\" = \"\\u12\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"control character", QStringLiteral("[pl]\n\"a\" = \"x\x01y\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"line-end backslash",
         QStringLiteral("[pl]\n\"a\" = \"\"\"x \\\n  y\"\"\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"four closing quotes", QStringLiteral("[pl]\n\"a\" = \"\"\"x\"\"\"\"\n[en]\n[es]\n[de]\n[fr]\n"),
         false},
        {"text after the value", QStringLiteral("[pl]\n\"a\" = \"b\" c\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"empty quoted key", QStringLiteral("[pl]\n\"\" = \"b\"\n[en]\n[es]\n[de]\n[fr]\n"), false},
        {"lone surrogate, replaced on the way to UTF-8",
         QStringLiteral("[pl]\n\"a\" = \"x") + QChar(0xD800) + QStringLiteral("\"\n"), true},
        {"surrogate pair", QStringLiteral("[pl]\n\"a\" = \"x\U0001F600\"\n[en]\n[es]\n[de]\n[fr]\n"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CatalogReader::read(c.text.toUtf8(), languages).has_value(), c.plain);
        // Runs for refused texts as well, since falling back to the library must give its tables
        // or its error unchanged.
        const Outcome mine = ours(c.text);
        const Outcome reference = toml(c.text);
        EXPECT_TRUE(mine == reference) << describe(mine) << "\n  vs\n" << describe(reference);
    }
    // The loop only proves that both readings agree; these fixed values would catch both being
    // wrong in the same way. In "multi" the newline right after the opening quotes is dropped, the
    // indent and the inner quotes stay, and the escaped \n after "three" becomes the final line
    // end.
    const Outcome plain = ours(QString::fromUtf8(plainCatalog));
    EXPECT_EQ(plain.tables.value("pl").value("a.tab"), QStringLiteral("x\ty\n\"q\" \\ \u00e9 \U0001F600"));
    EXPECT_EQ(plain.tables.value("pl").value("multi"),
              QStringLiteral("line one\n  \"two\" \"\"quoted\"\"\nthree\n"));
    EXPECT_EQ(plain.tables.value("en").value("multi"), QStringLiteral("no first newline"));
    EXPECT_EQ(plain.tables.value("de").value("a.b"), QStringLiteral("Text"));
}

TEST(CatalogReader, DamagedCopiesOfACatalogReadAsTheTomlLibraryReadsThem) {
    // Every text the reader takes must come out as the TOML library reads it; each
    // damage is one byte replaced, inserted or removed.
    const QByteArray base = QByteArray(plainCatalog);
    // Mostly bytes with a meaning in TOML, plus control bytes. The last two form one UTF-8
    // character together, but each is drawn alone and so can also break the encoding.
    const QByteArray alphabet("\"\\\n\r#[]=. \tauU0\x01\x7f'{}\xC3\xA9");
    // A fixed seed with plain remainders instead of a library distribution gives the same damage
    // on every platform, so a failure can be repeated.
    std::mt19937 random(20240611);
    int taken = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = base;
        // One or two damages: random() % 2 is 0 or 1, plus 1. The position is drawn from the
        // current size, since an insertion or removal changes it.
        for (int damage = 0, count = 1 + int(random() % 2); damage < count; ++damage) {
            const int at = int(random() % quint32(bytes.size()));
            const char c = alphabet.at(int(random() % quint32(alphabet.size())));
            switch (random() % 3) {
            case 0:
                bytes[at] = c;
                break;
            case 1:
                bytes.insert(at, c);
                break;
            default:
                bytes.remove(at, 1);
                break;
            }
        }
        const QString text = QString::fromUtf8(bytes);
        const std::optional<CatalogReader::Tables> read = CatalogReader::read(bytes, languages);
        // A refused text would only compare the library with itself, so it is left out and not
        // counted.
        if (!read)
            continue;
        ++taken;
        const Outcome reference = toml(text);
        Outcome mine = ours(text);
        ASSERT_TRUE(mine == reference) << bytes.toStdString() << "\n"
                                       << describe(mine) << "\n  vs\n"
                                       << describe(reference);
    }
    // Enough of the damaged texts stayed plain for the comparison to mean something.
    EXPECT_GT(taken, 300);
}

TEST(CatalogReader, BytesWithAByteOrderMarkOrBrokenUtf8) {
    const QByteArray plain("[pl]\n\"a\" = \"\xC3\xA9\"\n[en]\n[es]\n[de]\n[fr]\n");
    const auto read = CatalogReader::read(plain, languages);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->value("pl").value("a"), QStringLiteral("\u00e9"));
    const auto withMark =
        TranslationCatalog::parseUtf8(QByteArray("\xEF\xBB\xBF") + plain, languages, QStringLiteral("pl"));
    EXPECT_EQ(withMark.translate(QStringLiteral("pl"), QStringLiteral("a")), QStringLiteral("\u00e9"));
    // Malformed UTF-8 is not the plain shape; the full decoder replaces it.
    for (const QByteArray& bad : {QByteArray("\xC3"), QByteArray("\xED\xA0\x80"), QByteArray("\xC0\xAF"),
                                  QByteArray("\xF4\x90\x80\x80")}) {
        // The four samples are a lead byte without its successor, an encoded surrogate (U+D800),
        // an overlong form of "/" and a code point past the end of Unicode (U+110000). Each sits
        // inside a value, so the text around it stays well formed.
        const QByteArray text = "[pl]\n\"a\" = \"" + bad + "\"\n[en]\n[es]\n[de]\n[fr]\n";
        EXPECT_FALSE(CatalogReader::read(text, languages).has_value()) << bad.toHex().toStdString();
        const auto decoded = TranslationCatalog::parseUtf8(text, languages, QStringLiteral("pl"));
        // Compares with Qt's own decoding of the bad bytes, so the number of replacement
        // characters is not fixed here; the check after the loop fixes it at one for a lone \xC3.
        EXPECT_EQ(decoded.translate(QStringLiteral("pl"), QStringLiteral("a")), QString::fromUtf8(bad));
    }
    const auto broken = TranslationCatalog::parseUtf8(
        QByteArray("[pl]\n\"a\" = \"\xC3\"\n[en]\n[es]\n[de]\n[fr]\n"), languages, QStringLiteral("pl"));
    EXPECT_EQ(broken.translate(QStringLiteral("pl"), QStringLiteral("a")), QString(QChar(0xFFFD)));
}
