#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValues.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qb;

namespace {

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
    file.close();
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys,tomllib\n"
                                 "print(json.dumps(tomllib.load(open(sys.argv[1],'rb')), default=str, "
                                 "ensure_ascii=True), end='')"),
                  path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(python.readAllStandardError());
    return QString::fromUtf8(python.readAllStandardOutput());
}

} // namespace

TEST(SettingsCodec, ParseKeepsOrderKindsAndCommentsAndWritesStableText) {
    const TomlTablePtr doc = Settings::parseDocument(sample);
    EXPECT_EQ(doc->keys(), (QStringList{"title", "general", "panels", "connections", "mystery"}));
    const TomlTablePtr general = doc->value("general").table();
    ASSERT_TRUE(general);
    EXPECT_EQ(general->keys(), (QStringList{"language", "font_size", "retries", "ratio", "when", "day"}));
    EXPECT_TRUE(general->value("font_size").isFloat());
    EXPECT_TRUE(general->value("retries").isInteger());
    EXPECT_TRUE(general->value("when").isDateTime());
    EXPECT_EQ(general->value("language").comments(), QStringList{" the language"});
    EXPECT_EQ(TomlValues::tablesOf(doc->value("connections").table()->value("saved")).size(), 2);

    const QString text = Settings::serialize(doc);
    EXPECT_TRUE(text.contains(QStringLiteral("# the language\nlanguage = \"en\"\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("font_size = 12.0\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("ratio = 0.1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("[[connections.saved]]")));
    EXPECT_EQ(Settings::serialize(Settings::parseDocument(text)), text);
    EXPECT_EQ(pythonJson(text).toStdString(), pythonJson(sample).toStdString());
}

TEST(SettingsCodec, WrittenTextReadsBackExactlyInPython) {
    const TomlTablePtr doc = TomlTable::create();
    const QStringList strings = {"a\"",      "\"\"\"", "line\nbreak\"", "crlf\r\nx", "tab\t",
                                 "\x01\x7f", "back\\", "'x'",           "",          "zażółć 😀"};
    TomlArrayPtr array = TomlArray::create();
    for (const QString& s : strings)
        array->append(TomlValue(s));
    doc->set("strings", TomlValue(array));
    doc->set("floats", TomlValue([] {
                 TomlArrayPtr a = TomlArray::create();
                 for (double d : {0.1, 12.0, -0.0, 1e20, 1.5e-7, 123456789.125})
                     a->append(TomlValue(d));
                 return a;
             }()));
    doc->set("big", TomlValue(qint64(-9223372036854775807LL - 1)));
    doc->set("key with.dot", TomlValue(true));
    TomlTablePtr nested = TomlTable::create();
    nested->set("inner", TomlValue(TomlTable::create()));
    TomlArrayPtr mixed = TomlArray::create();
    mixed->append(TomlValue(TomlTable::create()));
    mixed->append(TomlValue("s"));
    nested->set("mixed", TomlValue(mixed));
    doc->set("nested", TomlValue(nested));

    const QString text = Settings::serialize(doc);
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
    EXPECT_THROW(Settings::parseDocument(QStringLiteral("a = 1\na = 2\n")), FormatException);
    EXPECT_THROW(Settings::serialize(nullptr), ArgumentNullException);
}
