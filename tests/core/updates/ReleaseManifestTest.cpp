#include "core/updates/ReleaseManifest.h"
#include "support/PeerProcesses.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The manifest of a tree whose release.toml holds text, or of a tree without one.
std::optional<ReleaseManifest> manifestOf(const std::optional<QByteArray>& text) {
    QTemporaryDir tree;
    EXPECT_TRUE(tree.isValid());
    if (text)
        test::peer::writeFile(tree.filePath(QStringLiteral("release.toml")), *text);
    return ReleaseManifest::read(tree.path());
}

TEST(ReleaseManifestTest, TheVersionIsNormalisedAndTheChannelTakenAsItStands) {
    const struct {
        std::optional<QByteArray> text;
        std::optional<ReleaseManifest> manifest;
    } cases[] = {
        {QByteArray("version = \"1.2.0\"\nchannel = \"linux-x64\"\n"),
         ReleaseManifest{QStringLiteral("1.2.0"), QStringLiteral("linux-x64")}},
        {QByteArray(
             "# release script\nversion = \"v2.0.0-beta.1+sha.5114f85\"\n\n[build]\nday = 2024-05-01\n"),
         ReleaseManifest{QStringLiteral("2.0.0-beta.1"), QString()}},
        {QByteArray("channel = \"linux-x64\"\n"), std::nullopt},
        {QByteArray("version = \"1.2\"\n"), std::nullopt},
        {QByteArray("version = 1.2.0\n"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& each : cases)
        EXPECT_EQ(manifestOf(each.text), each.manifest) << each.text.value_or("(no file)").toStdString();
}

// Both once broke the TOML library: bytes that are not UTF-8 inside a literal string
// made it read outside its buffer (seen under AddressSanitizer), and 30,000 nested
// arrays ran it out of stack.
TEST(ReleaseManifestTest, TextTheTomlLibraryCannotReadSafelyNamesNoVersion) {
    const QByteArray version("version = \"1.2.0\"\n");
    EXPECT_FALSE(manifestOf(version + "note = 'caf\xff'\n"));
    EXPECT_FALSE(manifestOf(version + "x = " + QByteArray(30000, '[') + QByteArray(30000, ']') + "\n"));
    // Nesting as deep as settings may nest is still read.
    EXPECT_EQ(manifestOf(version + "x = " + QByteArray(64, '[') + QByteArray(64, ']') + "\n"),
              (ReleaseManifest{QStringLiteral("1.2.0"), QString()}));
}

} // namespace
} // namespace qb
