#include "core/loc/DisplayName.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

QString units(std::initializer_list<char16_t> list) {
    QString text;
    for (char16_t u : list)
        text.append(QChar(u));
    return text;
}

TEST(DisplayNameTest, StandInsForEveryControlCharacterAndNothingElse) {
    struct Case {
        char16_t in;
        char16_t out;
    };
    // Codes below 0x20 move up by 0x2400, so 0x0A becomes 0x240A, while 0x7F has its own picture,
    // 0x2421. The samples from 0x80 to 0x9F give 0xFFFD and the two Unicode separators 0x2424. A
    // picture already in the name, 0x2400, and a lone surrogate stay as they are.
    const Case cases[] = {{0x00, 0x2400}, {0x07, 0x2407},   {0x09, 0x2409},   {0x0A, 0x240A},  {0x0D, 0x240D},
                          {0x1B, 0x241B}, {0x1F, 0x241F},   {0x7F, 0x2421},   {0x80, 0xFFFD},  {0x85, 0xFFFD},
                          {0x9F, 0xFFFD}, {0x2028, 0x2424}, {0x2029, 0x2424}, {0x20, 0x20},    {0x7E, 0x7E},
                          {0xA0, 0xA0},   {0xE9, 0xE9},     {0x2400, 0x2400}, {0xDC80, 0xDC80}};
    for (const Case& c : cases) {
        const QString name = units({u'a', c.in, u'b'});
        EXPECT_EQ(DisplayName::of(name), units({u'a', c.out, u'b'})) << std::hex << int(c.in);
        EXPECT_EQ(DisplayName::needsStandIns(name), c.in != c.out) << std::hex << int(c.in);
    }
}

TEST(DisplayNameTest, AWholeNameOnOneLineWithTheSameLength) {
    const QString name = QStringLiteral("new\nline\r\t\a.txt");
    const QString shown = DisplayName::of(name);
    EXPECT_EQ(shown, QString::fromUtf8("new\u240Aline\u240D\u2409\u2407.txt"));
    EXPECT_EQ(shown.size(), name.size());
    EXPECT_FALSE(DisplayName::needsStandIns(shown));
    EXPECT_EQ(name, QStringLiteral("new\nline\r\t\a.txt")) << "the name itself stays as it is";
}

TEST(DisplayNameTest, PlainNamesComeBackShared) {
    const QString name = QStringLiteral("plain name.txt");
    const QString shown = DisplayName::of(name);
    EXPECT_EQ(shown, name);
    EXPECT_EQ(shown.constData(), name.constData()) << "no copy for the common case";
    EXPECT_TRUE(DisplayName::of(QString()).isNull());
    EXPECT_TRUE(DisplayName::of(QStringLiteral("")).isEmpty());
}

TEST(DisplayNameTest, EditedDisplayTextsBecomeRealNames) {
    const QString original = QStringLiteral("new\nline.txt");
    const QString shown = DisplayName::of(original);
    struct Case {
        QString edited;
        QString expected;
    };
    const Case cases[] = {
        {shown, original},                                                           // untouched
        {QString::fromUtf8("new\u240Aline2.txt"), QStringLiteral("new\nline2.txt")}, // typed after
        {QString::fromUtf8("old\u240Aline.txt"), QStringLiteral("old\nline.txt")},   // typed before
        {QStringLiteral("newline.txt"), QStringLiteral("newline.txt")},              // stand-in deleted
        {QStringLiteral("new line.txt"), QStringLiteral("new line.txt")},            // stand-in replaced
        {QStringLiteral("other"), QStringLiteral("other")},                          // all replaced
        {QString(), QString()},                                                      // emptied
        {QString::fromUtf8("new\u240A\u240Aline.txt"), QString::fromUtf8("new\n\u240Aline.txt")}, // typed ␊
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayName::edited(original, c.edited), c.expected) << c.edited.toStdString();
}

TEST(DisplayNameTest, EditingKeepsRealPicturesAndSurrogatesApart) {
    // A name that holds a control picture itself and one that holds an escaped byte.
    const QString picture = QString::fromUtf8("a\u240Ab\n");
    // The shown text is a␊b␊, where the two pictures look alike and only the second stands for a
    // newline. The original name has to decide which is which.
    EXPECT_EQ(DisplayName::edited(picture, DisplayName::of(picture)), picture);
    EXPECT_EQ(DisplayName::edited(picture, DisplayName::of(picture) + QStringLiteral("c")),
              QString::fromUtf8("a\u240Ab\nc"));
    const QString escaped = units({u'x', 0xDCFF, u'\a'});
    EXPECT_EQ(DisplayName::edited(escaped, units({u'y', 0xDCFF, 0x2407})), units({u'y', 0xDCFF, u'\a'}));
}

// Without a font that has the control pictures they would show as empty boxes; then
// every control character shows as the replacement character. The fonts are asked
// once, when a name first needs a stand-in, not for plain names.
TEST(DisplayNameTest, WithoutPictureGlyphsEveryControlCharacterShowsAsReplacement) {
    struct Restore {
        // Clears the check however the test ends. The lambdas below refer to the local asked, so
        // none may stay installed after it is gone.
        ~Restore() { DisplayName::setPictureCheck({}); }
    } restore;
    int asked = 0;
    DisplayName::setPictureCheck([&] {
        ++asked;
        return false;
    });
    EXPECT_EQ(DisplayName::of(QStringLiteral("plain.txt")), QStringLiteral("plain.txt"));
    EXPECT_EQ(asked, 0);
    const QString name = units({u'a', u'\n', u'b', 0x07, 0x7F, 0x85, 0x2028, 0xE9});
    const QString shown = DisplayName::of(name);
    EXPECT_EQ(shown, units({u'a', 0xFFFD, u'b', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xE9}));
    // Five different characters show as the same 0xFFFD here, so their values can only come from
    // the original name.
    EXPECT_EQ(DisplayName::edited(name, shown), name);
    EXPECT_EQ(DisplayName::edited(name, QStringLiteral("x") + shown), QStringLiteral("x") + name);
    EXPECT_EQ(asked, 1);

    DisplayName::setPictureCheck([&] {
        ++asked;
        return true;
    });
    EXPECT_EQ(DisplayName::of(QStringLiteral("new\nline")), QString::fromUtf8("new\u240Aline"));
    EXPECT_EQ(asked, 2);
}

} // namespace
