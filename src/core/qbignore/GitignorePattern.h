#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <memory>

namespace qb {

// One line of a gitignore-style rule file in compiled form. Rule files arrive from
// servers, archives and paired computers, so a line is not handed to a backtracking
// regular-expression engine: it becomes a list of path segments, each a small glob
// matched against one path component with the iterative single-star algorithm, and
// "**" segments are stepped over with a set of reachable components. A query is
// therefore linear in the path length times the line length, whatever the line.
// expression() keeps the regular-expression spelling of the same rule, which is how
// the rule is described to people and in tests.
class GitignorePattern {
public:
    // Throws ArgumentException naming "original" for "!" alone and for a segment that
    // ends in an unescaped backslash, and for a character class with a reversed range.
    static GitignorePattern parse(const QString& original);

    bool isRule() const { return compiled_ != nullptr; }
    // True for a plain rule, false for one that re-includes ("!").
    bool ignores() const { return ignores_; }
    bool isDirectoryOnly() const { return directoryOnly_; }
    // Empty for lines that are not rules.
    const QString& expression() const { return expression_; }

    bool matches(QStringView relativePath) const;
    // As matches, with the path already split on "/".
    bool matchesComponents(QStringView relativePath, const QList<QStringView>& components) const;

    static QList<QStringView> splitComponents(QStringView path);

    struct Compiled;

private:
    std::shared_ptr<const Compiled> compiled_;
    bool ignores_ = true;
    bool directoryOnly_ = false;
    QString expression_;
};

} // namespace qb
