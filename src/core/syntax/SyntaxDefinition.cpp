/*
 * Turns the JSON text of a syntax definition into compiled PCRE2 expressions and uses them to cut
 * a text into styled tokens. Parsing checks version, name, extensions and styles before the rules,
 * because each rule looks its style up by name. Rules are joined into one alternation, or into a
 * second one if they start with \G, and the named group that took part in a match tells which rule
 * won. Tokenizing walks a scan position forward, weighing the next main match against an anchored
 * match at that position. Match contexts and match data are made per call, so a finished
 * definition is only read.
 */
#include "core/syntax/SyntaxDefinition.h"

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/syntax/SyntaxJson.h"

#include <QElapsedTimer>
#include <limits>
#include <vector>

// Must be defined before pcre2.h is included, since it selects the library's function names. With
// 16-bit units a QString's data goes to PCRE2 without conversion, and match offsets are QString
// indexes.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace qb {

namespace {

// PCRE2 counts work, not time: these limits stop a runaway match (nested quantifiers
// over a long run) after about 100 ms on a current machine, while ordinary rules over
// a 2,000,000-character text stay far below them.
constexpr uint32_t matchLimit = 30'000'000;
constexpr uint32_t depthLimit = 10'000;
// Ceiling in bytes for the JIT stack, which starts at 32 KiB and grows on demand. A match that
// needs more ends with PCRE2_ERROR_JIT_STACKLIMIT, which search reports as a time-out.
constexpr size_t jitStackMax = 1024 * 1024;

QString keyMissing(const QString& key) {
    return QStringLiteral("The key \"%1\" is missing.").arg(key);
}

// The reference points into the given object, so it is valid only as long as the parsed document
// lives.
const SyntaxJson& requiredValue(const SyntaxJson& object, const QString& key) {
    const SyntaxJson* value = object.find(key);
    if (!value)
        throw KeyNotFoundException(keyMissing(key));
    return *value;
}

// Null and empty text raise FormatException with the key as the message, while any other type
// raises InvalidOperationException. Null is tested first, or it would be reported as a wrong type.
QString requiredText(const SyntaxJson& object, const QString& key) {
    const SyntaxJson& value = requiredValue(object, key);
    if (value.isNull())
        throw FormatException(key);
    if (value.kind() != SyntaxJson::Kind::String)
        throw InvalidOperationException(QStringLiteral("The value of \"%1\" must be a string.").arg(key));
    if (value.string().isEmpty())
        throw FormatException(key);
    return value.string();
}

// Hands back the same reference it was given, so the check can wrap a lookup in a single
// expression.
const SyntaxJson& requiredObject(const SyntaxJson& value, const QString& what) {
    if (value.kind() != SyntaxJson::Kind::Object)
        throw InvalidOperationException(QStringLiteral("The value of \"%1\" must be an object.").arg(what));
    return value;
}

// Accepts exactly "#" and six hex digits in either case: "#1a2B3c" passes, "#fff" fails on its
// length.
bool isColour(const QString& text) {
    if (text.size() != 7 || text[0] != QLatin1Char('#'))
        return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t c = text[i].unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Needs a dot and at least one more character, and refuses path separators and wildcards: ".py"
// passes, "." and "*.py" fail.
bool isExtension(const QString& text) {
    return text.size() >= 2 && text[0] == QLatin1Char('.') && !text.contains(QLatin1Char('/')) &&
           !text.contains(QLatin1Char('\\')) && !text.contains(QLatin1Char('*'));
}

const QString extensionsMessage = QStringLiteral("Extensions must start with a dot, for example .py.");

// Owns the limits and the JIT stack for a series of matches. A JIT stack must not serve two
// matches at once, so each parse or tokenize call builds its own context instead of sharing one.
struct MatchContext {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    MatchContext() {
        context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(context, matchLimit);
        pcre2_set_depth_limit(context, depthLimit);
        stack = pcre2_jit_stack_create(32 * 1024, jitStackMax, nullptr);
        // If the stack could not be created, none is assigned and JIT matching uses PCRE2's small
        // default stack.
        if (stack)
            pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~MatchContext() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
    }
    // A copy would free the same context and stack twice.
    MatchContext(const MatchContext&) = delete;
    MatchContext& operator=(const MatchContext&) = delete;
};

// Result of one search: start and end are UTF-16 offsets into the whole subject, with end
// exclusive, and rule is an index into ruleStyles_. The defaults mean no match.
struct Found {
    bool found = false;
    qsizetype start = 0;
    qsizetype end = 0;
    int rule = -1;
};

} // namespace

// One compiled alternation together with the table that leads from a matched group back to its
// rule. It owns the PCRE2 code.
struct SyntaxDefinition::Expression {
    pcre2_code* code = nullptr;
    // Rule index and its group number, in rule order.
    std::vector<std::pair<int, int>> rules;

