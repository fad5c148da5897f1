/*
 * Turns the lines of a rule file into patterns once and then answers paths against them.
 */
#include "core/qbignore/GitignoreMatcher.h"

#include "core/Exception.h"

namespace qb {

GitignoreMatcher::GitignoreMatcher(const std::optional<QStringList>& patterns) {
    if (!patterns)
        throw ArgumentNullException(QStringLiteral("patterns"));
    for (const QString& line : *patterns) {
        GitignorePattern pattern = GitignorePattern::parse(line);
        if (pattern.isRule())
            rules_.append(std::move(pattern));
    }
}

bool GitignoreMatcher::matches(const QString& relativePath) const {
    if (relativePath.isNull())
        throw ArgumentNullException(QStringLiteral("relativePath"));
    QStringView path(relativePath);
    // One leading "/" or "./" goes, so that the first component is a name and anchored rules can
    // match it.
    if (path.startsWith(QLatin1Char('/')))
        path = path.mid(1);
    else if (path.startsWith(QLatin1String("./")))
        path = path.mid(2);
    if (rules_.isEmpty())
        return false;
    // Split once here and shared by every rule.
    const QList<QStringView> components = GitignorePattern::splitComponents(path);
    // With "*.log" and then "!keep.log", the path "keep.log" turns true at the first rule and
    // false at the second.
    bool ignored = false;
    // No early exit: a later rule, negated or not, always overrides an earlier one.
    for (const GitignorePattern& rule : rules_) {
        if (rule.matchesComponents(path, components))
            ignored = rule.ignores();
    }
    return ignored;
}

} // namespace qb
