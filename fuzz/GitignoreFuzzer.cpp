// Feeds arbitrary rule files and paths to the .qbignore / gitignore reader and matcher.
// The input is a rule file, then NUL, then paths one per line. Rule files come from
// servers, archives and paired computers, so besides crashes and sanitizer findings
// the fuzzer's time limit holds the matcher to its promise of a query linear in the
// path and the rule. The matcher and the path predicate built over the same rules must
// agree, and the root of the rules is never ignored.

#include "FuzzSupport.h"

#include "core/Exception.h"
#include "core/qbignore/GitignoreMatcher.h"
#include "core/qbignore/GitignorePattern.h"
#include "core/qbignore/IgnorePredicate.h"
#include "core/qbignore/QbignoreStore.h"

using namespace qb;
using qb::fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const qsizetype split = bytes.indexOf('\0');
    const QStringList lines = QbignoreStore::parsePatternLines(split < 0 ? bytes : bytes.left(split));
    const QStringList paths =
        split < 0 ? QStringList{} : QString::fromUtf8(bytes.mid(split + 1)).split(QLatin1Char('\n'));

    for (const QString& line : lines) {
        try {
            const GitignorePattern pattern = GitignorePattern::parse(line);
            require(pattern.isRule() == !pattern.expression().isEmpty());
            for (const QString& path : paths)
                pattern.matches(path);
        } catch (const ArgumentException&) {
        }
    }

    std::optional<GitignoreMatcher> matcher;
    try {
        matcher.emplace(lines);
    } catch (const ArgumentException&) {
        return 0;
    }
    const QString root = QStringLiteral("/srv/rules");
    const PathPredicate predicate = IgnorePredicate::build(root, lines, QLatin1Char('/'));
    require(!(*predicate)(root));
    for (const QString& path : paths) {
        const bool ignored = matcher->matches(path);
        const QString full = root + QLatin1Char('/') + path;
        const bool predicted = (*predicate)(full);
        // The predicate also asks with "/" added (it cannot tell a directory), so it
        // ignores at least what the matcher ignores for a plain relative path.
        if (!path.isEmpty() && !path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("./")) &&
            !path.contains(QLatin1String("//")) && !path.endsWith(QLatin1Char('/')) && ignored)
            require(predicted);
    }
    return 0;
}
