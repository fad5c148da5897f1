/*
 * Feeds property list text to PlistDict and checks what comes back from its typed lookups. Each
 * test builds a document string, parses it with parseRoot or parseRootArray and then asks for
 * values by key. A missing key or a value of another type must show up as nullopt or an empty
 * list, not as an error. Text that isn't well formed, or whose root isn't a dictionary, gives no
 * dictionary at all.
 */
#include "core/volumes/PlistDict.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// The doctype names an external DTD but declares no entities, so the accepted cases also show that
// a doctype alone isn't grounds for refusal.
QString document(const QString& body) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">") +
           body + QStringLiteral("</plist>");
}

TEST(PlistDictTest, TypedLookups) {
    const auto dict = PlistDict::parseRoot(document(QStringLiteral(
        "<dict><key>Name</key><string>A &amp; B</string><key>Yes</key><true/><key>No</key><false/>"
        "<key>Blanks</key><integer> 42 </integer><key>Signed</key><integer>-7</integer>"
        "<key>Fraction</key><integer>4.2</integer><key>Hex</key><integer>0x10</integer>"
        "<key>Huge</key><integer>99999999999999999999</integer><key>Real</key><real>42</real>"
        "<key>List</key><array><string>a</string><integer>1</integer><string>b</string></array>"
        "<key>Dicts</key><array><dict><key>K</key><string>1</string></dict><dict><key>K</key></dict>"
        "<dict><string>x</string><string>y</string></dict><dict><key>K</key><string>2</string></dict></array>"
        "<key>Twice</key><string>first</string><key>Twice</key><string>last</string></dict>")));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->text(QStringLiteral("Name")), QStringLiteral("A & B"));
    EXPECT_EQ(dict->text(QStringLiteral("Yes")), std::nullopt);
    EXPECT_EQ(dict->text(QStringLiteral("Missing")), std::nullopt);
    EXPECT_EQ(dict->boolean(QStringLiteral("Yes")), true);
    EXPECT_EQ(dict->boolean(QStringLiteral("No")), false);
    EXPECT_EQ(dict->boolean(QStringLiteral("Name")), std::nullopt);
    EXPECT_TRUE(dict->isFalse(QStringLiteral("No")));
    // A missing key isn't false: isFalse needs a false element that is really there.
    EXPECT_FALSE(dict->isFalse(QStringLiteral("Missing")));
    EXPECT_EQ(dict->number(QStringLiteral("Blanks")), 42);
    EXPECT_EQ(dict->number(QStringLiteral("Signed")), -7);
    // Each key fails for its own reason: a fraction, a hex prefix, twenty digits that overflow 64
    // bits, a real element although its text is 42, a string, and no entry.
    for (const char* key : {"Fraction", "Hex", "Huge", "Real", "Name", "Missing"})
        EXPECT_EQ(dict->number(QString::fromLatin1(key)), std::nullopt) << key;
    // The integer between the two strings is skipped; it doesn't void the list.
    EXPECT_EQ(dict->strings(QStringLiteral("List")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(dict->strings(QStringLiteral("Name")).isEmpty());
    const auto dicts = dict->objects(QStringLiteral("Dicts"));
    // Four dict elements go in and two come out. The one whose key has no value and the one with
    // strings but no key are dropped, so the last one moves up to index 1.
    ASSERT_EQ(dicts.size(), 2);
    EXPECT_EQ(dicts.at(0).text(QStringLiteral("K")), QStringLiteral("1"));
    EXPECT_EQ(dicts.at(1).text(QStringLiteral("K")), QStringLiteral("2"));
    // With a repeated key the later value wins.
    EXPECT_EQ(dict->text(QStringLiteral("Twice")), QStringLiteral("last"));
    EXPECT_TRUE(dict->contains(QStringLiteral("Real")));
}

TEST(PlistDictTest, MalformedAndHostileDocumentsGiveNone) {
    const QStringList refused{
        document(QStringLiteral("<dict><key>A</key></dict>")),
        document(QStringLiteral("<dict><string>A</string><string>B</string></dict>")),
        document(QStringLiteral("<array/>")),
        QStringLiteral("<plist><dict><key>A</key><string>x</string></dict>"),
        QStringLiteral("not xml"),
        QString(),
        // A declared entity is refused rather than expanded.
        QStringLiteral("<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">]><plist><dict><key>A</key>"
                       "<string>&a;</string></dict></plist>"),
        QStringLiteral(
            "<!DOCTYPE plist [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><plist><dict><key>A</key>"
            "<string>&ext;</string></dict></plist>"),
    };
    for (const auto& text : refused)
        EXPECT_EQ(PlistDict::parseRoot(text), std::nullopt) << text.toStdString();

    // Parsed once unpadded, so that length alone explains the refusal below: spaces before the
    // root element are legal XML, and maxDocumentLength of them push the total past the limit.
    QString large = document(QStringLiteral("<dict><key>A</key><string>x</string></dict>"));
    EXPECT_TRUE(PlistDict::parseRoot(large));
    large.insert(large.indexOf(QStringLiteral("<plist")),
                 QString(PlistDict::maxDocumentLength, QLatin1Char(' ')));
    EXPECT_EQ(PlistDict::parseRoot(large), std::nullopt);
}

TEST(PlistDictTest, RootArrayAndAnyRootName) {
    const auto list = PlistDict::parseRootArray(
        QStringLiteral("<root><array><dict><key>P</key><string>ExFAT</string></dict><dict><key>P</key></"
                       "dict><string>s</string>"
                       "<dict><key>P</key><string>HFS+</string></dict></array></root>"));
    // The dictionary with a bare key and the loose string are both skipped.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).text(QStringLiteral("P")), QStringLiteral("HFS+"));
    EXPECT_TRUE(PlistDict::parseRootArray(document(QStringLiteral("<dict/>"))).isEmpty());
}

} // namespace
} // namespace qb
