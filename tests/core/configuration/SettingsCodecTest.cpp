/*
 * Checks that settings documents survive the way from TOML text to a TomlTable tree and back. Text
 * goes through Settings::parseDocument and Settings::serialize, and Python's tomllib acts as an
 * independent reader, so an error shared by the project's own reader and writer does not pass
 * unnoticed. Settings::writtenForm is held against a fresh parse of the serialized text by means
 * of a dump that also shows order, kinds and comments. The Python comparisons need a python3 with
 * tomllib on the path.
 */
#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValues.h"

#include <QProcess>

#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Holds one example of most things the codec must keep apart: 12.0 and 12, a date-time and a plain
// date, a nested table, repeated table headers and a mixed array. A later test cuts this text at
// the first "when", so that word must not turn up earlier in it.
const QString sample = QStringLiteral(R"(# about the file
title = "x"

[general]
# the language
language = "en"
font_size = 12.0
retries = 12
ratio = 0.1
when = 1979-05-27T07:32:00Z
day = 1979-05-27

[panels.left_view_state]
a = 1

[[connections.saved]]
name = "a"

[[connections.saved]]
name = "b"

[mystery]
k = [1, 2, "x"]
e = []
)");

// Reads TOML text with Python's tomllib and answers its JSON form.
QString pythonJson(const QString& toml) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.toml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(toml.toUtf8());
    // Closing flushes Qt's buffer; without it Python could open a file that is still empty or cut
    // short.
    file.close();
    QProcess python;
    // JSON has no date type, so default=str turns dates into strings. ensure_ascii escapes
    // everything beyond ASCII, which keeps the output independent of the console encoding, and
    // end='' leaves out the newline that print would add.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys,tomllib\n"
                                 "print(json.dumps(tomllib.load(open(sys.argv[1],'rb')), default=str, "
                                 "ensure_ascii=True), end='')"),
                  path});
    // The wait is limited to 30 seconds. On failure Python's error text is returned in place of
    // JSON, so it shows up in the failed comparison with an expected literal.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(python.readAllStandardError());
    return QString::fromUtf8(python.readAllStandardOutput());
}

} // namespace

