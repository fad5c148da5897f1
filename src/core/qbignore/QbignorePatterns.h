#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// Lines that stand for one listed path and nothing else. A name copied verbatim into
// an ignore file is read as a rule: "*.php" would leave out every PHP file and "!keep"
// would re-include instead of exclude. Each line here escapes what the rule syntax
// reads specially ("#" or "!" at the start, "*", "?", "[" and "\" anywhere, trailing
// blanks); "/" stays the separator, so "a/b/" still names the directory a/b.
class QbignorePatterns {
public:
    static QString escapeLiteral(const QString& relativePath);
    static QStringList escapeLiterals(const QStringList& relativePaths);
};

} // namespace qb
