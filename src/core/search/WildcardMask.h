#pragma once

#include <QString>
#include <QStringView>
#include <memory>

namespace qb {

// A compiled expression over UTF-16 text, in PCRE2's 16-bit library without UTF
// checks: file names may hold lone surrogates (escaped bytes that are not UTF-8),
// which QRegularExpression refuses to match at all. A dot is one code unit. Matching
// runs under a match limit and a depth limit; reaching either counts as no match. An
// expression PCRE2 rejects gives a mask that matches nothing. Immutable and shared
// between threads; each call uses the calling thread's own match data.
class WildcardMask {
public:
    static constexpr quint32 matchLimit = 1000000;
    static constexpr quint32 depthLimit = 10000;

    // Matches nothing.
    WildcardMask();
    // The expression as PCRE2 reads it (no extra anchoring).
    static WildcardMask fromExpression(const QString& expression);

    // Whether the expression matches somewhere in text; masks anchor themselves with
    // "\A" and "\z", so that JIT code runs (PCRE2_ANCHORED would force the
    // interpreter).
    bool matches(QStringView text) const { return find(text, 0) >= 0; }
    // The first offset at or after from where the expression matches, or -1. An
    // expression that starts with "\G" only matches at from itself.
    qsizetype find(QStringView text, qsizetype from = 0) const;

    const QString& expression() const { return expression_; }
    bool isValid() const { return code_ != nullptr; }

private:
    struct Code;

    QString expression_;
    std::shared_ptr<const Code> code_;
};

} // namespace qb