TEST(SettingsCodec, ParseKeepsOrderKindsAndCommentsAndWritesStableText) {
    const TomlTablePtr doc = Settings::parseDocument(sample);
    // The keys come in file order. "panels" is there although the text has only a
    // [panels.left_view_state] header, and the two [[connections.saved]] headers share one
    // "connections" table.
    EXPECT_EQ(doc->keys(), (QStringList{"title", "general", "panels", "connections", "mystery"}));
    const TomlTablePtr general = doc->value("general").table();
    ASSERT_TRUE(general);
    EXPECT_EQ(general->keys(), (QStringList{"language", "font_size", "retries", "ratio", "when", "day"}));
    // The decimal point decides the kind: 12.0 must stay a float and 12 an integer, or a rewrite
    // would change the type other readers see.
    EXPECT_TRUE(general->value("font_size").isFloat());
    EXPECT_TRUE(general->value("retries").isInteger());
    EXPECT_TRUE(general->value("when").isDateTime());
    // The comment text is everything after the hash sign, including the space, so that it can be
    // written back exactly.
    EXPECT_EQ(general->value("language").comments(), QStringList{" the language"});
    EXPECT_EQ(TomlValues::tablesOf(doc->value("connections").table()->value("saved")).size(), 2);

    const QString text = Settings::serialize(doc);
    EXPECT_TRUE(text.contains(QStringLiteral("# the language\nlanguage = \"en\"\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("font_size = 12.0\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("ratio = 0.1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[[connections.saved]]")));
    // Serializing may lay out the sample differently, so the text is not compared with the sample.
    // What is required is that a second pass changes nothing and that Python reads the same data
    // from both.
    EXPECT_EQ(Settings::serialize(Settings::parseDocument(text)), text);
    EXPECT_EQ(pythonJson(text).toStdString(), pythonJson(sample).toStdString());
}

TEST(SettingsCodec, WrittenTextReadsBackExactlyInPython) {
    const TomlTablePtr doc = TomlTable::create();
    // These strings are the hard cases for quoting: quotes, a triple quote, both kinds of line
    // break, control characters, a trailing backslash, the empty string and a character outside
    // the 16-bit range.
    const QStringList strings = {"a\"",      "\"\"\"", "line\nbreak\"", "crlf\r\nx", "tab\t",
                                 "\x01\x7f", "back\\", "'x'",           "",          "zażółć 😀"};
    TomlArrayPtr array = TomlArray::create();
    for (const QString& s : strings)
        array->append(TomlValue(s));
    doc->set("strings", TomlValue(array));
    // The lambda is called on the spot to build the array within the expression. The values
    // include -0.0, whose sign must survive, and numbers that are commonly printed with an
    // exponent.
    doc->set("floats", TomlValue([] {
                 TomlArrayPtr a = TomlArray::create();
                 for (double d : {0.1, 12.0, -0.0, 1e20, 1.5e-7, 123456789.125})
                     a->append(TomlValue(d));
                 return a;
             }()));
    // The smallest 64-bit integer is built by subtraction, because its digits without the minus
    // sign do not fit in a signed 64-bit literal.
    doc->set("big", TomlValue(qint64(-9223372036854775807LL - 1)));
    // This key has a space and a dot and must be quoted; a bare dot would split it into two nested
    // keys.
    doc->set("key with.dot", TomlValue(true));
    TomlTablePtr nested = TomlTable::create();
    nested->set("inner", TomlValue(TomlTable::create()));
    TomlArrayPtr mixed = TomlArray::create();
    // A table next to a string cannot be written with [[...]] headers, which hold tables only, so
    // this array has to take the inline form.
    mixed->append(TomlValue(TomlTable::create()));
    mixed->append(TomlValue("s"));
    nested->set("mixed", TomlValue(mixed));
    doc->set("nested", TomlValue(nested));

    const QString text = Settings::serialize(doc);
    // "mixed" comes before "inner" here although it was set after it. In TOML, a key written after
    // the [nested.inner] header would belong to that inner table, so plain values have to precede
    // sub-tables.
    EXPECT_EQ(pythonJson(text).toStdString(),
              QStringLiteral(
                  R"({"strings": ["a\"", "\"\"\"", "line\nbreak\"", "crlf\r\nx", "tab\t", "\u0001\u007f", )"
                  R"("back\\", "'x'", "", "za\u017c\u00f3\u0142\u0107 \ud83d\ude00"], )"
                  R"("floats": [0.1, 12.0, -0.0, 1e+20, 1.5e-07, 123456789.125], )"
                  R"("big": -9223372036854775808, "key with.dot": true, )"
                  R"("nested": {"mixed": [{}, "s"], "inner": {}}})")
                  .toStdString());
    const TomlTablePtr back = Settings::parseDocument(text);
    const auto values = back->value("strings").array()->values();
    // This stops the test if the sizes differ, since the loop below indexes one list by the length
    // of the other.
    ASSERT_EQ(qsizetype(values.size()), strings.size());
    for (qsizetype i = 0; i < strings.size(); ++i)
        EXPECT_EQ(values[size_t(i)].string(), strings[i]);
    EXPECT_EQ(back->value("big").integer(), std::numeric_limits<qint64>::min());
}

