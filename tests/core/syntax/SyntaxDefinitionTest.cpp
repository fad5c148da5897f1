/*
 * Checks how a syntax definition is parsed from JSON and how its rules then split a text into
 * tokens. Small builders put the JSON together from raw pieces, so a case can spoil one piece and
 * leave the rest valid. One table of cases expects either an accepted definition or a certain kind
 * of exception, and a second table compares whole token lists. The single tests after them take a
 * parsed definition through its derived lists, its size and time limits, and cancellation. The
 * shared builders and constants hold nothing that a test changes, so the tests do not depend on
 * their order.
 */
#include "core/syntax/SyntaxDefinition.h"

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/syntax/SyntaxCatalog.h"
#include "support/ThreadCpuTimer.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// This is one member of the outer object, without enclosing braces, so a case can swap the whole
// member, even for one of the wrong JSON type. The colours have to stay equal to those in the s0
// and s1 constants below, which the token tests expect.
const QString styles = QStringLiteral(R"("styles": { "s0": { "light": "#000000", "dark": "#ffffff" },
                                                   "s1": { "light": "#111111", "dark": "#eeeeee" } })");

// Extensions, styles and rules go in as raw JSON and are not checked or escaped here, which lets a
// case pass "[null]" or a bare string. The three texts are filled in by one arg call, so a percent
// sign inside one of them is not taken for a further placeholder.
QString definition(const QString& rules, const QString& extensions = QStringLiteral(R"([".py"])"),
                   const QString& styleText = styles) {
    return QStringLiteral(R"({ "version": 1, "name": "Test", "extensions": %1, %2, "rules": %3 })")
        .arg(extensions, styleText, rules);
}

// Turns a regular expression into a JSON rule object. The style is inserted as it is, so it must
// not contain quotes or backslashes.
QString rule(const QString& pattern, const QString& style = QStringLiteral("s0")) {
    QString escaped = pattern;
    // Backslashes have to be doubled before the quotes are escaped; in the other order the
    // backslash added before a quote would be doubled too and the quote would end the JSON string.
    // The pattern \Gfoo becomes \\Gfoo in the JSON and is read back as \Gfoo.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral(R"({ "pattern": "%1", "style": "%2" })").arg(escaped, style);
}

