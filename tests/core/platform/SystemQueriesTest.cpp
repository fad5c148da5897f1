/*
 * Checks how device names are cleaned, how the computer's name is read and chosen, and how the
 * preferred languages are listed. Most cases are pairs of input and expected output.
 * ComputerName::choose() shows the same cleaning as DeviceNames::clean(), such as dropped line
 * breaks and the cut at 64 characters. ComputerName::current() and SystemLanguages::preferred()
 * depend on the machine, so their results are checked only for properties that do not name a fixed
 * value.
 */
#include "core/platform/ComputerName.h"
#include "core/platform/DeviceNames.h"
#include "core/platform/SystemLanguages.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

using namespace qb;

// The table pins these rules: control and format characters vanish without leaving a gap, runs of
// blanks become one, the ends are trimmed, a base keeps at most two marks, and a name with nothing
// left becomes "?". The length is capped at 64 code points and 192 UTF-8 bytes. A blank left at
// the end by the cut goes too, so 63 letters plus " b" give 63 letters.
TEST(DeviceNamesTest, Clean) {
    const QString e = QString::fromUtf8("e\u0301"); // e + combining acute
    const struct {
        QString name;
        QString cleaned;
    } cases[] = {
        {QString(), QStringLiteral("?")},
        {QString(u""_qs), QStringLiteral("?")},
        {QStringLiteral("  My\tLaptop\r\n "), QStringLiteral("MyLaptop")},
        {QString::fromUtf8("a\u00a0\u3000 b"), QStringLiteral("a b")},
        {QString::fromUtf8("zero\u200bwidth\u00adsoft\ufeff"), QStringLiteral("zerowidthsoft")},
        {e, QString::fromUtf8("\u00e9")}, // composed
        {QString::fromUtf8("x\u0301\u0302\u0303\u0304"), QString::fromUtf8("x\u0301\u0302")},
        {QString::fromUtf8("\u0301start \u0301after"), QStringLiteral("start after")},
        {QString(QChar(0xD800)) + QStringLiteral("ok") + QChar(0xDC00), QStringLiteral("ok")},
        {QString::fromUtf8("\U0001F600 smile"), QString::fromUtf8("\U0001F600 smile")},
        {QString(70, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        {QString(63, QLatin1Char('a')) + QStringLiteral(" b"), QString(63, QLatin1Char('a'))},
        {QString(70, QChar(0x4E2D)), QString(64, QChar(0x4E2D))}, // 3 bytes each: 192 bytes
        {QString(70, QChar(0x0436)), QString(64, QChar(0x0436))},
        {QStringLiteral("\x01\x02"), QStringLiteral("?")},
        {QStringLiteral("   "), QStringLiteral("?")},
        {QString::fromUtf8("\u2028\u200d\u00ad\t"), QStringLiteral("?")},
        {QString::fromUtf8("\ue000\U000E0001"), QStringLiteral("?")}, // private use, format (tag)
        {QStringLiteral("two\twords\nrun"), QStringLiteral("twowordsrun")},
        {QString::fromUtf8("a\u00a0\u00a0b"), QStringLiteral("a b")},
        {QStringLiteral("  lead  and   trail  "), QStringLiteral("lead and trail")},
        {QString::fromUtf8("x\u0301\u0301\u0301"), QString::fromUtf8("x\u0301\u0301")},
        // The accent composed into the letter no longer counts toward its two marks.
        {QString::fromUtf8("e\u0301\u0302\u0303\u0304"), QString::fromUtf8("\u00e9\u0302\u0303")},
        {QString::fromUtf8("\u0301"), QStringLiteral("?")},
        {QString(QChar(0xDC00)) + QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"),
         QStringLiteral("ab")},
        {QString(64, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        {QString(64, QChar(0x4E2D)), QString(64, QChar(0x4E2D))},
        {QString(63, QLatin1Char('a')) + QString::fromUtf8("b\u0301\u0302"), QString(63, QLatin1Char('a'))},
        // 47 emoji are 188 bytes; one more with two marks would make 198: the whole cluster goes.
        {QString::fromUtf8("\U0001F600").repeated(47) + QString::fromUtf8("\U0001F600\u20DD\u20DD"),
         QString::fromUtf8("\U0001F600").repeated(47)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceNames::clean(c.name), c.cleaned) << c.name.toStdString();

    // 4-byte runes: 48 of them fill 192 bytes.
    QString emoji;
    // 60 emoji stay below 64 code points but take 240 bytes, so here the byte limit alone makes
    // the cut.
    for (int i = 0; i < 60; ++i)
        emoji += QString::fromUtf8("\U0001F600");
    EXPECT_EQ(DeviceNames::clean(emoji).toUtf8().size(), 192);
    // left() counts UTF-16 units and each emoji takes two, hence the factor 2. 49 emoji need 196
    // bytes, 48 exactly 192.
    EXPECT_EQ(DeviceNames::clean(emoji.left(2 * 49)), emoji.left(2 * 48)) << "a 49th emoji crosses 192 bytes";
    // A base and its marks are never split by the limit.
    const QString clustered = QString(63, QLatin1Char('a')) + QString::fromUtf8("b\u0301");
    // No single character combines b with an acute accent, so the pair counts as two: 63 + 2 = 65
    // is over the limit, and the b goes together with its mark.
    EXPECT_EQ(DeviceNames::clean(clustered), QString(63, QLatin1Char('a')));
}

TEST(ComputerNameTest, ChoosesTheUsersNameOrFallsBackToTheHostName) {
    EXPECT_EQ(ComputerName::choose(QStringLiteral("Anna's\nLaptop"), QStringLiteral("host")),
              QStringLiteral("Anna'sLaptop"));
    EXPECT_EQ(ComputerName::choose(std::nullopt, QStringLiteral("host-1")), QStringLiteral("host-1"));
    // A name that is blank after cleaning yields the host name, not the "?" that clean() gives.
    EXPECT_EQ(ComputerName::choose(QStringLiteral("  \t"), QStringLiteral("host-1")),
              QStringLiteral("host-1"));
    // The boundary lies between 1023 and 1024 characters: the longer name is rejected as a whole
    // in favour of the host name, the shorter one is accepted and cut to 64.
    EXPECT_EQ(ComputerName::choose(QString(1024, QLatin1Char('x')), QStringLiteral("host-1")),
              QStringLiteral("host-1"));
    EXPECT_EQ(ComputerName::choose(QString(1023, QLatin1Char('x')), QStringLiteral("host-1")),
              QString(64, QLatin1Char('x')));
    EXPECT_FALSE(ComputerName::current().isEmpty());
}

TEST(ComputerNameTest, ReadsThePrettyHostNameOfMachineInfo) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine-info"));
    // The value may stand in double quotes, in single quotes or bare. Inside double quotes the
    // file holds \" for a quote, and the backslash must be gone from the result.
    const struct {
        QByteArray content;
        std::optional<QString> name;
    } cases[] = {
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's \\\"Big\\\" Laptop\"\n",
         QStringLiteral("Anna's \"Big\" Laptop")},
        {"PRETTY_HOSTNAME='Plain'\n", QStringLiteral("Plain")},
        {"PRETTY_HOSTNAME=Bare\n", QStringLiteral("Bare")},
        {"CHASSIS=server\n", std::nullopt},
    };
    for (const auto& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        // Closing flushes QFile's buffer; prettyHostname() opens the file by its path and would
        // otherwise miss the content.
        file.close();
        EXPECT_EQ(ComputerName::prettyHostname(path), c.name) << c.content.toStdString();
    }
    // A missing file gives the same std::nullopt as a file without the key, which choose() answers
    // with the host name.
    EXPECT_EQ(ComputerName::prettyHostname(dir.filePath(QStringLiteral("missing"))), std::nullopt);
}

TEST(SystemLanguagesTest, EndsWithTheInterfaceLocale) {
    const QStringList languages = SystemLanguages::preferred();
    // Must stop the test here, since last() needs a list that is not empty.
    ASSERT_FALSE(languages.isEmpty());
    // QLocale writes en_US where the list has en-US.
    EXPECT_EQ(languages.last(), QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-')));
    EXPECT_FALSE(languages.contains(QString()));
}