    ~Expression() { pcre2_code_free(code); }

    // Compiles the joined pattern and then looks up each rule's group number by name. Numbers
    // cannot be derived from the rule index, because groups inside user patterns count too: if
    // rule 0 is (a)(b), QBRule0 is group 1 and QBRule1 is group 4.
    static std::unique_ptr<Expression> compile(const QString& pattern, const std::vector<int>& ruleIndexes,
                                               const QStringList& groupNames) {
        auto expression = std::make_unique<Expression>();
        int error = 0;
        PCRE2_SIZE offset = 0;
        // UTF and UCP make classes such as \w follow Unicode, and MULTILINE lets ^ and $ match at
        // line breaks within the text.
        expression->code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE, &error, &offset, nullptr);
        if (!expression->code) {
            PCRE2_UCHAR buffer[256];
            pcre2_get_error_message(error, buffer, 256);
            throw ArgumentException(QStringLiteral("pattern"),
                                    QStringLiteral("Invalid regular expression: %1 (at offset %2).")
                                        .arg(QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer)))
                                        .arg(offset));
        }
        // The result is not checked because JIT only adds speed: without it, pcre2_match runs the
        // interpreter on the same code.
        pcre2_jit_compile(expression->code, PCRE2_JIT_COMPLETE);
        for (int rule : ruleIndexes) {
            const QString& name = groupNames[rule];
            const int number = pcre2_substring_number_from_name(expression->code,
                                                                reinterpret_cast<PCRE2_SPTR>(name.utf16()));
            expression->rules.emplace_back(rule, number);
        }
        return expression;
    }

    // Finds the leftmost match at or after from. The whole subject is passed rather than its tail,
    // so lookbehind, \b and ^ still see the text before from, and \G means from itself.
    Found search(const char16_t* subject, qsizetype length, qsizetype from, pcre2_match_data* data,
                 const MatchContext& context) const {
        // PCRE2_NO_UTF_CHECK spares a validation on every call. It requires valid UTF-16, which
        // validUtf16 provides before the first search.
        const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), PCRE2_SIZE(length),
                                       PCRE2_SIZE(from), PCRE2_NO_UTF_CHECK, data, context.context);
        if (result == PCRE2_ERROR_NOMATCH)
            return {};
        if (result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_DEPTHLIMIT ||
            result == PCRE2_ERROR_HEAPLIMIT || result == PCRE2_ERROR_JIT_STACKLIMIT)
            throw RegexMatchTimeoutException(QStringLiteral("The regular expression match timed out."));
        if (result < 0) {
            PCRE2_UCHAR buffer[256];
            pcre2_get_error_message(result, buffer, 256);
            throw InvalidOperationException(QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer)));
        }
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
        const uint32_t pairs = pcre2_get_ovector_count(data);
        Found found{true, qsizetype(vector[0]), qsizetype(vector[1]), -1};
        // Each rule's group spans a whole alternative, so the group that is set identifies the
        // rule that matched.
        for (const auto& [rule, group] : rules) {
            if (group > 0 && uint32_t(group) < pairs && vector[2 * group] != PCRE2_UNSET) {
                found.rule = rule;
                break;
            }
        }
        if (found.rule < 0)
            throw InvalidOperationException(QStringLiteral("Syntax match without a rule."));
        return found;
    }
};

// Defined here, where Expression is complete, because the unique_ptr members need its destructor.
SyntaxDefinition::SyntaxDefinition() = default;
SyntaxDefinition::~SyntaxDefinition() = default;

