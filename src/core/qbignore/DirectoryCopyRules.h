#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace qb {

// Where a directory keeps its ignore rules.
struct DirectoryConfigPaths {
    QString configDirectory;
    QString ignorePath;
    QString configPath;
    bool operator==(const DirectoryConfigPaths&) const = default;
};

// The ignore rules of one directory as loaded: whether it has a rule file, whether
// its configuration turns the rules on by default, and the rule lines.
struct DirectoryCopyRules {
    bool available = false;
    bool defaultEnabled = false;
    QStringList patterns;

    static const DirectoryCopyRules& empty() {
        static const DirectoryCopyRules value;
        return value;
    }
    bool operator==(const DirectoryCopyRules&) const = default;
};

inline size_t qHash(const DirectoryCopyRules& rules, size_t seed = 0) noexcept {
    return qHashMulti(seed, rules.available, rules.defaultEnabled, rules.patterns);
}

} // namespace qb
