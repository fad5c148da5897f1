/*
 * Checks how LanDatagrams turns messages into datagrams and reads them back. messageOfContent and
 * commented make input of an exact byte size, so the tests can stand right on a boundary such as
 * 503 or 504 bytes against 512. The tests of build() compare sizes, bytes or the error that
 * argumentErrorOf catches; those of tryParse() use built datagrams and bytes written by hand.
 */
#include "network/lan/LanDatagrams.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// A message whose datagram without a pad line is exactly contentSize bytes.
LanMessage messageOfContent(int contentSize) {
    const auto withName = [](int length) {
        return LanMessage::create(QStringLiteral("announce"),
                                  {{QStringLiteral("name"), QString(length, QLatin1Char('n'))}});
    };
    // The prefix takes 8 bytes, and a missing last line feed counts as one more. Measured with an
    // empty name, this gives the fixed cost; letters fill the rest.
    const auto contentOf = [](const LanMessage& message) {
        const QByteArray& raw = message.rawView();
        return 8 + int(raw.size()) + (raw.endsWith('\n') ? 0 : 1);
    };
    // Each letter of the name is one byte.
    const LanMessage message = withName(contentSize - contentOf(withName(0)));
    // A size below the fixed cost ends here, as a negative count gives an empty name.
    if (contentOf(message) != contentSize)
        throw std::logic_error("no message of that size");
    return message;
}

// A valid datagram of exactly size bytes, filled up with a comment.
QByteArray commented(int size) {
    // These are 21 bytes, so a size of 1200 gets 1179 letters.
    const QByteArray start("QBLAN/1\ntype = \"x\"\n# ");
    return start + QByteArray(size - start.size(), 'c');
}

template <class Call> ArgumentException argumentErrorOf(Call call) {
    try {
        call();
    } catch (const ArgumentException& error) {
        return error;
    }
    // Fatal assertions need a function returning void, so this records a plain failure and hands
    // back empty texts. Exceptions of other types pass through.
    ADD_FAILURE() << "no argument error";
    return ArgumentException(QString(), QString());
}

} // namespace

// An empty pad line costs 9 bytes, so 400 towards 512 leaves 512 - 400 - 9 = 103 blanks. From 250
// towards 256 the line does not fit, and without exact the datagram grows to 259. Content already
// at or past the target gets no pad line.
TEST(LanDatagramsTest, PadsTowardsTheTargetSize) {
    const struct {
        int content;
        int target;
        bool exact;
        int size;
        int blanks; // -1: no pad line
    } cases[] = {
        {503, 512, true, 512, 0},   {400, 512, true, 512, 103}, {108, 256, false, 256, 139},
        {250, 256, false, 259, 0},  {247, 256, false, 256, 0},  {256, 256, false, 256, -1},
        {300, 256, false, 300, -1}, {108, 0, false, 108, -1},   {1200, 0, false, 1200, -1},
    };
    for (const auto& c : cases) {
        const LanMessage message = messageOfContent(c.content);
        const QByteArray datagram = LanDatagrams::build(message, c.target, c.exact);
        EXPECT_EQ(datagram.size(), c.size) << c.content << " towards " << c.target;
        EXPECT_TRUE(datagram.startsWith(QByteArray("QBLAN/1\n") + message.rawView()));
        // For -1 this is the pad line without blanks, which must then be absent.
        const QByteArray padLine = "pad = \"" + QByteArray(std::max(c.blanks, 0), ' ') + "\"\n";
        EXPECT_EQ(datagram.endsWith(padLine), c.blanks >= 0) << c.content << " towards " << c.target;

        std::optional<LanMessage> parsed;
        ASSERT_TRUE(LanDatagrams::tryParse(datagram, parsed));
        EXPECT_EQ(parsed->type(), QStringLiteral("announce"));
        EXPECT_EQ(parsed->has(QStringLiteral("pad")), c.blanks >= 0);
        EXPECT_EQ(parsed->text(QStringLiteral("name"), 2000, 2000),
                  message.text(QStringLiteral("name"), 2000, 2000));
    }
}

// Target 0 turns padding off, so whole datagrams can be compared.
TEST(LanDatagramsTest, AddsOneLineFeedOnlyWhenTheMessageLacksIt) {
    const LanMessage bare = LanMessage::parse("type = \"lookup\"");
    EXPECT_EQ(LanDatagrams::build(bare, 0, false), QByteArray("QBLAN/1\ntype = \"lookup\"\n"));
    const LanMessage ended = LanMessage::parse("type = \"lookup\"\n");
    EXPECT_EQ(LanDatagrams::build(ended, 0, false), QByteArray("QBLAN/1\ntype = \"lookup\"\n"));
}

