/*
 * Checks how ignore rules become regular expressions, which rule decides for a path, and how full
 * paths are reduced to paths below a root before matching. The first tests parse single lines, the
 * middle ones run rule lists through GitignoreMatcher by way of ignored(), and the last ones use
 * the predicate that IgnorePredicate builds. The final test also writes its rules into a temporary
 * repository and compares the answers with git check-ignore. No state is shared: each check builds
 * its own pattern, matcher or predicate.
 */
#include "core/Exception.h"
#include "core/qbignore/GitignoreMatcher.h"
#include "core/qbignore/GitignorePattern.h"
#include "core/qbignore/IgnorePredicate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Builds a fresh matcher per call, so a result depends on the given rules alone. The path goes in
// unchanged, without the root handling that IgnorePredicate adds.
bool ignored(const QStringList& rules, const QString& path) { return GitignoreMatcher(rules).matches(path); }

} // namespace

// Pins the exact expression text, not only what it matches, so an equivalent rewrite of an
// expression fails here too. A slash in front or in the middle anchors a rule at the root:
// "docs/notes.md" begins with "^docs". Without one the rule gets the prefix "^(?:.+/)?" and
// matches at any depth; a slash at the end alone, as in "build/", does not anchor.
TEST(GitignorePattern, TranslatesToTheDocumentedExpressions) {
    const std::pair<const char*, const char*> cases[] = {
        {"node_modules", "^(?:.+/)?node_modules(?:/|$)"},
        {"/build", "^build(?:/|$)"},
        {"build/", "^(?:.+/)?build/"},
        {"docs/notes.md", "^docs/notes\\.md(?:/|$)"},
        {"a/**/b", "^a(?:/.+)?/b(?:/|$)"},
        {"/*", "^[^/]+/?$"},
        {"*", "."},
        {"**", "."},
        {"*/", "/"},
        {"**/", "/"},
        {"/", "."},
        {"*.lo[!a-c]", "^(?:.+/)?[^/]*\\.lo[^a-c](?:/|$)"},
        {"x[ab", "^(?:.+/)?x\\[ab(?:/|$)"},
        {"a?b", "^(?:.+/)?a[^/]b(?:/|$)"},
    };
    for (const auto& [line, expression] : cases)
        EXPECT_EQ(GitignorePattern::parse(QString::fromUtf8(line)).expression(), QString::fromUtf8(expression))
            << line;
}

// Separates two outcomes of parsing: blank lines and comments come back as patterns that are not
// rules, while malformed lines throw.
TEST(GitignorePattern, LinesThatAreNotRulesAndInvalidLines) {
    for (const char* line : {"", "   ", "\t", "# comment", "#"})
        EXPECT_FALSE(GitignorePattern::parse(QString::fromUtf8(line)).isRule()) << line;

    // A plain try block is used because the parameter name and the message text are checked as
    // well as the type. FAIL() returns from the test if nothing is thrown, so the checks in the
    // handler cannot be skipped unnoticed.
    try {
        GitignorePattern::parse(QStringLiteral("!"));
        FAIL() << "no error";
    } catch (const ArgumentException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("original"));
        EXPECT_EQ(error.message(), QStringLiteral("Niepoprawny wzorzec gitignore: '!'."));
    }
    for (const char* line : {"abc\\", "a\\/b"}) {
        try {
            GitignorePattern::parse(QString::fromUtf8(line));
            FAIL() << "no error for " << line;
        } catch (const ArgumentException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Niepoprawny wzorzec gitignore: '") + QString::fromUtf8(line) +
                                           QStringLiteral("' (ukośnik odwrotny bez znaku do ucieczki)."));
        }
    }
    // This class is closed but its range runs backwards, so it is an error, unlike the unclosed
    // "x[ab" above, which becomes literal text.
    EXPECT_THROW(GitignorePattern::parse(QStringLiteral("[z-a]")), ArgumentException);
    // Absent rules are refused at construction. An empty list is accepted, so on the next line it
    // is the null path that makes matches() throw.
    EXPECT_THROW(GitignoreMatcher(std::nullopt), ArgumentNullException);
    EXPECT_THROW(GitignoreMatcher(QStringList{}).matches(QString()), ArgumentNullException);
}