TEST(SettingsCodec, EmptyTextMalformedTextAndMissingDocument) {
    EXPECT_TRUE(Settings::parseDocument(QString())->isEmpty());
    EXPECT_TRUE(Settings::parseDocument(QStringLiteral("  \n# only a comment\n"))->isEmpty());
    EXPECT_EQ(Settings::serialize(TomlTable::create()), QString());
    try {
        Settings::parseDocument(QStringLiteral("[general\nlanguage = "));
        FAIL() << "malformed text parsed";
    } catch (const FormatException& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
    // TOML forbids defining a key twice, so the second "a" is an error and does not replace the
    // first value.
    EXPECT_THROW(Settings::parseDocument(QStringLiteral("a = 1\na = 2\n")), FormatException);
    EXPECT_THROW(Settings::serialize(nullptr), ArgumentNullException);
}

namespace {

// Everything a reader of a document can tell apart: order, kinds, values and comments.
QString dumpOf(const TomlValue& value, const QString& indent = QString()) {
    QString out;
    for (const QString& line : value.comments())
        out += indent + QStringLiteral("#<") + line + QStringLiteral(">\n");
    switch (value.kind()) {
    case TomlKind::Table:
        out += indent + QStringLiteral("{table}\n");
        // The recursion indents children by two more spaces, so that the same entries at another
        // depth give a different dump.
        for (const auto& [key, element] : value.table()->entries())
            out += indent + QStringLiteral("[") + key + QStringLiteral("]\n") +
                   dumpOf(element, indent + QStringLiteral("  "));
        break;
    case TomlKind::Array:
        out += indent + QStringLiteral("{array}\n");
        for (const TomlValue& element : value.array()->values())
            out += dumpOf(element, indent + QStringLiteral("  "));
        break;
    case TomlKind::Float:
        // Seventeen significant digits are enough to tell any two different doubles apart. The
        // sign bit is added separately, because -0.0 and 0.0 compare as equal and their digits
        // alone might not show the difference.
        out += indent + QStringLiteral("float ") + QString::number(value.floating(), 'g', 17) +
               (std::signbit(value.floating()) ? QStringLiteral(" -") : QString()) + QLatin1Char('\n');
        break;
    default:
        // The kind's number goes in front of the text, so that the integer 1 and the string "1" do
        // not dump alike.
        out += indent + QString::number(int(value.kind())) + QLatin1Char(' ') + TomlValues::stringOf(value) +
               QLatin1Char('\n');
    }
    return out;
}

// Takes the value by copy and hands it back, so that comments can be attached inside the nested
// initializers below.
TomlValue commented(TomlValue value, QStringList comments) {
    value.setComments(std::move(comments));
    return value;
}

// Entries are set in the order listed, which matters because the dump compares key order too.
TomlTablePtr tableOf(std::initializer_list<std::pair<QString, TomlValue>> entries) {
    TomlTablePtr table = TomlTable::create();
    for (const auto& [key, value] : entries)
        table->set(key, value);
    return table;
}

TomlArrayPtr arrayOf(std::initializer_list<TomlValue> values) {
    TomlArrayPtr array = TomlArray::create();
    for (const TomlValue& value : values)
        array->append(value);
    return array;
}

} // namespace

// A save hands its store the written form instead of parsing the file again, so that form
// must be what the reader makes of the text, or nothing.
TEST(SettingsCodec, WrittenFormIsWhatTheWrittenTextReadsBackAs) {
    // Forty connections give a long array of tables. Every third one has no category; the rest
    // take their group from i % 4, so server-5 is in "Group 1" and server-6 has none.
    Settings many = Settings::defaults();
    for (int i = 0; i < 40; ++i) {
        FtpConnectionInfo info;
        info.name = QStringLiteral("server-%1").arg(i);
        info.host = QStringLiteral("10.0.0.%1").arg(i);
        info.category = i % 3 ? QStringLiteral("Group %1").arg(i % 4) : QString();
        many.connections.append(info);
    }
    // The part before the first "when" is kept, which drops both dates. writtenForm refuses date
    // values, as the end of this test shows, so with them this document would yield nothing.
    const TomlTablePtr fromFile = Settings::parseDocument(sample.section(QStringLiteral("when"), 0, 0) +
                                                          QStringLiteral("[mystery]\nk = [1, 2, \"x\"]\n"));

    // This table becomes an element of an array of tables. It holds a commented scalar, a
    // sub-table and a value that is absent.
    const TomlTablePtr element =
        tableOf({{QStringLiteral("z"), commented(1, {QStringLiteral("in element")})},
                 {QStringLiteral("sub"), TomlValue(tableOf({{QStringLiteral("q"), 2}}))},
                 {QStringLiteral("gone"), TomlValue()}});
    // Puts together the layouts where the written order or comments may differ from the tree: a
    // scalar after a table, a comment with a line break in it, absent values with and without
    // comments, an array of tables only, and a mixed array that must be inline. Comments sit on
    // inner values as well, where an inline form may be unable to carry them.
    const TomlTablePtr mixed = tableOf({
        {QStringLiteral("first"), commented(QStringLiteral("a\"b\\c\td\x01\u00e9\U0001F600"),
                                            {QStringLiteral(" top"), QStringLiteral("line\r\nbreak")})},
        {QStringLiteral("tbl"),
         commented(TomlValue(tableOf({{QStringLiteral("k"), true}})), {QStringLiteral("t")})},
        {QStringLiteral("after table"), commented(-0.0, {QStringLiteral("a scalar after a table")})},
        {QStringLiteral("floats"), TomlValue(arrayOf({0.1, 1e300, std::numeric_limits<double>::infinity(),
                                                      -std::numeric_limits<double>::infinity()}))},
        {QStringLiteral("missing"), commented(TomlValue(), {QStringLiteral("never written")})},
        {QStringLiteral("aot"),
         commented(TomlValue(arrayOf({commented(TomlValue(element), {QStringLiteral("e1")}),
                                      TomlValue(TomlTable::create())})),
                   {QStringLiteral("on the array")})},
        {QStringLiteral("inline"),
         commented(TomlValue(arrayOf({commented(TomlValue(tableOf({{QStringLiteral("x"),
                                                                    commented(1, {QStringLiteral("c")})}})),
                                                {QStringLiteral("in inline")}),
                                      TomlValue(), commented(qint64(7), {QStringLiteral("scalar")}),
                                      TomlValue(arrayOf({TomlValue(arrayOf({})), QStringLiteral("s")}))})),
                   {QStringLiteral("before inline")})},
        {QStringLiteral("empty"), TomlValue(TomlTable::create())},
        {QStringLiteral("none"), TomlValue(arrayOf({}))},
    });

    // No scalar precedes the only table here, so its comment becomes the first thing in the text,
    // where it could be confused with a comment on the document.
    const TomlTablePtr tableFirst =
        tableOf({{QStringLiteral("only"),
                  commented(TomlValue(tableOf({{QStringLiteral("k"), 1}})), {QStringLiteral("lead")})}});

    // Two things must hold for each document: the written form dumps the same as a parse of the
    // text, and serializing the written form gives that very text again. The first covers a store
    // that keeps the form, the second the next save made from it.
    for (const TomlTablePtr& document : {many.toDocument(), fromFile, mixed, tableFirst}) {
        const TomlTablePtr written = Settings::writtenForm(document);
        ASSERT_TRUE(written);
        const QString text = Settings::serialize(document);
        EXPECT_EQ(dumpOf(TomlValue(written)).toStdString(),
                  dumpOf(TomlValue(Settings::parseDocument(text))).toStdString())
            << qPrintable(text);
        EXPECT_EQ(Settings::serialize(written), text);
    }

    // Texts that might read back otherwise give nothing.
    const QString lone(QChar(0xD800));
    // Covers dates, NaN, control characters in a comment and a lone surrogate, which has no valid
    // UTF-8 form. The surrogate is tried as value, comment and key, and NaN also within an array,
    // since each position is a separate place to check.
    for (const TomlValue& risky :
         {TomlValue::dateTime(QStringLiteral("1979-05-27")), TomlValue(std::nan("")), TomlValue(lone),
          commented(1, {QStringLiteral("bell\x07")}), commented(1, {lone}), TomlValue(tableOf({{lone, 1}})),
          TomlValue(arrayOf({TomlValue(std::nan(""))}))}) {
        // The value sits in a table below the root, so the refusal must come up from the nested
        // levels and discard the whole document, not merely the one key.
        EXPECT_FALSE(Settings::writtenForm(
            tableOf({{QStringLiteral("general"), TomlValue(tableOf({{QStringLiteral("k"), risky}}))}})))
            << qPrintable(dumpOf(risky));
    }
}
