/*
 * Checks how wildcard masks become regular expressions and what those expressions accept. The
 * first two tests fix the generated text, for whole masks and for single bracket classes; the
 * others go through SearchMatcher or the compiled pattern and look at the match result alone.
 */
#include "core/search/WildcardPattern.h"
#include "core/search/SearchMatcher.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

struct TranslateCase {
    const char16_t* pattern;
    const char16_t* expression;
};

// The s option lets a dot match line breaks, and \z ties the end to the very end of the text.
// Repeated stars collapse into one. A "]" directly after "[" belongs to the class, and a "[" that
// is never closed is a literal. Only "!" negates, so "^" is escaped, and a backslash inside a
// class is a plain character that does not protect the "]" after it.
TEST(WildcardPatternTest, TranslatesToTheExactExpressionText) {
    const TranslateCase cases[] = {
        {u"*", u"(?s:.*)\\z"},
        {u"a**b", u"(?s:a.*b)\\z"},
        {u"file?.txt", u"(?s:file.\\.txt)\\z"},
        {u"[!a]bc", u"(?s:[^a]bc)\\z"},
        {u"[]]x", u"(?s:[\\]]x)\\z"},
        {u"[^a]", u"(?s:[\\^a])\\z"},
        {u"[abc", u"(?s:\\[abc)\\z"},
        {u"[a-z]*.c", u"(?s:[a-z].*\\.c)\\z"},
        {u"[z-a]", u"(?s:[z-a])\\z"},
        {u"[a\\]x", u"(?s:[a\\\\]x)\\z"},
        {u"[[x]", u"(?s:[\\[x])\\z"},
        {u"a b(c)+{d}|$^#", u"(?s:a\\ b\\(c\\)\\+\\{d}\\|\\$\\^\\#)\\z"},
        {u"tab\there\nline", u"(?s:tab\\there\\nline)\\z"},
        {u"", u"(?s:)\\z"},
    };
    for (const TranslateCase& c : cases) {
        const QString pattern = QString::fromUtf16(c.pattern);
        EXPECT_EQ(WildcardPattern::translate(pattern), QString::fromUtf16(c.expression))
            << pattern.toStdString();
    }
}

// An empty class becomes an expression that can never match, and a lone "!" excludes nothing, so
// it becomes a dot.
TEST(WildcardPatternTest, CharacterClassContract) {
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("(?!)")},
        {QStringLiteral("!"), QStringLiteral(".")},
        {QStringLiteral("!abc"), QStringLiteral("[^abc]")},
        {QStringLiteral("^a"), QStringLiteral("[\\^a]")},
        {QStringLiteral("[a"), QStringLiteral("[\\[a]")},
        {QStringLiteral("a-z\\"), QStringLiteral("[a-z\\\\]")},
    };
    for (const auto& [classText, expected] : cases) {
        // The text already in the output must survive, which shows that the call appends instead
        // of replacing.
        QString output = QStringLiteral(">");
        WildcardPattern::appendCharacterClass(output, classText);
        EXPECT_EQ(output, QStringLiteral(">") + expected) << classText.toStdString();
    }
}

struct MaskCase {
    const char16_t* pattern;
    const char16_t* text;
    bool caseSensitive;
    bool expected;
};

// An underscore also stands for exactly one character here: file_.txt accepts file1.txt but not
// file_x.txt. The reversed range [z-a] matches nothing, not even an empty text.
TEST(WildcardPatternTest, MasksMatchTheWholeText) {
    const MaskCase cases[] = {
        {u"a*b", u"ab", true, true},
        {u"a*b", u"a-b", true, true},
        {u"a*b", u"a\nb", true, true},
        {u"a*b", u"xab", true, false},
        {u"a*b", u"abx", true, false},
        {u"a**b", u"a\nb", true, true},
        {u"a**b", u"xab", true, false},
        {u"file_.txt", u"file1.txt", true, true},
        {u"file_.txt", u"fileX.txt", true, true},
        {u"file_.txt", u"file_x.txt", true, false},
        {u"[!a]bc", u"xbc", true, true},
        {u"[!a]bc", u"abc", true, false},
        {u"[]]x", u"]x", true, true},
        {u"[^a]", u"^", true, true},
        {u"[^a]", u"a", true, true},
        {u"[^a]", u"b", true, false},
        {u"[abc", u"[abc", true, true},
        {u"[abc", u"a", true, false},
        {u"[z-a]", u"z", true, false},
        {u"[z-a]", u"", true, false},
        {u"README*", u"readme.md", false, true},
        {u"README*", u"readme.md", true, false},
        {u"*", u"caf\xe9\xdc80", true, true}, // an escaped byte that is not UTF-8
        {u"caf?\xdc80", u"caf\xe9\xdc80", true, true},
        {u"?", u"\xd83d\xde00", true, false}, // "?" is one code unit
        {u"??", u"\xd83d\xde00", true, true},
    };
    for (const MaskCase& c : cases) {
        const QString pattern = QString::fromUtf16(c.pattern);
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(SearchMatcher::matchesText(text, pattern, TextMatchMode::Wildcard, c.caseSensitive),
                  c.expected)
            << pattern.toStdString() << " on " << text.toStdString();
    }
}

// A pattern the regex engine refuses must neither throw nor match, even with a star behind the bad
// range.
TEST(WildcardPatternTest, RejectedExpressionMatchesNothingAndLimitsCountAsNoMatch) {
    EXPECT_FALSE(WildcardPattern::compile(QStringLiteral("[z-a]*")).matches(QStringLiteral("anything")));
    // Nested stars over a long text that never ends right: the match limit stops it.
    const QString pattern = QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*b");
    // The text holds no "b", so every way of sharing out the stars fails.
    const QString text(20000, QLatin1Char('a'));
    EXPECT_FALSE(WildcardPattern::compile(pattern).matches(text));
}

} // namespace
} // namespace qb
