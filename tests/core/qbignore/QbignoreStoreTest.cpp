/*
 * Checks how the pattern list and the JSON settings in a directory's configuration folder are
 * read, created, repaired and extended. Everything runs on a MemoryFileSystem that is new for each
 * test and starts with /d alone, so a test adds the folder and files it needs. Loading yields
 * DirectoryCopyRules, while ensuring and appending write files whose bytes are then compared
 * exactly.
 */
#include "core/Exception.h"
#include "core/qbignore/QbignoreStore.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

using namespace qb;
using qb::test::MemoryFileSystem;

namespace {

class QbignoreStoreTest : public ::testing::Test {
protected:
    void SetUp() override { fs.addDirectory(QStringLiteral("/d")); }
    QByteArray read(const QString& path) { return fs.readFile(path, {}, token); }

    MemoryFileSystem fs;
    CancellationToken token;
    const QString folder = QStringLiteral("/d/.quillbarrow");
    const QString ignorePath = QStringLiteral("/d/.quillbarrow/.qbignore.txt");
    const QString configPath = QStringLiteral("/d/.quillbarrow/.qbconfig.txt");
};

} // namespace

TEST_F(QbignoreStoreTest, LoadWithoutFolderOrConfiguration) {
    EXPECT_EQ(QbignoreStore::loadDirectoryCopyRules(&fs, QStringLiteral("/d"), token), DirectoryCopyRules::empty());

    // The folder and a pattern file are enough: a missing settings file is not an error, and the
    // blank line does not become a pattern.
    fs.addDirectory(folder);
    fs.addFile(ignorePath, "a\n\nb\n");
    EXPECT_EQ(QbignoreStore::loadDirectoryCopyRules(&fs, QStringLiteral("/d"), token),
              (DirectoryCopyRules{true, false, {QStringLiteral("a"), QStringLiteral("b")}}));
}

TEST_F(QbignoreStoreTest, DefaultIsOnlyTheJsonBooleanTrue) {
    fs.addDirectory(folder);
    fs.addFile(ignorePath, "x\n");
    // The string "true", the number 1 and an array as root all count as off. So do the trailing
    // comma and the comment, which strict JSON does not allow: unreadable text loads as off
    // instead of throwing. A byte order mark in front is accepted.
    const std::pair<const char*, bool> cases[] = {
        {"{\"qbignore_default\": true}", true},     {"{\"qbignore_default\": false}", false},
        {"{\"qbignore_default\": \"true\"}", false}, {"{\"qbignore_default\": 1}", false},
        {"{}", false},                               {"[true]", false},
        {"{\"qbignore_default\": true,}", false},    {"\xEF\xBB\xBF{\"qbignore_default\": true}", true},
        {"{/*c*/\"qbignore_default\": true}", false},
    };
    for (const auto& [content, enabled] : cases) {
        fs.addFile(configPath, content);
        EXPECT_EQ(QbignoreStore::loadDirectoryCopyRules(&fs, QStringLiteral("/d"), token).defaultEnabled, enabled)
            << content;
    }
}

TEST_F(QbignoreStoreTest, LineBreaksAndByteOrderMark) {
    // The literal is split after the byte order mark because a hex escape would otherwise take in
    // the following "a". CRLF, a lone CR and a lone LF each end a line. Empty lines are dropped,
    // but the line of two spaces and the comment are kept, since this step does not judge rules.
    EXPECT_EQ(QbignoreStore::parsePatternLines("\xEF\xBB\xBF" "a\r\n  \r\n\r\nb\rc\n#d"),
              (QStringList{QStringLiteral("a"), QStringLiteral("  "), QStringLiteral("b"), QStringLiteral("c"),
                           QStringLiteral("#d")}));
    EXPECT_EQ(QbignoreStore::parsePatternLines("a\r\nb\r\n"), QbignoreStore::parsePatternLines("a\nb\n"));
    // A byte that is not valid UTF-8 turns into U+FFFD and the rest of the line survives.
    EXPECT_EQ(QbignoreStore::parsePatternLines("a\xFF").value(0), QStringLiteral("a") + QChar(0xFFFD));
}

