#pragma once

#include "core/qbignore/GitignorePattern.h"

#include <QStringList>
#include <optional>

namespace qb {

// The rules of one rule file, in file order; the last rule that matches decides.
// Lines that are not rules are dropped when it is built; every query runs every rule.
class GitignoreMatcher {
public:
    // A missing list (nullopt) is an argument error naming "patterns"; parse errors
    // of single lines reach the caller.
    explicit GitignoreMatcher(const std::optional<QStringList>& patterns);

    // Relative to the rules' directory, "/" separated; a null path is an argument
    // error naming "relativePath".
    bool matches(const QString& relativePath) const;
    const QList<GitignorePattern>& rules() const { return rules_; }

private:
    QList<GitignorePattern> rules_;
};

} // namespace qb