// Styles alternate with the index: rule 0 gets s0, rule 1 gets s1, rule 2 gets s0 again. With two
// rules the style of a token therefore tells which rule produced it. A case that defines only s0
// may pass just one pattern, or the missing s1 would be the error found.
QString rules(const QStringList& patterns) {
    QStringList parts;
    for (qsizetype i = 0; i < patterns.size(); ++i)
        parts.append(rule(patterns[i], QStringLiteral("s%1").arg(i % 2)));
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The light colour comes first, then the dark one, with the same values as in the JSON styles
// above.
const SyntaxStyle s0{QStringLiteral("#000000"), QStringLiteral("#ffffff")};
const SyntaxStyle s1{QStringLiteral("#111111"), QStringLiteral("#eeeeee")};

// Names the exception type a parse case expects. None means that the definition has to be
// accepted.
enum class Error { None, Format, InvalidOperation, KeyNotFound, Argument, Json };

struct ParseCase {
    const char* name;
    QString json;
    Error error;
    QString message; // empty: any message
};

// GoogleTest finds this overload through the namespace of the argument, so it has to stay beside
// the struct. Failure output then shows the case name instead of a dump of the object.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class SyntaxDefinitionParse : public testing::TestWithParam<ParseCase> {};

// A case ends either in the return after a successful parse or in the handler. An exception that
// does not derive from Exception passes the handler and is reported by GoogleTest as a failure.
TEST_P(SyntaxDefinitionParse, ChecksInOrder) {
    const ParseCase& c = GetParam();
    try {
        const auto parsed = SyntaxDefinition::parse(c.json);
        // Reaching this line in a case that expects an error is the failure; the stream text says
        // that the JSON was accepted.
        EXPECT_EQ(c.error, Error::None) << "accepted";
        // Accepted cases have to carry the name Test. For the case with a repeated name key this
        // also proves that the last value was used.
        EXPECT_EQ(parsed->name(), QStringLiteral("Test"));
        return;
    } catch (const Exception& error) {
        if (!c.message.isEmpty())
            EXPECT_EQ(error.message(), c.message);
        // Whatever its type, a refusal by the parser has to be recognised as a definition error,
        // so a new exception type in parse also needs to be known to isDefinitionError.
        EXPECT_TRUE(SyntaxCatalog::isDefinitionError(error));
        // The casts work on pointers, so a wrong type gives null and a failed expectation instead
        // of a second exception. A class derived from the expected one passes as well.
        switch (c.error) {
        case Error::None:
            ADD_FAILURE() << "refused: " << error.what();
            break;
        case Error::Format:
            EXPECT_TRUE(dynamic_cast<const FormatException*>(&error)) << error.what();
            break;
        case Error::InvalidOperation:
            EXPECT_TRUE(dynamic_cast<const InvalidOperationException*>(&error)) << error.what();
            break;
        case Error::KeyNotFound:
            EXPECT_TRUE(dynamic_cast<const KeyNotFoundException*>(&error)) << error.what();
            break;
        case Error::Argument:
            EXPECT_TRUE(dynamic_cast<const ArgumentException*>(&error)) << error.what();
            break;
        case Error::Json:
            EXPECT_TRUE(dynamic_cast<const JsonSyntaxException*>(&error)) << error.what();
            break;
        }
    }
}

// Builds r0x, r1x, r2x and so on. The patterns are distinct and cannot match empty text, so only
// their number can lead to a refusal.
QString manyRules(int count) {
    QStringList patterns;
    for (int i = 0; i < count; ++i)
        patterns.append(QStringLiteral("r%1x").arg(i));
    return rules(patterns);
}

// A depth of 2 gives [[]]. The object around the value counts as a level too, so nested(15) inside
// a definition makes 16 levels and nested(16) makes 17.
QString nested(int depth) {
    return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
}

const QString extensionsMessage = QStringLiteral("Extensions must start with a dot, for example .py.");
const QString coloursMessage = QStringLiteral("Colors must use #RRGGBB notation.");

// Several rows pin the order of the checks. A bare version 2 is refused for its version although
// the name is missing too, and an empty name is reported although there are no extensions. An
// empty light colour gives the message "light", not the one about notation. The limits are tested
// on both sides: 128 rules pass and 129 fail, 16 levels pass and 17 fail. The lookahead (?=x) is
// accepted here and fails only during tokenizing, in a test further down.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SyntaxDefinitionParse,
    testing::Values(
        ParseCase{"plain", definition(rules({"a"})), Error::None, {}},
        ParseCase{"empty match", definition(rules({"a*"})), Error::Format,
                  QStringLiteral("Syntax rules must not match empty text.")},
        ParseCase{"empty anchored match", definition(rules({"a", "\\Gb?"})), Error::Format,
                  QStringLiteral("Syntax rules must not match empty text.")},
        ParseCase{"lookahead passes parsing", definition(rules({"(?=x)"})), Error::None, {}},
        ParseCase{"no extensions", definition(rules({"a"}), QStringLiteral("[]")), Error::Format,
                  extensionsMessage},
        ParseCase{"extension without dot", definition(rules({"a"}), QStringLiteral(R"([".py", "py"])")),
                  Error::Format, extensionsMessage},
        ParseCase{"extension with slash", definition(rules({"a"}), QStringLiteral(R"([".c/x"])")),
                  Error::Format, extensionsMessage},
        ParseCase{"extension with star", definition(rules({"a"}), QStringLiteral(R"([".*"])")), Error::Format,
                  extensionsMessage},
        ParseCase{"dot alone", definition(rules({"a"}), QStringLiteral(R"(["."])")), Error::Format,
                  extensionsMessage},
        ParseCase{"null extension", definition(rules({"a"}), QStringLiteral(R"([null])")), Error::Format,
                  extensionsMessage},
        ParseCase{"number extension",
                  definition(rules({"a"}), QStringLiteral(R"([1])")),
                  Error::InvalidOperation,
                  {}},
        ParseCase{"extensions not an array",
                  definition(rules({"a"}), QStringLiteral(R"(".py")")),
                  Error::InvalidOperation,
                  {}},
        ParseCase{"colour with G",
                  definition(rules({"a"}), QStringLiteral(R"([".py"])"),
                             QStringLiteral(R"("styles": {"s0": {"light": "#12345G", "dark": "#000000"}})")),
                  Error::Format, coloursMessage},
        ParseCase{"short colour",
                  definition(rules({"a"}), QStringLiteral(R"([".py"])"),
                             QStringLiteral(R"("styles": {"s0": {"light": "#000000", "dark": "#fff"}})")),
                  Error::Format, coloursMessage},
        ParseCase{"named colour",
                  definition(rules({"a"}), QStringLiteral(R"([".py"])"),
                             QStringLiteral(R"("styles": {"s0": {"light": "red", "dark": "#000000"}})")),
                  Error::Format, coloursMessage},
        ParseCase{"mixed case colour",
                  definition(rules({"a"}), QStringLiteral(R"([".py"])"),
                             QStringLiteral(R"("styles": {"s0": {"light": "#ABCdef", "dark": "#000000"}})")),
                  Error::None,
                  {}},
        ParseCase{"missing dark",
                  definition(rules({"a"}), QStringLiteral(R"([".py"])"),
                             QStringLiteral(R"("styles": {"s0": {"light": "#000000"}})")),
                  Error::KeyNotFound,
                  {}},
        ParseCase{"empty light",
                  definition(rules({"a"}), QStringLiteral(R"([".py"])"),
                             QStringLiteral(R"("styles": {"s0": {"light": "", "dark": "#000000"}})")),
                  Error::Format, QStringLiteral("light")},
        ParseCase{"repeated style",
                  definition(rules({"a"}), QStringLiteral(R"([".py"])"),
                             QStringLiteral(R"("styles": {"s0": {"light": "#000000", "dark": "#000000"},
                                                                            "s0": {"light": "#000000", "dark": "#000000"}})")),
                  Error::Argument,
                  {}},
        ParseCase{"128 rules", definition(manyRules(128)), Error::None, {}},
        ParseCase{"129 rules", definition(manyRules(129)), Error::Format,
                  QStringLiteral("Too many syntax rules (maximum 128).")},
        ParseCase{"no rules", definition(QStringLiteral("[]")), Error::Format,
                  QStringLiteral("At least one syntax rule is required.")},
        ParseCase{"undefined style",
                  definition(QLatin1Char('[') + rule(QStringLiteral("a"), QStringLiteral("nope")) +
                             QLatin1Char(']')),
                  Error::KeyNotFound,
                  {}},
        ParseCase{"empty pattern", definition(rules({""})), Error::Format, QStringLiteral("pattern")},
        ParseCase{"null pattern", definition(QStringLiteral(R"([{"pattern": null, "style": "s0"}])")),
                  Error::Format, QStringLiteral("pattern")},
        ParseCase{"numeric pattern",
                  definition(QStringLiteral(R"([{"pattern": 5, "style": "s0"}])")),
                  Error::InvalidOperation,
                  {}},
        ParseCase{
            "missing style", definition(QStringLiteral(R"([{"pattern": "a"}])")), Error::KeyNotFound, {}},
        ParseCase{"invalid pattern", definition(rules({"("})), Error::Argument, {}},
        ParseCase{"variable lookbehind", definition(rules({"(?<=a+)b"})), Error::Argument, {}},
        ParseCase{"version 2", QStringLiteral(R"({"version": 2})"), Error::Format,
                  QStringLiteral("Unsupported syntax definition version.")},
        ParseCase{"version 1.5", QStringLiteral(R"({"version": 1.5})"), Error::Format, {}},
        ParseCase{"version as text", QStringLiteral(R"({"version": "1"})"), Error::InvalidOperation, {}},
        ParseCase{"no version", QStringLiteral(R"({"name": "x"})"), Error::KeyNotFound, {}},
        ParseCase{"no name", QStringLiteral(R"({"version": 1})"), Error::KeyNotFound, {}},
        ParseCase{"empty name", QStringLiteral(R"({"version": 1, "name": ""})"), Error::Format,
                  QStringLiteral("name")},
        ParseCase{
            "no extensions key", QStringLiteral(R"({"version": 1, "name": "x"})"), Error::KeyNotFound, {}},
        ParseCase{"styles not an object",
                  definition(rules({"a"}), QStringLiteral(R"([".py"])"), QStringLiteral(R"("styles": [])")),
                  Error::InvalidOperation,
                  {}},
        ParseCase{"last repeated key counts",
                  QStringLiteral(R"({"version": 7, "version": 1, "name": "x", "name": "Test",
                                                               "extensions": [".a"], %1, "rules": %2})")
                      .arg(styles, rules({"a"})),
                  Error::None,
                  {}},
        ParseCase{"comments and trailing commas",
                  QStringLiteral(
                      "// head\n{ /* c */ \"version\": 1, \"name\": \"Test\", \"extensions\": [\".a\",], %1,"
                      " \"rules\": [%2,], }")
                      .arg(styles, rule(QStringLiteral("a"))),
                  Error::None,
                  {}},
        ParseCase{
            "nesting of 16 levels",
            definition(rules({"a"}))
                .replace(QStringLiteral("\"name\""), QStringLiteral("\"x\": %1, \"name\"").arg(nested(15))),
            Error::None,
            {}},
        ParseCase{
            "nesting of 17 levels",
            definition(rules({"a"}))
                .replace(QStringLiteral("\"name\""), QStringLiteral("\"x\": %1, \"name\"").arg(nested(16))),
            Error::Json,
            {}},
        ParseCase{"broken JSON", QStringLiteral(R"({"version": 1,)"), Error::Json, {}}));

// Uses the default extensions and styles. A refused pattern throws out of this helper and fails
// the calling test.
std::shared_ptr<const SyntaxDefinition> parsed(const QStringList& patterns) {
    return SyntaxDefinition::parse(definition(rules(patterns)));
}

struct TokenCase {
    const char* name;
    QStringList patterns;
    QString text;
    // Each token is written as start, length and style, counted in UTF-16 units as QString does.
    QList<SyntaxToken> expected;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

class SyntaxDefinitionTokenize : public testing::TestWithParam<TokenCase> {};

TEST_P(SyntaxDefinitionTokenize, EarliestMatchAndLowerRuleWin) {
    const TokenCase& c = GetParam();
    // The whole list is compared, so an extra token, a missing one or a wrong order fails as well
    // as a wrong position.
    EXPECT_EQ(parsed(c.patterns)->tokenize(c.text, {}), c.expected);
}

// In "ifx" both rules match at 0 and the lower one wins with length 2, although the other would
// take 3 characters; the x left over goes to rule 1. In "ab12" the digits match only at 2, so the
// anchored rule, matching at 0, comes first despite its higher number. In "y1xy" rule 0 can use
// either \G or a digit, and after the y it has to give "1x" at 1 with length 2. The lone surrogate
// fills index 0, so the b is found at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyntaxDefinitionTokenize,
    testing::Values(
        TokenCase{"leftmost alternative", {"if", "[a-z]+"}, "ifx", {{0, 2, s0}, {2, 1, s1}}},
        TokenCase{"gaps have no token", {"[0-9]+"}, "a1 22", {{1, 1, s0}, {3, 2, s0}}},
        TokenCase{"anchored only at the scan position", {"\\Gfoo"}, " foo", {}},
        TokenCase{"anchored after a token", {"\\Gfoo", "a"}, "afoo", {{0, 1, s1}, {1, 3, s0}}},
        TokenCase{"anchored rule 0 beats main rule 1 at p", {"\\Gfoo", "foo"}, "foo", {{0, 3, s0}}},
        TokenCase{"main rule 0 beats anchored rule 1 at p", {"fo", "\\Gfoo"}, "foo", {{0, 2, s0}}},
        TokenCase{
            "later main match loses to anchored at p", {"[0-9]+", "\\Gab"}, "ab12", {{0, 2, s1}, {2, 2, s0}}},
        TokenCase{"main rule using \\G is searched again",
                  {"(?:\\G|\\d)x", "y"},
                  "y1xy",
                  {{0, 1, s1}, {1, 2, s0}, {3, 1, s1}}},
        TokenCase{"multi-line anchors", {"^#.*$"}, "a\n#b\nc", {{2, 2, s0}}},
        TokenCase{"unicode classes", {"\\w+"}, QStringLiteral("zażółć gęślą"), {{0, 6, s0}, {7, 5, s0}}},
        TokenCase{"lone surrogate", {"b"}, QString(QChar(0xD800)) + QStringLiteral("b"), {{1, 1, s0}}}));

// The group names count through all the rules, anchored ones included, so the number in a name is
// also the index into ruleStyles.
TEST(SyntaxDefinitionTest, GroupNamesStylesAndReuse) {
    const auto definition = parsed({"a", "\\Gb", "c"});
    EXPECT_EQ(definition->groupNames(), (QStringList{"QBRule0", "QBRule1", "QBRule2"}));
    EXPECT_EQ(definition->ruleStyles(), (QList<SyntaxStyle>{s0, s1, s0}));
    EXPECT_EQ(definition->extensions(), QStringList{".py"});
    // A \G at the start of a rule leaves reuse switched on. Inside a pattern, as in a\Gb, it makes
    // the result depend on where the search began, so a match found from an earlier position
    // cannot stand for a new search.
    EXPECT_TRUE(definition->reusesMainMatch());
    EXPECT_FALSE(parsed({"a\\Gb"})->reusesMainMatch());
}

// The pattern passes parsing, then matches in "ax" at position 1 with length 0. Such a match would
// not move the scan forward, so it has to end in an error.
TEST(SyntaxDefinitionTest, RuleMatchingEmptyTextFailsWhileTokenizing) {
    const auto definition = parsed({"(?=x)"});
    try {
        definition->tokenize(QStringLiteral("ax"), {});
        FAIL() << "no error";
    } catch (const FormatException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Syntax rule matched empty text."));
    }
}

// The exclamation mark keeps $ from matching after the run of letters. The nested quantifiers can
// divide 40 letters into groups in 2^39 ways, so plain backtracking could not finish in reasonable
// time.
TEST(SyntaxDefinitionTest, RunawayMatchTimesOut) {
    const auto definition = parsed({"(a+)+$"});
    // The match limit bounds the effort, so the bound is on this thread's processor time.
    const test::ThreadCpuTimer timer;
    try {
        definition->tokenize(QString(40, QLatin1Char('a')) + QLatin1Char('!'), {});
        FAIL() << "no time-out";
    } catch (const RegexMatchTimeoutException& error) {
        // A time-out is put down to the definition, just like a parse error.
        EXPECT_TRUE(SyntaxCatalog::isDefinitionError(error));
    }
    // Reached only after the time-out was caught, because FAIL returns from the test.
    EXPECT_LT(timer.elapsedMs(), 500);
}

TEST(SyntaxDefinitionTest, TextOverTheLimitFailsAtOnce) {
    const auto definition = parsed({"a"});
    // One character over the limit. The small time bound below shows that the length is refused
    // without first matching the text.
    const QString text(SyntaxDefinition::maxTextLength + 1, QLatin1Char('a'));
    const test::ThreadCpuTimer timer;
    try {
        definition->tokenize(text, {});
        FAIL() << "no error";
    } catch (const InvalidOperationException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Text exceeds the syntax highlighting limit."));
    }
    EXPECT_LT(timer.elapsedMs(), 50);
    // The same object still works after the refusal. Each letter is a token of its own, so the
    // token count equals the text length.
    EXPECT_EQ(definition->tokenize(text.left(SyntaxDefinition::maxTextLength / 100), {}).size(),
              SyntaxDefinition::maxTextLength / 100);
}

// The dot gives one token for each character, so the text length sets the token count exactly. The
// limit is inclusive: maxTokens tokens are returned and one more is refused. This needs
// maxTextLength to be larger than maxTokens, otherwise the length check would answer with its own
// message.
TEST(SyntaxDefinitionTest, TokenCountLimit) {
    const auto definition = parsed({"."});
    const QString text(SyntaxDefinition::maxTokens + 1, QLatin1Char('a'));
    try {
        definition->tokenize(text, {});
        FAIL() << "no error";
    } catch (const InvalidOperationException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Syntax highlighting work limit exceeded."));
    }
    EXPECT_EQ(definition->tokenize(text.left(SyntaxDefinition::maxTokens), {}).size(),
              SyntaxDefinition::maxTokens);
}

TEST(SyntaxDefinitionTest, CancellationEndsTokenizing) {
    CancellationSource source;
    // Cancelled before the call, so tokenizing has to notice the token even for a text of three
    // characters.
    source.cancel();
    EXPECT_THROW(parsed({"a"})->tokenize(QStringLiteral("aaa"), source.token()), OperationCanceled);
    // Cancelling says nothing about the definition, so it must not count as an error of it.
    EXPECT_FALSE(SyntaxCatalog::isDefinitionError(OperationCanceled()));
}

} // namespace
