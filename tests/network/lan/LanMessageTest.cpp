/*
 * Pins down how a flat TOML message is parsed, created and read. Parsing settles what concerns the
 * whole message: size, encoding, a valid type and no nested tables. The accessors then check one
 * field at a time against bounds given by the caller. Bad data from the wire ends in
 * LanProtocolException, while a wrong call ends in an argument exception, and the two helpers for
 * catching them keep these apart. The exact texts are compared, so rewording a message means
 * changing the tables here.
 */
#include "network/lan/LanMessage.h"
#include "core/Exception.h"
#include "network/lan/LanExceptions.h"

#include <gtest/gtest.h>

#include <functional>

namespace qb {
namespace {

// Runs the action and returns the text of its protocol error, or a fixed text if nothing was
// thrown. Other exceptions are not caught and fail the test.
QString protocolError(const std::function<void()>& action) {
    try {
        action();
    } catch (const LanProtocolException& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

QString parseError(const QByteArray& bytes) {
    return protocolError([&] { LanMessage::parse(bytes); });
}

// A message of exactly size bytes: a type and one padding text.
QByteArray messageOfSize(int size) {
    // The fixed parts take 18 and 2 bytes, so a size of 16384 leaves 16364 letters of padding. The
    // size must be at least 20.
    const QByteArray head = "type = \"x\"\npad = \"";
    const QByteArray tail = "\"\n";
    return head + QByteArray(size - head.size() - tail.size(), 'p') + tail;
}

TEST(LanMessageTest, ParseRefusesWhatIsNotAFlatMessage) {
    // Some inputs differ only slightly from valid ones. The BOM is correct UTF-8 and so needs its
    // own check; ed a0 80 encodes a surrogate, which UTF-8 forbids. A repeated key already fails
    // as TOML. The long type has 33 letters, and a capital letter is enough to refuse a type. An
    // array inside an array is reported in the same words as a table.
    const struct {
        QByteArray input;
        QString text;
    } cases[] = {
        {QByteArray(), QStringLiteral("Pusty komunikat.")},
        {messageOfSize(16385), QStringLiteral("Komunikat ma 16385 bajtów, więcej niż 16384.")},
        {"\xEF\xBB\xBFtype = \"welcome\"\n", QStringLiteral("Komunikat zaczyna się od BOM.")},
        {"type = \"a\xff\"\n", QStringLiteral("Komunikat nie jest poprawnym UTF-8.")},
        {"type = \"a\xed\xa0\x80\"\n", QStringLiteral("Komunikat nie jest poprawnym UTF-8.")},
        {"type = \"welcome\n", QStringLiteral("Komunikat nie jest poprawnym TOML.")},
        {"type = \"a\"\ntype = \"b\"\n", QStringLiteral("Komunikat nie jest poprawnym TOML.")},
        {"type = \"Welcome\"\n", QStringLiteral("Komunikat bez poprawnego pola type.")},
        {"type = 1\n", QStringLiteral("Komunikat bez poprawnego pola type.")},
        {"code = \"busy\"\n", QStringLiteral("Komunikat bez poprawnego pola type.")},
        {"type = \"\"\n", QStringLiteral("Komunikat bez poprawnego pola type.")},
        {"type = \"abcdefghijklmnopqrstuvwxyzabcdefg\"\n",
         QStringLiteral("Komunikat bez poprawnego pola type.")},
        {"type = \"x\"\n[section]\na = 1\n",
         QStringLiteral("Pole section jest tabelą — w komunikatach QBLAN/1 są tylko wartości proste i "
                        "tablice wartości.")},
        {"type = \"x\"\na = [[1], [2]]\n",
         QStringLiteral(
             "Pole a jest tabelą — w komunikatach QBLAN/1 są tylko wartości proste i tablice wartości.")},
        {"type = \"x\"\n[[items]]\na = 1\n",
         QStringLiteral(
             "Pole items jest tabelą — w komunikatach QBLAN/1 są tylko wartości proste i tablice wartości.")},
        {"type = \"x\"\nb = { c = 1 }\n",
         QStringLiteral(
             "Pole b jest tabelą — w komunikatach QBLAN/1 są tylko wartości proste i tablice wartości.")},
    };
    // The input is shortened in the failure output because one case is over 16 KiB long.
    for (const auto& c : cases)
        EXPECT_EQ(parseError(c.input), c.text) << c.input.left(60).constData();
}

TEST(LanMessageTest, SizeLimitIsExactAlsoFromCreate) {
    // Exactly 16384 bytes is still accepted; the table above has 16385 being refused.
    const LanMessage largest = LanMessage::parse(messageOfSize(16384));
    EXPECT_EQ(largest.raw().size(), 16384);
    EXPECT_EQ(largest.type(), QStringLiteral("x"));

    const auto padded = [](int length) {
        return LanMessage::create(QStringLiteral("x"),
                                  {{QStringLiteral("pad"), QString(length, QLatin1Char('p'))}});
    };
    // The size of the message with empty padding. Each ASCII letter then adds one byte, so the
    // padding can be chosen to hit the limit exactly, without knowing how create lays out the
    // text.
    const int overhead = int(padded(0).raw().size());
    EXPECT_EQ(padded(16384 - overhead).raw().size(), 16384);
    // One byte more fails with the same error as in parsing, so create cannot produce a message
    // that the other side would refuse for its size.
    EXPECT_EQ(protocolError([&] { padded(16385 - overhead); }),
              QStringLiteral("Komunikat ma 16385 bajtów, więcej niż 16384."));
}

TEST(LanMessageTest, CreateKeepsOrderAndReadsBack) {
    // Covers each kind of value that a field may hold: text, int, 64-bit integer, boolean, and
    // lists of texts, ints and 64-bit integers. The value 2^40 does not fit into 32 bits, and the
    // emoji needs a surrogate pair in QString.
    const LanMessage message = LanMessage::create(
        QStringLiteral("pair_hello"),
        {{QStringLiteral("name"), QStringLiteral("Biurko \U0001F600")},
         {QStringLiteral("port"), 28217},
         {QStringLiteral("big"), qint64(1) << 40},
         {QStringLiteral("on"), true},
         {QStringLiteral("words"), QStringList{QStringLiteral("a_b"), QStringLiteral("c")}},
         {QStringLiteral("versions"), QList<int>{1, 2}},
         {QStringLiteral("longs"), QList<qint64>{-5}}});
    EXPECT_EQ(message.type(), QStringLiteral("pair_hello"));
    const QByteArray raw = message.raw();
    // Fields must stay in the order given, with type put first.
    EXPECT_LT(raw.indexOf("type"), raw.indexOf("name"));
    EXPECT_LT(raw.indexOf("name"), raw.indexOf("port"));
    EXPECT_LT(raw.indexOf("on"), raw.indexOf("words"));
    const LanMessage parsed = LanMessage::parse(raw);
    EXPECT_EQ(parsed.raw(), raw);
    // The two limits are characters and UTF-8 bytes. This name has 8 characters and 11 bytes.
    EXPECT_EQ(parsed.text(QStringLiteral("name"), 64, 192), QStringLiteral("Biurko \U0001F600"));
    EXPECT_EQ(parsed.integer(QStringLiteral("port"), 1, 65535), 28217);
    EXPECT_EQ(parsed.integer(QStringLiteral("big"), 0, qint64(1) << 41), qint64(1) << 40);
    EXPECT_TRUE(parsed.boolean(QStringLiteral("on")));
    // The numbers are the most words allowed and the longest word allowed.
    EXPECT_EQ(parsed.tokens(QStringLiteral("words"), 4, 16),
              (QStringList{QStringLiteral("a_b"), QStringLiteral("c")}));
    // The arguments are the smallest and largest count, then the smallest and largest value. A
    // list written from int comes back as 64-bit integers.
    EXPECT_EQ(parsed.integers(QStringLiteral("versions"), 1, 8, 1, 2147483647), (QList<qint64>{1, 2}));
    EXPECT_EQ(parsed.integers(QStringLiteral("longs"), 0, 1, -10, 0), QList<qint64>{-5});
    EXPECT_TRUE(parsed.has(QStringLiteral("on")));
    EXPECT_FALSE(parsed.has(QStringLiteral("off")));
    EXPECT_THROW(parsed.has(QString()), ArgumentNullException);
}

TEST(LanMessageTest, CreateRefusesCallerMistakes) {
    // Returns the parameter name and the text of an argument error, or two empty strings if
    // nothing was thrown. A protocol error is not caught here, so a mistake reported as the wrong
    // kind fails the test.
    const auto argumentError = [](const std::function<void()>& action) -> std::pair<QString, QString> {
        try {
            action();
        } catch (const ArgumentException& error) {
            return {error.paramName(), error.message()};
        }
        return {};
    };
    EXPECT_EQ(argumentError([] { LanMessage::create(QStringLiteral("Hello"), {}); }),
              std::make_pair(QStringLiteral("type"), QStringLiteral("Nieprawidłowy typ komunikatu: Hello")));
    EXPECT_EQ(
        argumentError([] {
            // The type is always written from the first argument, so a field of that name would
            // appear twice and is refused under the same rule as a duplicate.
            LanMessage::create(QStringLiteral("x"), {{QStringLiteral("type"), 1}});
        }),
        std::make_pair(QStringLiteral("fields"),
                       QStringLiteral("Pole type występuje dwa razy (albo to zastrzeżone pole type).")));
    EXPECT_EQ(
        argumentError([] {
            LanMessage::create(QStringLiteral("x"), {{QStringLiteral("a"), 1}, {QStringLiteral("a"), 2}});
        }).second,
        QStringLiteral("Pole a występuje dwa razy (albo to zastrzeżone pole type)."));
    EXPECT_EQ(argumentError([] {
                  // The format has no fractional numbers, although the field type can hold one;
                  // the refusal comes when the value is encoded.
                  LanMessage::create(QStringLiteral("x"), {{QStringLiteral("f"), 1.5}});
              }),
              std::make_pair(QStringLiteral("value"),
                             QStringLiteral("Pole f: nieobsługiwany typ wartości double.")));
    EXPECT_EQ(argumentError([] {
                  // A field without a value is a mistake: a field that does not apply has to be
                  // left out of the list.
                  LanMessage::create(QStringLiteral("x"), {{QStringLiteral("n"), std::monostate{}}});
              }),
              std::make_pair(QStringLiteral("value"), QStringLiteral("Pole n bez wartości.")));
    EXPECT_EQ(argumentError([] {
                  // One null string is enough to refuse the whole list.
                  LanMessage::create(QStringLiteral("x"),
                                     {{QStringLiteral("l"), QStringList{QStringLiteral("a"), QString()}}});
              }),
              std::make_pair(QStringLiteral("items"),
                             QStringLiteral("Tablica w komunikacie nie może mieć pustych pozycji.")));
    EXPECT_EQ(argumentError([] {
                  LanMessage::create(QStringLiteral("x"), {{QString(), 1}});
              }).first,
              QStringLiteral("fields"));
    EXPECT_EQ(argumentError([] {
                  // Half of a surrogate pair is no character and has no UTF-8 form, so it is
                  // refused here instead of being replaced silently.
                  LanMessage::create(QStringLiteral("x"), {{QStringLiteral("s"), QString(QChar(0xD800))}});
              }).first,
              QStringLiteral("fields"));
    // The size limit comes from parsing the encoded message.
    EXPECT_EQ(protocolError([] {
                  // The padding alone has 16384 bytes, so type and field name push it over the
                  // limit. Only the start of the text is compared, as the exact size depends on
                  // the layout.
                  LanMessage::create(QStringLiteral("x"),
                                     {{QStringLiteral("pad"), QString(16384, QLatin1Char('p'))}});
              }).left(14),
              QStringLiteral("Komunikat ma 1"));
}

TEST(LanMessageTest, AccessorsBoundEveryField) {
    // One message serves all cases below. The doubled backslashes leave the escapes to the TOML
    // parser, so forbidden characters appear only in the decoded values and parsing itself
    // succeeds; it is the accessors that must refuse them.
    const LanMessage m = LanMessage::parse(QStringLiteral("type = \"pair_hello\"\n"
                                                          "bell = \"a\\u0007b\"\n"
                                                          "rtl = \"a\\u200Fb\"\n"
                                                          "both = \"aaaaaaaa\\u0007\"\n"
                                                          "emoji = \"\U0001F600\"\n"
                                                          "flag = true\n"
                                                          "hex31 = \"0123456789abcdef0123456789abcde\"\n"
                                                          "hex32 = \"0123456789ABCDEF0123456789abcdef\"\n"
                                                          "hex33 = \"0123456789abcdef0123456789abcdef0\"\n"
                                                          "hexg = \"0123456789abcdef0123456789abcdeg\"\n"
                                                          "empty = []\n"
                                                          "nine = [1, 2, 3, 4, 5, 6, 7, 8, 9]\n"
                                                          "zero = [0]\n"
                                                          "mixed = [1, \"a\"]\n"
                                                          "words = [\"ok\", \"Bad\"]\n"
                                                          "version = \"1.2.3-beta+4\"\n"
                                                          "badversion = \"1 2\"\n"
                                                          "nul = \"a\\u0000b\"\n"
                                                          "paths = [\"/a\", \"b\\u0000\"]\n"
                                                          "token = \"abc_def\"\n"
                                                          "f = 1.5\n")
                                               .toUtf8());
    const QString t = QStringLiteral("type");
    // The cases also fix the order of checks. The field both is too long and holds U+0007, and the
    // character is what gets reported. Reading nine as words reports its 9 items, not that they
    // are numbers. The emoji is one character but four bytes, so it fails the limits 1 and 3 by
    // bytes alone. The field token has 7 letters and fails a limit of 6, both as text and as a
    // word.
    const struct {
        std::function<void()> action;
        QString text;
    } cases[] = {
        {[&] { m.integer(QStringLiteral("port"), 0, 65535); },
         QStringLiteral("Brak pola port w komunikacie pair_hello.")},
        {[&] { m.integer(QStringLiteral("flag"), 0, 65535); },
         QStringLiteral("Pole flag nie jest liczbą całkowitą.")},
        {[&] { m.integer(QStringLiteral("f"), 0, 65535); },
         QStringLiteral("Pole f nie jest liczbą całkowitą.")},
        {[&] { m.boolean(QStringLiteral("emoji")); },
         QStringLiteral("Pole emoji nie jest wartością logiczną.")},
        {[&] { m.text(QStringLiteral("flag"), 64, 192); }, QStringLiteral("Pole flag nie jest napisem.")},
        {[&] { m.text(QStringLiteral("bell"), 64, 192); },
         QStringLiteral("Pole bell zawiera zakazany znak U+0007.")},
        {[&] { m.text(QStringLiteral("rtl"), 64, 192); },
         QStringLiteral("Pole rtl zawiera zakazany znak U+200F.")},
        {[&] { m.text(QStringLiteral("both"), 2, 192); },
         QStringLiteral("Pole both zawiera zakazany znak U+0007.")},
        {[&] { m.text(QStringLiteral("emoji"), 1, 3); }, QStringLiteral("Pole emoji jest za długie.")},
        {[&] { m.text(QStringLiteral("token"), 6, 192); }, QStringLiteral("Pole token jest za długie.")},
        {[&] { m.hex(QStringLiteral("hex31"), 16); },
         QStringLiteral("Pole hex31 nie jest zapisem szesnastkowym 16 bajtów.")},
        {[&] { m.hex(QStringLiteral("hex33"), 16); },
         QStringLiteral("Pole hex33 nie jest zapisem szesnastkowym 16 bajtów.")},
        {[&] { m.hex(QStringLiteral("hexg"), 16); },
         QStringLiteral("Pole hexg nie jest zapisem szesnastkowym 16 bajtów.")},
        {[&] { m.hex(QStringLiteral("flag"), 16); }, QStringLiteral("Pole flag nie jest napisem.")},
        {[&] { m.integers(QStringLiteral("empty"), 1, 8, 1, 2147483647); },
         QStringLiteral("Pole empty ma 0 pozycji (dozwolone 1\u20138).")},
        {[&] { m.integers(QStringLiteral("nine"), 1, 8, 1, 2147483647); },
         QStringLiteral("Pole nine ma 9 pozycji (dozwolone 1\u20138).")},
        {[&] { m.integers(QStringLiteral("zero"), 1, 8, 1, 2147483647); },
         QStringLiteral("Pole zero ma liczbę poza zakresem.")},
        {[&] { m.integers(QStringLiteral("mixed"), 1, 8, 1, 2147483647); },
         QStringLiteral("Pole mixed nie jest tablicą liczb całkowitych.")},
        {[&] { m.integers(QStringLiteral("flag"), 1, 8, 1, 2); },
         QStringLiteral("Pole flag nie jest tablicą.")},
        {[&] { m.tokens(QStringLiteral("words"), 8, 16); },
         QStringLiteral("Pole words nie jest tablicą słów [a-z_]{1,16}.")},
        {[&] { m.tokens(QStringLiteral("nine"), 8, 16); },
         QStringLiteral("Pole nine ma 9 pozycji (dozwolone 0\u20138).")},
        {[&] { m.token(QStringLiteral("token"), 6); },
         QStringLiteral("Pole token nie jest słowem [a-z_]{1,6}.")},
        {[&] { m.token(QStringLiteral("version"), 32); },
         QStringLiteral("Pole version nie jest słowem [a-z_]{1,32}.")},
        {[&] { m.version(QStringLiteral("badversion")); },
         QStringLiteral("Pole badversion nie jest numerem wersji.")},
        {[&] { m.fileText(QStringLiteral("nul")); }, QStringLiteral("Nieprawidłowe pole pliku nul.")},
        {[&] { m.fileTexts(QStringLiteral("paths")); },
         QStringLiteral("Nieprawidłowa ścieżka w stosie dowiązań.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(protocolError(c.action), c.text);

    // The emoji counts as one character, although QString stores it in two units, and its four
    // bytes just fit.
    EXPECT_EQ(m.text(QStringLiteral("emoji"), 1, 4), QStringLiteral("\U0001F600"));
    // Upper and lower case digits may be mixed; 32 digits make the 16 bytes asked for.
    EXPECT_EQ(m.hex(QStringLiteral("hex32"), 16), QByteArray::fromHex("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(m.version(QStringLiteral("version")), QStringLiteral("1.2.3-beta+4"));
    // The length limit is inclusive: 7 letters pass with a limit of 7.
    EXPECT_EQ(m.token(QStringLiteral("token"), 7), QStringLiteral("abc_def"));
    // For file paths an empty list is valid, whereas integers above demanded at least one item.
    EXPECT_EQ(m.fileTexts(QStringLiteral("empty")), QStringList());
    // Asking for zero bytes is the caller's mistake, so it raises an argument exception even
    // though the field itself is fine.
    EXPECT_THROW(m.hex(QStringLiteral("hex32"), 0), ArgumentOutOfRangeException);
    EXPECT_EQ(m.type(), QStringLiteral("pair_hello"));
    (void)t;
}

// Paths get a bound of their own, half the size of a message, so that a message with the longest
// path still has room for its other fields.
TEST(LanMessageTest, FileTextsAllowLongPathsUpTo8192Bytes) {
    const QString longest(8192, QLatin1Char('a'));
    const LanMessage ok = LanMessage::create(QStringLiteral("x"), {{QStringLiteral("p"), longest}});
    EXPECT_EQ(ok.fileText(QStringLiteral("p")), longest);
    // At 8193 bytes the path still fits into a message, so create succeeds and the refusal comes
    // only when the field is read.
    const LanMessage over =
        LanMessage::create(QStringLiteral("x"), {{QStringLiteral("p"), longest + QLatin1Char('a')}});
    EXPECT_EQ(protocolError([&] { over.fileText(QStringLiteral("p")); }),
              QStringLiteral("Nieprawidłowe pole pliku p."));
}

} // namespace
} // namespace qb
