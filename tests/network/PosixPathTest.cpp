/*
 * Tables of inputs and expected results for the purely textual path functions of PosixPath. Each
 * loop streams the input into the failure message, so a broken row can be found.
 */
#include "network/PosixPath.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(PosixPathTest, NormalizeResolvesSegmentsAndKeepsExactlyTwoLeadingSlashes) {
    // A ".." with nothing left to remove vanishes below a root but stays in a relative path:
    // "/a/../.." gives "/", "a/../.." gives "..".
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "//"},
        {"///", "/"},
        {"///a", "/a"},
        {"//a/./b/", "//a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/../..", "/"},
        {"/..", "/"},
        {"a/../..", ".."},
        {"../x/../..", "../.."},
        {"a/./b//c/", "a/b/c"},
        {"a/b/../../..", ".."},
        {"../../a", "../../a"},
        {"a/..", "."},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(PosixPath::normalize(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

TEST(PosixPathTest, DirNameAndBaseName) {
    // The split is at the last slash, so "/a/b/" has an empty base name. Slashes ending the
    // directory are trimmed unless it is all slashes, as in "//a".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/a/b", "/a", "b"},   {"/a", "/", "a"}, {"//a", "//", "a"}, {"/a//b", "/a", "b"},
        {"/a/b/", "/a/b", ""}, {"a", "", "a"},   {"", "", ""},
    };
    for (const auto& [input, dir, base] : cases) {
        EXPECT_EQ(PosixPath::dirName(QString::fromUtf8(input)), QString::fromUtf8(dir)) << input;
        EXPECT_EQ(PosixPath::baseName(QString::fromUtf8(input)), QString::fromUtf8(base)) << input;
    }
}

TEST(PosixPathTest, JoinAppendsAndRestartsAtAbsoluteParts) {
    struct Case {
        QString base;
        QStringList parts;
        QString expected;
    };
    // An absolute part discards what came before it, and an empty last part leaves a trailing
    // slash.
    const Case cases[] = {
        {"/", {"a"}, "/a"}, {"/a", {"b", "c"}, "/a/b/c"}, {"/a/", {"b"}, "/a/b"},
        {"", {"a"}, "a"},   {"/a", {"/b", "c"}, "/b/c"},  {"a", {""}, "a/"},
        {"/a", {}, "/a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosixPath::join(c.base, c.parts), c.expected) << c.base.toStdString();
}

} // namespace
} // namespace qb