// Rows with two rules show that the last matching one decides. With "*.log" then "!keep.log",
// a/keep.log matches both and the later, negated rule keeps it; with "!x" then "x", the path x
// ends up ignored.
TEST(GitignoreMatcher, RuleTable) {
    struct Case {
        QStringList rules;
        const char* path;
        bool ignored;
    };
    const Case cases[] = {
        {{QStringLiteral("\\#x")}, "#x", true},
        {{QStringLiteral("\\!x")}, "!x", true},
        {{QStringLiteral("foo\\ ")}, "foo ", true},
        {{QStringLiteral("foo\\ ")}, "foo", false},
        {{QStringLiteral("foo   ")}, "foo", true},
        {{QStringLiteral("*.log"), QStringLiteral("!keep.log")}, "a/keep.log", false},
        {{QStringLiteral("*.log"), QStringLiteral("!keep.log")}, "a/b.log", true},
        {{QStringLiteral("!x"), QStringLiteral("x")}, "x", true},
        {{QStringLiteral("/build")}, "build", true},
        {{QStringLiteral("/build")}, "build/out.o", true},
        {{QStringLiteral("/build")}, "src/build", false},
        {{QStringLiteral("build")}, "src/build", true},
        {{QStringLiteral("build")}, "build/out.o", true},
        {{QStringLiteral("build")}, "Build", false},
        {{QStringLiteral("a/**/b")}, "a/b", true},
        {{QStringLiteral("a/**/b")}, "a/x/y/b", true},
        {{QStringLiteral("a/**/b")}, "a/xb", false},
        {{QStringLiteral("/*")}, "top", true},
        {{QStringLiteral("/*")}, "top/", true},
        {{QStringLiteral("/*")}, "top/below", false},
        {{QStringLiteral("doc/*.txt")}, "doc/a.txt", true},
        {{QStringLiteral("doc/*.txt")}, "doc/sub/a.txt", false},
        {{QStringLiteral("[!a]x")}, "bx", true},
        {{QStringLiteral("[!a]x")}, "ax", false},
        {{QStringLiteral("[]]x")}, "]x", true},
        {{QStringLiteral("foo/**")}, "foo/a/b", true},
        {{QStringLiteral("foo/**")}, "foo", false},
        {{QStringLiteral("*.o")}, "/a/b.o", true},
        {{QStringLiteral("*.o")}, "./b.o", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ignored(c.rules, QString::fromUtf8(c.path)), c.ignored)
            << c.rules.join(QLatin1Char('|')).toStdString() << " on " << c.path;
}

TEST(GitignoreMatcher, PathologicalPatternsStayLinear) {
    // Against a backtracking engine each of these takes longer than the age of the
    // universe; here the whole test runs in milliseconds.
    const QString longName(20000, QLatin1Char('a'));
    QStringList components;
    for (int i = 0; i < 5000; ++i)
        components.append(QStringLiteral("a"));
    // No b occurs in the name, so the match must fail whichever way the letters are shared among
    // the seven stars. The next line changes only the last letter and must succeed, so refusing
    // long input would not pass.
    EXPECT_FALSE(ignored({QStringLiteral("a*a*a*a*a*a*a*b")}, longName));
    EXPECT_TRUE(ignored({QStringLiteral("a*a*a*a*a*a*a*a")}, longName));
    EXPECT_FALSE(ignored({QStringLiteral("a/**/a/**/a/**/a/**/b")}, components.join(QLatin1Char('/'))));
    EXPECT_TRUE(ignored({QStringLiteral("a/**/a/**/a/**/a/**/a")}, components.join(QLatin1Char('/'))));
    // The long name is appended without a slash, so the last component has 20001 letters a. The
    // rule demands a b in some component, and there is none.
    EXPECT_FALSE(ignored({QStringLiteral("**/*a*a*a*a*a*a*b*/**")}, components.join(QLatin1Char('/')) + longName));
}

TEST(IgnorePredicate, FullPathsRelativeToTheRoot) {
    // The root is given with a trailing slash; the first two checks expect the root itself to be
    // recognised with and without one, and not to be ignored.
    const PathPredicate predicate =
        IgnorePredicate::build(QStringLiteral("/root/dir/"), {QStringLiteral("foo/"), QStringLiteral("*.tmp")},
                               QLatin1Char('/'));
    EXPECT_FALSE((*predicate)(QStringLiteral("/root/dir")));
    EXPECT_FALSE((*predicate)(QStringLiteral("/root/dir/")));
    // The path has no trailing slash although "foo/" demands one, and it is still ignored: a path
    // is treated as a possible directory. The slash still marks the end of the name, so foobar
    // below is not caught.
    EXPECT_TRUE((*predicate)(QStringLiteral("/root/dir/foo")));
    EXPECT_TRUE((*predicate)(QStringLiteral("/root/dir/foo/inner.c")));
    EXPECT_TRUE((*predicate)(QStringLiteral("/root/dir/x/foo")));
    EXPECT_FALSE((*predicate)(QStringLiteral("/root/dir/foobar")));
    // Outside the root only the last name counts.
    EXPECT_TRUE((*predicate)(QStringLiteral("/elsewhere/a.tmp")));
    // This path begins with the text /root/dir but is not below that directory, so only b.c is
    // tested and neither rule matches it.
    EXPECT_FALSE((*predicate)(QStringLiteral("/root/directory/b.c")));

    // Rules keep "/" whatever separator the paths use. "/bin/" is anchored at the root, so
    // data\bin and its contents match while data\src\bin is one level too deep.
    const PathPredicate windows =
        IgnorePredicate::build(QStringLiteral("C:\\data"), {QStringLiteral("/bin/")}, QLatin1Char('\\'));
    EXPECT_TRUE((*windows)(QStringLiteral("C:\\data\\bin\\x.exe")));
    EXPECT_FALSE((*windows)(QStringLiteral("C:\\data\\src\\bin")));

    EXPECT_THROW(IgnorePredicate::build(QString(), {}, QLatin1Char('/')), ArgumentNullException);
    EXPECT_THROW(IgnorePredicate::build(nullptr, QStringLiteral("/"), {}), ArgumentNullException);
    // /rx merely shares its first letters with the root /r, so the path counts as outside and
    // shrinks to its last name, with the trailing slash removed.
    EXPECT_EQ(IgnorePredicate::relativePath(QStringLiteral("/r"), QStringLiteral("/rx/a/"), QLatin1Char('/')),
              QStringLiteral("a"));
}

// The same rules and paths through git itself. Where the rule semantics deliberately
// differ from git, the row says so and the expectation is ours:
//  - a directory-only rule also ignores a file of that name (the predicate cannot
//    tell files from directories);
//  - a negated rule re-includes a path even below a directory a rule excluded;
//  - a rule whose last segment is a lone "*" ("/*") matches entries at that depth
//    only ("^[^/]+/?$"), while git also reports everything below them (the walks
//    never ask about entries below an ignored directory, so this changes nothing
//    in a transfer).
TEST(GitignoreMatcher, AgreesWithGitCheckIgnore) {
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty())
        GTEST_SKIP() << "git is not installed";
    struct Case {
        const char* rules; // lines separated by '|'
        const char* path;
        // Decides whether the path is created as a directory or as an empty file. Git looks at the
        // entry on disk for directory-only rules, so "build/" gives different answers for the two.
        bool isDir;
        // Marks rows where our answer must be the opposite of git's. It is tested as an
        // inequality, so a row also fails once the two start to agree.
        bool differsFromGit;
    };
    // "build/" is paired with the path build twice: as a directory both sides ignore it, as a file
    // only the predicate does, hence the mark on that row. The row with "#x" has no effective
    // rule, so neither side ignores the file.
    const Case cases[] = {
        {"*.log", "a.log", false, false},
        {"*.log", "dir/b.log", false, false},
        {"*.log", "a.logx", false, false},
        {"/build", "build", true, false},
        {"/build", "src/build", true, false},
        {"/build", "build/out.o", false, false},
        {"build/", "build", true, false},
        {"build/", "src/build", true, false},
        {"build/", "build/out.o", false, false},
        {"build/", "buildfile", false, false},
        {"build/", "build", false, true},
        {"docs/notes.md", "docs/notes.md", false, false},
        {"docs/notes.md", "x/docs/notes.md", false, false},
        {"a/**/b", "a/b", false, false},
        {"a/**/b", "a/x/y/b", false, false},
        {"a/**/b", "a/x/yb", false, false},
        {"**/cache", "deep/down/cache", false, false},
        {"cache/**", "cache/a/b", false, false},
        {"/*", "top", false, false},
        {"/*", "top/below", false, true},
        {"*", "anything", false, false},
        {"doc/*.txt", "doc/a.txt", false, false},
        {"doc/*.txt", "doc/sub/a.txt", false, false},
        {"a?c", "abc", false, false},
        {"a?c", "ac", false, false},
        {"[abc]x", "bx", false, false},
        {"[!abc]x", "dx", false, false},
        {"[!abc]x", "ax", false, false},
        {"[a-c]x", "cx", false, false},
        {"\\#x", "#x", false, false},
        {"\\!x", "!x", false, false},
        {"#x", "#x", false, false},
        {"foo\\ ", "foo ", false, false},
        {"trail   ", "trail", false, false},
        {"*.log|!keep.log", "keep.log", false, false},
        {"*.log|!keep.log", "a/b.log", false, false},
        {"!x|x", "x", false, false},
        {"x|!x", "x", false, false},
        {"Build", "build", false, false},
        {"dir/|!dir/keep", "dir/keep", false, true},
        {"a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
    };
    // Each row gets its own repository, removed at the end of the round, so no rule or file
    // carries over to the next row.
    for (const Case& c : cases) {
        QTemporaryDir repo;
        ASSERT_TRUE(repo.isValid());
        // The bar serves as separator in the table, so a pattern containing one cannot be written
        // here.
        const QStringList rules = QString::fromUtf8(c.rules).split(QLatin1Char('|'));
        QFile ignoreFile(repo.filePath(QStringLiteral(".gitignore")));
        ASSERT_TRUE(ignoreFile.open(QIODevice::WriteOnly));
        // Spaces and backslashes are written unchanged, which the rows about trailing spaces rely
        // on.
        ignoreFile.write((rules.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        ignoreFile.close();
        const QString path = QString::fromUtf8(c.path);
        if (c.isDir) {
            ASSERT_TRUE(QDir(repo.path()).mkpath(path));
        } else {
            // Opening a file for writing does not create missing directories. For a name at the
            // top the parent is the repository itself, and mkpath() succeeds on a directory that
            // exists.
            const QString parent = QFileInfo(repo.filePath(path)).path();
            ASSERT_TRUE(QDir().mkpath(parent));
            QFile file(repo.filePath(path));
            // Opening is enough to create the file; its content plays no part in the rules.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QProcess init;
        init.setWorkingDirectory(repo.path());
        init.start(git, {QStringLiteral("init"), QStringLiteral("-q")});
        ASSERT_TRUE(init.waitForFinished(10000));
        ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
        QProcess process;
        process.setWorkingDirectory(repo.path());
        // The empty excludes file keeps the user's global ignore rules out of the result. With
        // --no-index the index is not consulted, -q leaves the answer to the exit code, and "--"
        // stops a path from being read as an option.
        process.start(git, {QStringLiteral("-c"), QStringLiteral("core.excludesFile=/dev/null"),
                            QStringLiteral("check-ignore"), QStringLiteral("--no-index"), QStringLiteral("-q"),
                            QStringLiteral("--"), path});
        ASSERT_TRUE(process.waitForFinished(10000));
        const int exitCode = process.exitCode();
        // Git reports 0 for ignored and 1 for not ignored; other codes mean an error and must not
        // be counted as "not ignored".
        ASSERT_TRUE(exitCode == 0 || exitCode == 1) << process.readAllStandardError().toStdString();
        const bool gitIgnores = exitCode == 0;

        // The predicate gets the rule list directly and the full path of the entry, so removing
        // the root is part of what is compared.
        const PathPredicate predicate = IgnorePredicate::build(repo.path(), rules, QLatin1Char('/'));
        const bool ours = (*predicate)(repo.filePath(path));
        if (c.differsFromGit)
            EXPECT_NE(ours, gitIgnores) << c.rules << " on " << c.path << " (a stated difference no longer differs)";
        else
            EXPECT_EQ(ours, gitIgnores) << c.rules << " on " << c.path;
    }
}
