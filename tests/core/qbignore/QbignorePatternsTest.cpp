/*
 * Checks the escaping that turns a literal name into an ignore rule, first by its exact text and
 * then by its effect. In the second test the escaped name becomes the single rule of an
 * IgnorePredicate, which must accept that name and reject similar ones.
 */
#include "core/qbignore/QbignorePatterns.h"

#include "core/qbignore/IgnorePredicate.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

TEST(QbignorePatternsTest, EscapesWhatTheRuleSyntaxReadsSpecially) {
    // "#" and "!" are escaped only at the start, where a rule line gives them a meaning, so a/#b
    // and x!y stay unchanged. Spaces are escaped at the end, where parsing would drop them, but
    // not inside "a b". A closing bracket needs nothing once the opening one is literal.
    const std::vector<std::pair<const char*, const char*>> cases{{"index.php", "index.php"},
                                                                 {"*.log", "\\*.log"},
                                                                 {"!keep", "\\!keep"},
                                                                 {"#notes", "\\#notes"},
                                                                 {"a/#b", "a/#b"},
                                                                 {"a?[b]", "a\\?\\[b]"},
                                                                 {"back\\slash", "back\\\\slash"},
                                                                 {"trail  ", "trail\\ \\ "},
                                                                 {"src/app/", "src/app/"},
                                                                 {"a b", "a b"},
                                                                 {"x!y", "x!y"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(QbignorePatterns::escapeLiteral(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(QbignorePatternsTest, EachEscapedLineMatchesItsOwnPathAndNothingElse) {
    const QStringList names{QStringLiteral("*.log"), QStringLiteral("!keep"), QStringLiteral("#notes"),
                            QStringLiteral("a?c"), QStringLiteral("trail ")};
    // Near misses: x.log would match if the star stayed active, abc if the question mark did, and
    // trail if the final space were lost.
    const QStringList others{QStringLiteral("x.log"), QStringLiteral("keep"), QStringLiteral("notes"),
                             QStringLiteral("abc"), QStringLiteral("trail")};
    for (const QString& name : names) {
        const auto predicate = IgnorePredicate::build(
            QStringLiteral("/r"), {QbignorePatterns::escapeLiteral(name)}, QLatin1Char('/'));
        ASSERT_TRUE(predicate);
        EXPECT_TRUE((*predicate)(QStringLiteral("/r/") + name)) << name.toStdString();
        for (const QString& other : others)
            EXPECT_FALSE((*predicate)(QStringLiteral("/r/") + other))
                << name.toStdString() << " " << other.toStdString();
    }
}

} // namespace