// Builds the definition step by step and throws at the first problem, so a caller never receives a
// partly filled one.
std::shared_ptr<const SyntaxDefinition> SyntaxDefinition::parse(const QString& json) {
    // Must stay alive to the end of the function: root, styles, rules and the other references
    // point into it.
    const SyntaxJson document = SyntaxJson::parse(json);
    const SyntaxJson& root = requiredObject(document, QStringLiteral("(root)"));
    // Uses new because the constructor is private and std::make_shared could not call it.
    std::shared_ptr<SyntaxDefinition> definition(new SyntaxDefinition());

    const SyntaxJson& version = requiredValue(root, QStringLiteral("version"));
    if (version.kind() != SyntaxJson::Kind::Number)
        throw InvalidOperationException(QStringLiteral("The value of \"version\" must be a number."));
    // isInteger is false for any number written with a fraction or exponent, so 1.0 is refused
    // although its value is 1.
    if (!version.isInteger() || version.number() < std::numeric_limits<qint32>::min() ||
        version.number() > std::numeric_limits<qint32>::max())
        throw FormatException(QStringLiteral("The value of \"version\" must be a 32-bit integer."));
    if (version.number() != 1)
        throw FormatException(QStringLiteral("Unsupported syntax definition version."));

    definition->name_ = requiredText(root, QStringLiteral("name"));

    const SyntaxJson& extensions = requiredValue(root, QStringLiteral("extensions"));
    if (extensions.kind() != SyntaxJson::Kind::Array)
        throw InvalidOperationException(QStringLiteral("The value of \"extensions\" must be an array."));
    for (const SyntaxJson& item : extensions.items()) {
        // A null passes the type check and is judged by isExtension along with the strings.
        if (!item.isNull() && item.kind() != SyntaxJson::Kind::String)
            throw InvalidOperationException(QStringLiteral("Every extension must be a string."));
        definition->extensions_.append(item.string());
    }
    if (definition->extensions_.isEmpty())
        throw FormatException(extensionsMessage);
    for (const QString& extension : definition->extensions_) {
        if (!isExtension(extension))
            throw FormatException(extensionsMessage);
    }

    const SyntaxJson& styles =
        requiredObject(requiredValue(root, QStringLiteral("styles")), QStringLiteral("styles"));
    QHash<QString, SyntaxStyle> styleByName;
    for (const auto& [styleName, value] : styles.members()) {
        const SyntaxJson& style = requiredObject(value, styleName);
        SyntaxStyle parsed{requiredText(style, QStringLiteral("light")),
                           requiredText(style, QStringLiteral("dark"))};
        if (!isColour(parsed.light) || !isColour(parsed.dark))
            throw FormatException(QStringLiteral("Colors must use #RRGGBB notation."));
        // Duplicates can be seen here because members() keeps repeated keys, whereas find would
        // silently return the last one.
        if (styleByName.contains(styleName))
            throw ArgumentException(
                QStringLiteral("styles"),
                QStringLiteral("The style \"%1\" is defined more than once.").arg(styleName));
        styleByName.insert(styleName, parsed);
    }

    const SyntaxJson& rules = requiredValue(root, QStringLiteral("rules"));
    if (rules.kind() != SyntaxJson::Kind::Array)
        throw InvalidOperationException(QStringLiteral("The value of \"rules\" must be an array."));
    QStringList mainParts;
    QStringList anchoredParts;
    std::vector<int> mainRules;
    std::vector<int> anchoredRules;
    for (const SyntaxJson& item : rules.items()) {
        // The number of rules accepted so far is the next rule's index. ruleStyles_ and
        // groupNames_ grow together at the end of each round, so one index serves both. Indexes 0
        // to 127 are allowed.
        const int index = int(definition->ruleStyles_.size());
        if (index >= maxRules)
            throw FormatException(QStringLiteral("Too many syntax rules (maximum 128)."));
        const SyntaxJson& rule = requiredObject(item, QStringLiteral("rules"));
        const QString pattern = requiredText(rule, QStringLiteral("pattern"));
        const QString groupName = QStringLiteral("QBRule%1").arg(index);
        // Rule 0 with pattern #.* becomes (?<QBRule0>#.*). The two-argument arg() replaces both
        // places in one pass, so a %1 inside a user pattern is left alone.
        const QString group = QStringLiteral("(?<%1>%2)").arg(groupName, pattern);
        if (pattern.startsWith(QLatin1String("\\G"))) {
            anchoredParts.append(group);
            anchoredRules.push_back(index);
        } else {
            mainParts.append(group);
            mainRules.push_back(index);
            // A \G further inside, as in a|\Gb, makes the match depend on where the search began,
            // so a match found from an earlier position may not be reused. The test is textual; a
            // needless hit only costs extra searches.
            if (pattern.contains(QLatin1String("\\G")))
                definition->reuseMainMatch_ = false;
        }
        const QString styleName = requiredText(rule, QStringLiteral("style"));
        const auto style = styleByName.constFind(styleName);
        if (style == styleByName.constEnd())
            throw KeyNotFoundException(QStringLiteral("The style \"%1\" is not defined.").arg(styleName));
        definition->ruleStyles_.append(*style);
        definition->groupNames_.append(groupName);
    }
    if (definition->ruleStyles_.isEmpty())
        throw FormatException(QStringLiteral("At least one syntax rule is required."));

    // Alternatives keep rule order, so at the same start PCRE2 tries the lower rule first. An
    // expression without rules stays null, which tokenize checks for.
    if (!mainParts.isEmpty())
        definition->main_ =
            Expression::compile(mainParts.join(QLatin1Char('|')), mainRules, definition->groupNames_);
    if (!anchoredParts.isEmpty())
        definition->anchored_ = Expression::compile(
            QStringLiteral("\\G(?:") + anchoredParts.join(QLatin1Char('|')) + QLatin1Char(')'), anchoredRules,
            definition->groupNames_);

    // Probes both expressions with an empty subject to refuse rules such as x* early. A rule like
    // (?=a) gets past this, since it matches empty text only in front of an a; tokenize catches
    // that case.
    const MatchContext context;
    static const char16_t empty[1] = {0};
    for (const Expression* expression : {definition->main_.get(), definition->anchored_.get()}) {
        if (!expression)
            continue;
        pcre2_match_data* data = pcre2_match_data_create_from_pattern(expression->code, nullptr);
        const int result = pcre2_match(expression->code, reinterpret_cast<PCRE2_SPTR>(empty), 0, 0, 0, data,
                                       context.context);
        pcre2_match_data_free(data);
        if (result >= 0)
            throw FormatException(QStringLiteral("Syntax rules must not match empty text."));
    }
    return definition;
}

