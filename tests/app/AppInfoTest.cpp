/*
 * Tests the program's version, its about text, its website addresses and its list of libraries.
 * The about text is tested twice: through about(), with a fixed name, version and technology line
 * so that the expected strings are exact, and through the real texts of five languages. Listed
 * library versions are mostly compared with what the linked libraries report at run time, so a
 * list that falls behind the build fails.
 */
#include "app/AppInfo.h"
#include "core/Exception.h"
#include "core/archives/LibLzma.h"

#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <archive.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <png.h>
#include <zlib.h>

using namespace qb;

namespace {

const QList<LibraryInfo> twoLibraries{
    {QStringLiteral("Qt"), QStringLiteral("6.4.2"), QStringLiteral("LGPL-3.0-only"), {}},
    {QStringLiteral("toml11"), QStringLiteral("3.7.1"), QStringLiteral("MIT"), QStringLiteral("toml11")}};

// Without libraries given the list is empty, which lets the template rules be tested without the
// library block.
QString about(const QString& templateText, const QList<LibraryInfo>& libraries = {}) {
    return AppInfo::aboutText(templateText, QStringLiteral("QuillBarrow"), QStringLiteral("2.3.4"),
                              QStringLiteral("C++ 20 + Qt"), libraries);
}

// Null when no entry has exactly this name; the tests that follow the pointer directly rely on the
// entry being there.
const LibraryInfo* library(const QString& name) {
    for (const LibraryInfo& entry : AppInfo::libraries()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace

TEST(AppInfoTest, TheVersionIsTheProjectVersionOfTheBuild) {
    QFile lists(QStringLiteral(QB_SOURCE_ROOT "/CMakeLists.txt"));
    ASSERT_TRUE(lists.open(QIODevice::ReadOnly));
    // The number is read from the source tree's CMakeLists.txt at run time, so raising the project
    // version needs no change here, but rewording the project() line does.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("project\\(QuillBarrow VERSION ([0-9.]+)"))
            .match(QString::fromUtf8(lists.readAll()));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(AppInfo::version(), match.captured(1));
}

TEST(AppInfoTest, ReadVersionCutsBuildMetadataAndFallsBackToZeros) {
    EXPECT_EQ(AppInfo::readVersion("1.4.2+abc.5"), QStringLiteral("1.4.2"));
    EXPECT_EQ(AppInfo::readVersion("1.4.2"), QStringLiteral("1.4.2"));
    EXPECT_EQ(AppInfo::readVersion(""), QStringLiteral("0.0.0"));
    // Cutting at the plus sign leaves nothing in front of it, so this counts as no version, like
    // the empty and the null input.
    EXPECT_EQ(AppInfo::readVersion("+meta"), QStringLiteral("0.0.0"));
    EXPECT_EQ(AppInfo::readVersion(nullptr), QStringLiteral("0.0.0"));
}

TEST(AppInfoTest, AnOlderVersionInTheTemplateIsReplacedAndALowerCaseProductLineKept) {
    EXPECT_EQ(about(QStringLiteral("QuillBarrow v1.0.0\n\nText\n\nC++ + Qt")),
              QStringLiteral("QuillBarrow v2.3.4\n\nText\n\nC++ 20 + Qt"));
    // The product line is matched by case: in lower case it is ordinary text and keeps its old
    // version.
    EXPECT_EQ(about(QStringLiteral("quillbarrow v1.0.0\nText")), QStringLiteral("quillbarrow v1.0.0\nText"));
}

TEST(AppInfoTest, CarriageReturnsStayOnUnchangedLinesOnly) {
    // The first line and the technology line are rewritten and lose their carriage return. The
    // others keep theirs, even the last one, which has no line feed after it.
    EXPECT_EQ(about(QStringLiteral("QuillBarrow v0.9\r\nAbout\r\n\r\nC++ + Qt\r\nEnd\r")),
              QStringLiteral("QuillBarrow v2.3.4\nAbout\r\n\r\nC++ 20 + Qt\nEnd\r"));
}

TEST(AppInfoTest, LibrariesFollowExactlyOneBlankLineAndTheTextEndsWithOneLineFeed) {
    // The template ends in blank lines of both kinds and its last text line has a carriage return.
    // All of that is trimmed before the one blank line and the libraries are added.
    const QString text = about(QStringLiteral("QuillBarrow v1\n\nText\r\n\n\r\n"), twoLibraries);
    EXPECT_EQ(text,
              QStringLiteral("QuillBarrow v2.3.4\n\nText\n\nQt 6.4.2 (LGPL-3.0-only)\ntoml11 3.7.1 (MIT)\n"));
    // With no libraries nothing is trimmed, so both line feeds at the end stay.
    EXPECT_EQ(about(QStringLiteral("A\n\n"), {}), QStringLiteral("A\n\n"));
}

TEST(AppInfoTest, ANullTemplateOrPageIsAnArgumentError) {
    try {
        // A default-constructed QString is null, not just empty, and the message has to name the
        // template argument.
        about(QString());
        FAIL() << "no error";
    } catch (const ArgumentNullException& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("template")));
    }
    EXPECT_THROW(AppInfo::websitePageUrl(QString(), QStringLiteral("en")), ArgumentNullException);
}

TEST(AppInfoTest, WebsitePageUrlCarriesTheLanguageExceptForPolish) {
    const QString base = QStringLiteral("https://example.test");
    EXPECT_EQ(AppInfo::websitePageUrl(base, QStringLiteral("faq"), QStringLiteral("en")),
              QStringLiteral("https://example.test/quillbarrow/faq?lang=en"));
    // The language is trimmed and put in lower case before it is matched, so " DE " gives lang=de.
    EXPECT_EQ(AppInfo::websitePageUrl(base, QStringLiteral("faq"), QStringLiteral(" DE ")),
              QStringLiteral("https://example.test/quillbarrow/faq?lang=de"));
    // Polish, an empty language and an unknown one all give the address without a query.
    for (const char* language : {"pl", "", "xx"})
        EXPECT_EQ(AppInfo::websitePageUrl(base, QStringLiteral("faq"), QString::fromLatin1(language)),
                  QStringLiteral("https://example.test/quillbarrow/faq"))
            << language;
    EXPECT_TRUE(AppInfo::websiteBase().startsWith(QStringLiteral("https://")));
    EXPECT_EQ(AppInfo::homePageUrl(), AppInfo::websiteBase() + QStringLiteral("/quillbarrow/"));
}

TEST(AppInfoTest, TheLibraryListHasTheVersionsTheLinkedLibrariesReport) {
    ASSERT_FALSE(AppInfo::libraries().isEmpty());
    const LibraryInfo* qt = library(QStringLiteral("Qt"));
    ASSERT_TRUE(qt);
    EXPECT_EQ(qt->version, QString::fromLatin1(qVersion()));
    EXPECT_EQ(library(QStringLiteral("zlib"))->version, QString::fromLatin1(zlibVersion()));
    EXPECT_EQ(library(QStringLiteral("libpng"))->version, QString::fromLatin1(png_get_libpng_ver(nullptr)));
    // This version is written out, not asked of the library, so it has to be changed together with
    // the dependency.
    EXPECT_EQ(library(QStringLiteral("asio"))->version, QStringLiteral("1.22.1"));
    EXPECT_EQ(library(QStringLiteral("OpenSSL"))->version,
              QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING)));
    // The space in front makes the whole last word match, not just the end of a longer number.
    EXPECT_TRUE(QString::fromLatin1(archive_version_string())
                    .endsWith(QLatin1Char(' ') + library(QStringLiteral("libarchive"))->version))
        << archive_version_string();
    // ssh_version puts a slash after its version number, so including it rules out a listed
    // version that is only the beginning of the real one.
    EXPECT_TRUE(QString::fromLatin1(ssh_version(0))
                    .startsWith(library(QStringLiteral("libssh"))->version + QLatin1Char('/')));
    EXPECT_EQ(library(QStringLiteral("liblzma"))->version,
              LibLzmaInfo::versionString().value_or(QStringLiteral("?")));
    // The comparison above also holds when both sides are "?", so this makes sure a version was
    // really found.
    EXPECT_NE(library(QStringLiteral("liblzma"))->version, QStringLiteral("?"));
    for (const LibraryInfo& entry : AppInfo::libraries()) {
        EXPECT_FALSE(entry.version.isEmpty()) << entry.name.toStdString();
        EXPECT_TRUE(entry.version.at(0).isDigit()) << entry.line().toStdString();
        EXPECT_FALSE(entry.license.isEmpty());
        // Entries with a package id must take their version from PackageVersions under that id,
        // which is also their displayed name.
        if (entry.packageId) {
            EXPECT_EQ(*entry.packageId, entry.name);
            EXPECT_EQ(PackageVersions::of(*entry.packageId), entry.version);
        }
    }
    EXPECT_NE(library(QStringLiteral("Qt"))->license, QStringLiteral("MIT"));
    EXPECT_EQ(PackageVersions::of(QStringLiteral("toml11")), QStringLiteral("3.7.1"));
    // Package names are matched by case, and an unknown one gives an empty string instead of an
    // error.
    EXPECT_EQ(PackageVersions::of(QStringLiteral("TOML11")), QString());
}

TEST(AppInfoTest, TheAboutTextOfEveryLanguageStartsWithTheRunningVersionAndListsTheLibraries) {
    for (const char* language : {"pl", "en", "es", "de", "fr"}) {
        test::LanguageScope scope(language);
        const QString text = AppInfo::aboutText();
        const QStringList lines = text.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.first(), QStringLiteral("QuillBarrow v") + AppInfo::version()) << language;
        EXPECT_TRUE(lines.contains(AppInfo::technologyLine())) << language;
        // The marker is the template's placeholder line; finding it in the result would mean the
        // technology line was not put in its place.
        EXPECT_FALSE(lines.contains(AppInfo::technologyMarker())) << language;
        EXPECT_TRUE(text.endsWith(AppInfo::libraries().last().line() + QLatin1Char('\n'))) << language;
        // The two line feeds check the blank line between the translated text and the first
        // library.
        EXPECT_TRUE(
            text.contains(QStringLiteral("\n\n") + AppInfo::libraries().first().line() + QLatin1Char('\n')));
    }
}
