/*
 * Checks the rules of the wire protocol that both sides must agree on: choosing a version, turning
 * errors into code words and back, and the short forms of platforms and keys. Messages are mostly
 * built from raw text, so the tests can hold values that the program itself would not send. The
 * tests separate input that is valid but unknown, which gives an empty or Unknown result, from
 * malformed input, which raises an exception with an exact message.
 */
#include "network/lan/LanWire.h"
#include "core/Exception.h"
#include "network/lan/LanExceptions.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// The versions text goes in unquoted, so "[3, 1, 2]" becomes a real array in the message and a
// test can pass lists of any length.
LanMessage welcomeOffering(const QByteArray& versions) {
    return LanMessage::parse("type = \"welcome\"\nversions = " + versions + "\n");
}

// Returns the message of a protocol error. Other exception types pass through and fail the test,
// and the fallback text matches none of the expected messages, so a missing error shows up in the
// comparison.
QString protocolError(const std::function<void()>& action) {
    try {
        action();
    } catch (const LanProtocolException& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

TEST(LanWireTest, WelcomeOffersTheVersionsOfThisBuild) {
    const LanMessage welcome = LanWire::welcomeMessage();
    EXPECT_EQ(welcome.type(), QStringLiteral("welcome"));
    EXPECT_EQ(welcome.integers(QStringLiteral("versions"), 1, 8, 1, 2147483647), QList<qint64>{1});
    // The build's own offer goes through its own choice, so two equal builds agree on version 1.
    EXPECT_EQ(LanWire::commonVersion(welcome), 1);
}

TEST(LanWireTest, CommonVersionIsTheGreatestSupportedOne) {
    // Only version 1 is supported, so it wins wherever it stands in the list, and a repeated entry
    // does no harm.
    EXPECT_EQ(LanWire::commonVersion(welcomeOffering("[3, 1, 2]")), 1);
    EXPECT_EQ(LanWire::commonVersion(welcomeOffering("[1, 1]")), 1);
    // No version in common is an ordinary outcome and gives an empty optional, unlike the
    // malformed lists below.
    EXPECT_FALSE(LanWire::commonVersion(welcomeOffering("[2, 3]")).has_value());
    EXPECT_EQ(protocolError([] { LanWire::commonVersion(welcomeOffering("[]")); }),
              QStringLiteral("Pole versions ma 0 pozycji (dozwolone 1\u20138)."));
    // The length limit comes before the choice: nine entries are refused even though version 1 is
    // among them.
    EXPECT_EQ(protocolError([] { LanWire::commonVersion(welcomeOffering("[1, 2, 3, 4, 5, 6, 7, 8, 9]")); }),
              QStringLiteral("Pole versions ma 9 pozycji (dozwolone 1\u20138)."));
    EXPECT_EQ(protocolError([] { LanWire::commonVersion(welcomeOffering("[0]")); }),
              QStringLiteral("Pole versions ma liczbę poza zakresem."));
    EXPECT_TRUE(LanWire::isSupported(1));
    EXPECT_FALSE(LanWire::isSupported(2));
}

TEST(LanWireTest, ErrorMessagesCarryWireCodes) {
    EXPECT_EQ(LanWire::errorMessage(LanError::Timeout).token(QStringLiteral("code"), 32),
              QStringLiteral("timeout"));
    EXPECT_EQ(LanWire::errorMessage(LanError::Timeout).type(), QStringLiteral("error"));
    try {
        // Some errors have no code word on the wire, and asking for a message about one is a
        // caller's mistake, hence ArgumentException and not a protocol error.
        LanWire::errorMessage(LanError::PortsBusy);
        FAIL();
    } catch (const ArgumentException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("error"));
        EXPECT_EQ(error.message(), QStringLiteral("Błąd PortsBusy nie ma kodu w protokole."));
    }
    EXPECT_THROW(LanWire::errorMessage(LanError::Interrupted), ArgumentException);
    const auto errorWith = [](const char* code) {
        return LanMessage::parse(QByteArray("type = \"error\"\ncode = \"") + code + "\"\n");
    };
    EXPECT_EQ(LanWire::errorOf(errorWith("not_serving")), LanError::NotServing);
    // A well-formed word that is not known maps to Unknown, so a peer may send a new code without
    // breaking the exchange. "Busy" below has a capital letter, breaks the permitted form and is a
    // protocol error.
    EXPECT_EQ(LanWire::errorOf(errorWith("teapot")), LanError::Unknown);
    EXPECT_EQ(protocolError([&] { LanWire::errorOf(errorWith("Busy")); }),
              QStringLiteral("Pole code nie jest słowem [a-z_]{1,32}."));
    EXPECT_EQ(protocolError([] { LanWire::errorOf(LanMessage::parse("type = \"error\"\n")); }),
              QStringLiteral("Brak pola code w komunikacie error."));
}

TEST(LanWireTest, PlatformsAndShortForms) {
    EXPECT_EQ(LanWire::knownPlatform(QStringLiteral("linux")), QStringLiteral("linux"));
    // The match is exact, case included; anything else, even an empty name, gives an empty string.
    EXPECT_EQ(LanWire::knownPlatform(QStringLiteral("Linux")), QString());
    EXPECT_EQ(LanWire::knownPlatform(QStringLiteral("beos")), QString());
    EXPECT_EQ(LanWire::knownPlatform(QString()), QString());
    // Only the first four bytes count: 0A 1B 2C 3D becomes eight lowercase digits with the leading
    // zero kept, and the other 28 bytes leave no trace.
    QByteArray key(32, '\0');
    key[0] = 0x0A;
    key[1] = 0x1B;
    key[2] = 0x2C;
    key[3] = 0x3D;
    EXPECT_EQ(LanWire::shortForm(key), QStringLiteral("0a1b2c3d"));
    EXPECT_EQ(LanWire::shortForm(QByteArray("\x01\xff", 2)), QStringLiteral("01ff"));
    // Text is cut to eight characters without being converted, and shorter text stays whole. Only
    // a null string is refused.
    EXPECT_EQ(LanWire::shortForm(QStringLiteral("0123456789abcdef")), QStringLiteral("01234567"));
    EXPECT_EQ(LanWire::shortForm(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_THROW(LanWire::shortForm(QString()), ArgumentNullException);
}

} // namespace
} // namespace qb