TEST(LanDatagramsTest, RefusesWhatDoesNotFit) {
    // 504 + 9 = 513 is one byte too many for an exact 512.
    ArgumentException tight = argumentErrorOf([] { LanDatagrams::build(messageOfContent(504), 512, true); });
    EXPECT_EQ(tight.paramName(), QStringLiteral("message"));
    EXPECT_EQ(tight.message(),
              QStringLiteral("Treść datagramu (504 B z wypełnieniem 9 B) nie mieści się w 512 B."));

    // None of these targets adds a pad line to 1201 bytes, so the limit alone refuses them.
    for (int target : {0, 256, 1201}) {
        ArgumentException large =
            argumentErrorOf([&] { LanDatagrams::build(messageOfContent(1201), target, false); });
        EXPECT_EQ(large.paramName(), QStringLiteral("message"));
        EXPECT_EQ(large.message(), QStringLiteral("Datagram miałby 1201 B, więcej niż 1200."));
    }
    // The content alone would fit; 9 bytes of pad line and 2 blanks take it to 1201, so the limit
    // counts the padded size.
    ArgumentException padded =
        argumentErrorOf([] { LanDatagrams::build(messageOfContent(1190), 1201, false); });
    EXPECT_EQ(padded.message(), QStringLiteral("Datagram miałby 1201 B, więcej niż 1200."));

    // Target 0 would add no pad line, yet the field is refused there too.
    const LanMessage withPad = LanMessage::parse("type = \"announce\"\npad = \"\"\n");
    for (int target : {0, 512}) {
        ArgumentException pad = argumentErrorOf([&] { LanDatagrams::build(withPad, target, target > 0); });
        EXPECT_EQ(pad.paramName(), QStringLiteral("message"));
        EXPECT_EQ(pad.message(), QStringLiteral("Komunikat ma już pole pad."));
    }
    // The message is wrong here as well, so this shows that the target is checked first.
    EXPECT_EQ(argumentErrorOf([&] { LanDatagrams::build(withPad, -1, false); }).paramName(),
              QStringLiteral("targetSize"));
}

TEST(LanDatagramsTest, RecognisesOnlyWellFormedDatagrams) {
    const QByteArray good = LanDatagrams::build(messageOfContent(300), 512, true);
    const struct {
        const char* why;
        QByteArray data;
    } refused[] = {
        {"7 bytes", QByteArray("QBLAN/1")},
        {"the bare prefix", QByteArray("QBLAN/1\n")},
        {"1201 bytes", commented(1201)},
        {"another version", QByteArray("QBLAN/2\ntype = \"x\"\n")},
        {"carriage return before the line feed", QByteArray("QBLAN/1\r\ntype = \"x\"\n")},
        {"lower case", QByteArray("qblan/1\ntype = \"x\"\n")},
        {"byte order mark", QByteArray("QBLAN/1\n\xEF\xBB\xBFtype = \"x\"\n")},
        {"bad TOML", QByteArray("QBLAN/1\ntype = \"x\n")},
        {"no type", QByteArray("QBLAN/1\nname = \"x\"\n")},
        {"bad type", QByteArray("QBLAN/1\ntype = \"Found!\"\n")},
        {"type of another kind", QByteArray("QBLAN/1\ntype = 7\n")},
        {"invalid UTF-8", QByteArray("QBLAN/1\ntype = \"x\"\nname = \"\xff\"\n")},
        {"a nested table", QByteArray("QBLAN/1\ntype = \"x\"\n[t]\na = 1\n")},
    };
    for (const auto& c : refused) {
        // Filled beforehand to prove that a refusal empties the output instead of leaving an old
        // message in it.
        std::optional<LanMessage> message = LanMessage::parse("type = \"stale\"");
        EXPECT_FALSE(LanDatagrams::tryParse(c.data, message)) << c.why;
        EXPECT_FALSE(message.has_value()) << c.why;
    }

    std::optional<LanMessage> message;
    EXPECT_TRUE(LanDatagrams::tryParse(good, message));
    EXPECT_TRUE(LanDatagrams::tryParse(commented(1200), message));
    // The receiver never checks a pad's length against the sender's target.
    EXPECT_TRUE(LanDatagrams::tryParse(QByteArray("QBLAN/1\ntype = \"announce\"\npad = \"  \"\n"), message));
}
