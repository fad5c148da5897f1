/*
 * Holds SyncTomlReader against the TOML library behind Settings::parseDocument. The reader handles
 * a part of TOML and returns nullptr for anything else, which leaves the decision to the library.
 * Both readings are turned into canonical text so that they can be compared: one test lists
 * documents on which the two must agree, the other documents the reader must decline, whether they
 * are valid or not.
 */
#include "core/sync/SyncTomlReader.h"
#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/sync/SyncValues.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Gives the library's reading as canonical text, or nullopt if it rejects the document. Only
// FormatException counts as a rejection; a different exception would escape and fail the test.
std::optional<QString> libraryReading(const QString& text) {
    try {
        return SyncValues::canonical(TomlValue(Settings::parseDocument(text)));
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

// The reader has to accept each of these texts itself; declining one fails at the nullptr check
// even if the library could read it.
TEST(SyncTomlReaderTest, ReadsWhatTheWriterWritesAsTheLibraryDoes) {
    const char* const texts[] = {
        "",
        "\n\n# only a comment\n",
        "format = 1\nname = \"x\"\n",
        "a = -0\nb = +7\nc = -9223372036854775808\nd = 9223372036854775807\n",
        "f = 1.5\ng = -0.0\nh = 1e+15\ni = 1.5e-07\nj = 2E3\nk = inf\nl = -inf\nm = 0.0001\n",
        "t = true\nu = false\n",
        "s = \"tab\\there \\\"quoted\\\" back\\\\slash \\u00e9 \\U0001F600 \\b\\f\\r\\n\"\n",
        "\"quoted key\" = 1\n\"\" = 2\n\"a.b\" = 3\n",
        "arr = [1, 2.5, \"x\", true, [], [1, [2]], { a = 1 }]\nempty = {}\n",
        "inline = { a = 1, \"b c\" = \"d\", nested = { e = [1, 2] } }\n",
        "[general]\ntheme = \"dark\"\n\n[panels]\nleft = 1\n",
        "[[entries]]\nkey = \"a\"\n\n[entries.value]\nname = \"n\"\n\n[[entries]]\nkey = \"b\"\n",
        "[a.b.c]\nx = 1\n\n[a.b.d]\ny = 2\n",
        "[[a.b]]\nx = 1\n[[a.b]]\nx = 2\n[a.c]\nz = 3\n",
        "x = 1 # trailing\n[t] # header comment\ny = 2\n",
        "s = \"\u0141\u00f3d\u017a \u4e2d\"\n",
        "  indented = 1\n\tx = 2\n",
    };
    for (const char* text : texts) {
        const QString source = QString::fromUtf8(text);
        const TomlTablePtr ours = SyncTomlReader::read(source);
        ASSERT_NE(ours, nullptr) << text;
        const std::optional<QString> library = libraryReading(source);
        ASSERT_TRUE(library.has_value()) << text;
        // Canonical text sorts table keys, so it can't reveal a different key order. The keys()
        // comparison below does that for the top-level table.
        EXPECT_EQ(SyncValues::canonical(TomlValue(ours)), *library) << text;
        // Key order is the file's, as the library keeps it.
        EXPECT_EQ(ours->keys(), Settings::parseDocument(source)->keys()) << text;
    }
    // Canonical text writes -0.0 as "d0;", just like 0.0, so the sign must be checked on the
    // number itself.
    const TomlTablePtr negativeZero = SyncTomlReader::read(u"z = -0.0\n");
    EXPECT_TRUE(std::signbit(negativeZero->value("z").floating()));
}

// A nullptr from the reader means "not handled here", not "invalid". For example, a = 01 is
// declined and the library rejects it too, while a = 0x1F is declined although the library reads
// it.
TEST(SyncTomlReaderTest, DeclinesEverythingElseAndTheLibraryDecides) {
    const struct {
        const char* text;
        // Whether the library accepts the text; the reader is expected to decline it in both
        // cases.
        bool valid;
    } cases[] = {
        {"a = 1\na = 2\n", false},
        {"[t]\n[t]\n", false},
        {"t = 1\n[t]\n", false},
        {"i = { a = 1 }\n[i.b]\n", false},
        {"arr = [1]\n[[arr]]\n", false},
        {"a = 01\n", false},
        {"a = 1.\n", false},
        {"a = .5\n", false},
        {"a = \"unterminated\n", false},
        {"a = \"bad \\x escape\"\n", false},
        {"a = \"\\uD800\"\n", false},
        {"a = 1 2\n", false},
        {"a = truex\n", false},
        {"= 1\n", false},
        {"a = \"x\"\r\n", true},
        {"a.b = 1\n", true},
        {"a = 1_000\n", true},
        {"a = 0x1F\n", true},
        {"a = 'literal'\n", true},
        {"a = \"\"\"multi\"\"\"\n", true},
        {"d = 1979-05-27\n", true},
        {"t = 07:32:00\n", true},
        {"arr = [\n  1,\n  2,\n]\n", true},
        {"[a.b]\n[a]\nx = 1\n", true},
        {"[ spaced ]\n", true},
    };
    for (const auto& c : cases) {
        const QString source = QString::fromUtf8(c.text);
        EXPECT_EQ(SyncTomlReader::read(source), nullptr) << c.text;
        EXPECT_EQ(libraryReading(source).has_value(), c.valid) << c.text;
    }
    // A byte-order mark in the text (a decoder keeps one as U+FEFF) is the library's to judge.
    EXPECT_EQ(SyncTomlReader::read(QString(QChar(0xFEFF)) + QStringLiteral("a = 1\n")), nullptr);
}

} // namespace
} // namespace qb