namespace {

// PCRE2 in UTF mode refuses a subject with a lone surrogate; such units become U+FFFD
// in a copy of the same length, so every token still points into the caller's text.
const char16_t* validUtf16(const QString& text, QString& repaired) {
    const qsizetype n = text.size();
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = data[i];
        if (!c.isSurrogate())
            continue;
        const bool paired = c.isHighSurrogate() && i + 1 < n && data[i + 1].isLowSurrogate();
        if (paired) {
            ++i;
            continue;
        }
        if (repaired.isNull())
            repaired = text;
        repaired[i] = QChar(QChar::ReplacementCharacter);
    }
    return reinterpret_cast<const char16_t*>(repaired.isNull() ? text.utf16() : repaired.utf16());
}

} // namespace

// Returns tokens in text order without overlap; stretches that no rule matches get no token.
QList<SyntaxToken> SyntaxDefinition::tokenize(const QString& text, const CancellationToken& token) const {
    if (text.size() > maxTextLength)
        throw InvalidOperationException(QStringLiteral("Text exceeds the syntax highlighting limit."));
    QElapsedTimer stopwatch;
    stopwatch.start();
    QString repaired;
    const char16_t* subject = validUtf16(text, repaired);
    const qsizetype length = text.size();

    const MatchContext context;
    struct DataDeleter {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    // Match data is written by every search, so it belongs to the call and not to the shared
    // definition.
    std::unique_ptr<pcre2_match_data, DataDeleter> mainData(
        main_ ? pcre2_match_data_create_from_pattern(main_->code, nullptr) : nullptr);
    std::unique_ptr<pcre2_match_data, DataDeleter> anchoredData(
        anchored_ ? pcre2_match_data_create_from_pattern(anchored_->code, nullptr) : nullptr);

    QList<SyntaxToken> tokens;
    // Scan position: the end of the last token, or 0 at the start.
    qsizetype p = 0;
    bool cached = false;
    Found mainMatch;
    while (p < length) {
        token.throwIfCancelled();
        // Checked between matches, so a single long match is bounded by the PCRE2 limits instead.
        // Reaching the token limit is an error only if text remains after the last token.
        if (stopwatch.elapsed() > maxTokenizeMs || tokens.size() >= maxTokens)
            throw InvalidOperationException(QStringLiteral("Syntax highlighting work limit exceeded."));
        // The last main match is kept while it still lies ahead. If it starts at 10 and an
        // anchored token covers 4 to 7, it remains the leftmost from 7; once 10 to 12 is taken, 10
        // < 12 forces a new search. A cached "not found" also holds for later positions.
        if (main_ && (!cached || !reuseMainMatch_ || (mainMatch.found && mainMatch.start < p))) {
            mainMatch = main_->search(subject, length, p, mainData.get(), context);
            cached = true;
        }
        Found taken = mainMatch;
        if (anchored_) {
            const Found anchoredMatch = anchored_->search(subject, length, p, anchoredData.get(), context);
            // An anchored match starts at p, so it beats a main match further right. If both start
            // at p the lower rule wins: anchored rule 1 beats main rule 2, anchored rule 5 does
            // not.
            if (anchoredMatch.found &&
                (!mainMatch.found || mainMatch.start != p || anchoredMatch.rule < mainMatch.rule))
                taken = anchoredMatch;
        }
        if (!taken.found)
            break;
        // An empty match would leave p in place and the loop would never advance.
        if (taken.end <= taken.start)
            throw FormatException(QStringLiteral("Syntax rule matched empty text."));
        // The casts to qint32 cannot overflow, because maxTextLength bounds the offsets.
        tokens.append(
            SyntaxToken{qint32(taken.start), qint32(taken.end - taken.start), ruleStyles_[taken.rule]});
        p = taken.end;
    }
    return tokens;
}

} // namespace qb