TEST_F(QbignoreStoreTest, EnsureCreatesFilesInTheExactLayoutAndIsStable) {
    // Nothing but /d exists yet, so this call has to create the folder as well as both files.
    const DirectoryConfigPaths paths = QbignoreStore::ensureDirectoryConfig(&fs, QStringLiteral("/d"), token);
    EXPECT_EQ(paths, (DirectoryConfigPaths{folder, ignorePath, configPath}));
    // A new pattern file holds one rule naming the configuration folder itself. The new settings
    // start switched on, although a file without the key loads as off.
    EXPECT_EQ(read(ignorePath), QByteArray(".quillbarrow\n"));
    EXPECT_EQ(read(configPath), QByteArray("{\n  \"qbignore_default\": true\n}\n"));

    // A second call must change nothing; in particular the first rule is not added again.
    QbignoreStore::ensureDirectoryConfig(&fs, QStringLiteral("/d"), token);
    EXPECT_EQ(read(ignorePath), QByteArray(".quillbarrow\n"));
    EXPECT_EQ(read(configPath), QByteArray("{\n  \"qbignore_default\": true\n}\n"));
}

TEST_F(QbignoreStoreTest, EnsureKeepsBooleansAndOtherKeysAndRepairsTheRest) {
    fs.addDirectory(folder);
    // An existing boolean is kept even when it is false. Key order and non-ASCII text survive, and
    // only the layout changes.
    fs.addFile(configPath, "{\"zeta\": \"żółw\", \"qbignore_default\": false, \"n\": [1, 2]}");
    QbignoreStore::ensureDirectoryConfig(&fs, QStringLiteral("/d"), token);
    EXPECT_EQ(read(configPath),
              QByteArray("{\n  \"zeta\": \"żółw\",\n  \"qbignore_default\": false,\n  \"n\": [\n    1,\n    2\n  ]\n}\n"));

    // A value of the wrong type is replaced by true at its old position, before "a", instead of
    // being moved to the end.
    fs.addFile(configPath, "{\"qbignore_default\": \"true\", \"a\": 1}");
    QbignoreStore::ensureDirectoryConfig(&fs, QStringLiteral("/d"), token);
    EXPECT_EQ(read(configPath), QByteArray("{\n  \"qbignore_default\": true,\n  \"a\": 1\n}\n"));

    // Text that is not JSON has no keys to keep, so the file is written as if it were new.
    fs.addFile(configPath, "not json");
    QbignoreStore::ensureDirectoryConfig(&fs, QStringLiteral("/d"), token);
    EXPECT_EQ(read(configPath), QByteArray("{\n  \"qbignore_default\": true\n}\n"));
}

TEST_F(QbignoreStoreTest, AppendAddsOnlyNewPatterns) {
    fs.addDirectory(folder);
    fs.addFile(ignorePath, "a\r\n\r\nb");
    // Of the five entries, b is already in the file, the null string is skipped, and the second c
    // repeats the first. B is new because the comparison respects case. The returned list holds
    // just what was added, in the given order.
    EXPECT_EQ(QbignoreStore::appendIgnorePatterns(
                  &fs, ignorePath, QStringList{QStringLiteral("b"), QString(), QStringLiteral("B"),
                                               QStringLiteral("c"), QStringLiteral("c")},
                  token),
              (QStringList{QStringLiteral("B"), QStringLiteral("c")}));
    // Adding rewrites the whole file: CRLF becomes LF, the blank line goes, and b gets the line
    // end it lacked, so B does not run into it.
    EXPECT_EQ(read(ignorePath), QByteArray("a\nb\nB\nc\n"));

    fs.addFile(ignorePath, "keep\r\n");
    EXPECT_TRUE(QbignoreStore::appendIgnorePatterns(&fs, ignorePath, QStringList{QStringLiteral("keep")}, token)
                    .isEmpty());
    // With nothing to add the file is left alone, which the surviving CRLF shows.
    EXPECT_EQ(read(ignorePath), QByteArray("keep\r\n"));

    // A missing file is treated as empty and created.
    EXPECT_EQ(QbignoreStore::appendIgnorePatterns(&fs, QStringLiteral("/d/new.txt"), QStringList{QStringLiteral("x")},
                                                  token),
              QStringList{QStringLiteral("x")});
    EXPECT_EQ(read(QStringLiteral("/d/new.txt")), QByteArray("x\n"));

    EXPECT_THROW(QbignoreStore::appendIgnorePatterns(&fs, ignorePath, std::nullopt, token), ArgumentNullException);
    EXPECT_THROW(QbignoreStore::loadDirectoryCopyRules(nullptr, QStringLiteral("/d"), token), ArgumentNullException);
}
