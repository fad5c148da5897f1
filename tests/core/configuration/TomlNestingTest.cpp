/*
 * Tests the depth measure that guards the TOML parser against deeply nested input. It compares
 * depth() with hand-counted values, then checks that Settings::parseDocument and
 * TranslationCatalog::parseAsToml refuse texts beyond kLimit with a FormatException, and that a
 * text exactly at the limit still parses. A last test covers key paths that lead through an empty
 * array, which must be refused while ordinary arrays of tables still read.
 */
#include "core/configuration/TomlNesting.h"
#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValues.h"
#include "core/loc/TranslationCatalog.h"

#include <gtest/gtest.h>

#include <string>

using namespace qb;

namespace {

std::string repeated(const std::string& part, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += part;
    return out;
}

// Counts the key's parts, not its dots: 3 gives "a.a.a". Zero or less still gives "a".
std::string dottedKey(int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i)
        key += ".a";
    return key;
}

} // namespace

// Header parts, key parts and nested containers add up: "[a.b]" with "c.d = 1" below it is 2 + 2 =
// 4, and the next header starts the count afresh. The first array after a key shares the key's
// level, so "a = [1, [2, [3]]]" is 3, one for each bracket.
TEST(TomlNesting, MeasuresArraysInlineTablesAndDottedKeys) {
    const struct {
        std::string text;
        int depth;
    } cases[] = {
        {"", 0},
        {"a = 1\nb = \"x\"\n", 1},
        {"[general]\nlanguage = \"en\"\n", 2},
        {"[panels.left.view]\nx = 1\n", 4},
        {"[[connections.saved]]\nname = \"a\"\n", 3},
        {"a.b.c = 1\n", 3},
        {"a = [1, [2, [3]]]\n", 3},
        {"a = [\n  1,\n  [2],\n]\nb = 1\n", 2},
        {"a = {b = {c = 1}, d = 2}\n", 3},
        {"a.b = {c.d = [1]}\n", 4},
        {"a = [{b = 1}, {c = [2]}]\n", 3},
        // Brackets, braces and dots in strings and comments do not count.
        {"a = \"[[[[{{{{.\\\"[[[[\"\n", 1},
        {"a = '[[[[{{{{'\n", 1},
        {"a = \"\"\"\n[[[[\n\\\"\"\"[[\n\"\"\"\nb = 1\n", 1},
        {"a = '''[[[[''''\nb = [1]\n", 1},
        {"\"a.b.c\" = 1 # [[[[ {{{{\n", 1},
        {"# a.b.c.d = [[[[\nx = 1\n", 1},
        {"[a.b]\nc.d = 1\n[e]\nf = 1\n", 4},
        {"v = 1.5e3\nd = 1979-05-27T07:32:00.5Z\n", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TomlNesting::depth(c.text), c.depth) << c.text;
}

TEST(TomlNesting, DeepDocumentsAreRefusedBeforeTheParserRecursesIntoThem) {
    // Each of these ran the TOML library out of stack or took it minutes.
    const std::string deep[] = {
        "a = " + repeated("[", 20000) + repeated("]", 20000) + "\n",
        "a = " + repeated("{b=", 5000) + "1" + repeated("}", 5000) + "\n",
        "[" + dottedKey(20000) + "]\nx = 1\n",
        // Headers and keys below them add up.
        "[" + dottedKey(40) + "]\n" + dottedKey(40) + " = 1\n",
        dottedKey(20000) + " = 1\n",
        // Unclosed, as a cut file would be.
        "a = " + repeated("[", 20000) + "\n",
    };
    for (const std::string& text : deep) {
        // The header and the key of 40 parts each reach 80 only together, so this case also needs
        // kLimit to stay below 80.
        EXPECT_GT(TomlNesting::depth(text), TomlNesting::kLimit);
        // The message shows only the first 40 characters, as the longest texts here run to tens of
        // thousands.
        EXPECT_THROW(Settings::parseDocument(QString::fromStdString(text)), FormatException)
            << text.substr(0, 40);
        EXPECT_THROW(TranslationCatalog::parseAsToml(QString::fromStdString(text), {QStringLiteral("pl")},
                                                     QStringLiteral("pl")),
                     FormatException)
            << text.substr(0, 40);
    }
}

// The limit itself is allowed; only a greater depth is refused.
TEST(TomlNesting, DocumentsAtTheLimitStillParse) {
    const int limit = TomlNesting::kLimit;
    const std::string arrays = "a = " + repeated("[", limit) + repeated("]", limit) + "\n";
    const std::string key = dottedKey(limit) + " = 1\n";
    EXPECT_EQ(TomlNesting::depth(arrays), limit);
    EXPECT_EQ(TomlNesting::depth(key), limit);
    EXPECT_NO_THROW(Settings::parseDocument(QString::fromStdString(arrays)));
    const TomlTablePtr document = Settings::parseDocument(QString::fromStdString(key));
    EXPECT_TRUE(document->contains(QStringLiteral("a")));
    // The prefix "a." adds one part to a key that has exactly the limit, which makes it limit + 1.
    EXPECT_THROW(Settings::parseDocument(QString::fromStdString("a." + key)), FormatException);
}

// The refused texts reach through the empty array by a dotted key, a table header, an
// array-of-tables header, inside an inline table, from below a parent table and with blanks around
// the dots.
TEST(TomlLibrary, AKeyPathThroughAnEmptyArrayIsRefusedInsteadOfReadPastTheArray) {
    // The library took such an array for an array of tables and read its last element,
    // which does not exist (a fuzzed LAN message crashed it so).
    const std::string refused[] = {
        "a = []\na.b = 1\n",
        "a = []\n[a.b]\nc = 1\n",
        "a = []\n[[a.b]]\nc = 1\n",
        "x = {a = [], a.b = 1}\n",
        "[t]\na = [ ]\n[t.a.b]\nc = 1\n",
        "N-nans = [1]\nnNs5-N-nans = []\nnNs5-N-nans .v.w= [11]\n",
    };
    for (const std::string& text : refused) {
        EXPECT_THROW(Settings::parseDocument(QString::fromStdString(text)), FormatException) << text;
        EXPECT_THROW(TranslationCatalog::parseAsToml(QString::fromStdString(text), {QStringLiteral("pl")},
                                                     QStringLiteral("pl")),
                     FormatException)
            << text;
    }
    // Arrays of tables and empty arrays off the path still read as before.
    const TomlTablePtr read = Settings::parseDocument(
        QStringLiteral("e = []\n[[a]]\nx = 1\n[a.b]\ny = 2\n[[a]]\nx = 3\n[c]\nd.e = 4\n"));
    // "[a.b]" belongs to the latest element of "a", so "b" lands in the first table; the second
    // "[[a]]" then opens another one with x = 3.
    const QList<TomlTablePtr> a = TomlValues::tablesOf(read->value(QStringLiteral("a")));
    ASSERT_EQ(a.size(), 2);
    EXPECT_EQ(a.at(0)->value(QStringLiteral("b")).table()->value(QStringLiteral("y")).integer(), 2);
    EXPECT_EQ(a.at(1)->value(QStringLiteral("x")).integer(), 3);
    EXPECT_EQ(read->value(QStringLiteral("c"))
                  .table()
                  ->value(QStringLiteral("d"))
                  .table()
                  ->value(QStringLiteral("e"))
                  .integer(),
              4);
    EXPECT_TRUE(read->value(QStringLiteral("e")).isArray());
}
