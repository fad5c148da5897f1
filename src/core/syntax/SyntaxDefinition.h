#pragma once

#include "core/syntax/SyntaxStyle.h"

#include <QList>
#include <QStringList>
#include <memory>

namespace qb {

class CancellationToken;

// A user's syntax definition: a language name, the extensions it serves and ordered
// regular-expression rules, each giving a style. All rules are compiled into one
// expression of named alternatives (plus one for the rules anchored at the scan
// position with \G), so a text is scanned once rather than once per rule; the leftmost
// match wins and the lower rule decides a tie. User patterns are bounded: PCRE2's match
// limit stands for a 100 ms time-out per match, and a text is limited to 2,000,000
// characters, 100,000 tokens and 2 seconds. Immutable, so threads may share it.
class SyntaxDefinition {
public:
    static constexpr int maxRules = 128;
    static constexpr qsizetype maxTextLength = 2'000'000;
    static constexpr qsizetype maxTokens = 100'000;
    static constexpr qint64 maxTokenizeMs = 2000;

    // Raises the definition's errors: KeyNotFoundException for a missing key,
    // InvalidOperationException for a wrong value type, FormatException and
    // ArgumentException with their fixed messages, JsonSyntaxException for bad JSON.
    static std::shared_ptr<const SyntaxDefinition> parse(const QString& json);

    ~SyntaxDefinition();
    SyntaxDefinition(const SyntaxDefinition&) = delete;
    SyntaxDefinition& operator=(const SyntaxDefinition&) = delete;

    const QString& name() const noexcept { return name_; }
    const QStringList& extensions() const noexcept { return extensions_; }
    const QList<SyntaxStyle>& ruleStyles() const noexcept { return ruleStyles_; }
    const QStringList& groupNames() const noexcept { return groupNames_; }
    bool reusesMainMatch() const noexcept { return reuseMainMatch_; }

    // Raises OperationCanceled when cancelled, RegexMatchTimeoutException when one match
    // runs past its limit, and InvalidOperationException past the text and work limits.
    QList<SyntaxToken> tokenize(const QString& text, const CancellationToken& token) const;

private:
    struct Expression;
    SyntaxDefinition();

    QString name_;
    QStringList extensions_;
    QList<SyntaxStyle> ruleStyles_;
    QStringList groupNames_;
    bool reuseMainMatch_ = true;
    std::unique_ptr<Expression> main_;
    std::unique_ptr<Expression> anchored_;
};

} // namespace qb
