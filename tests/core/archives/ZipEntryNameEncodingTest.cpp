/*
 * Checks how zip entry names turn into text and back: valid UTF-8 is read as such, other bytes
 * through the DOS code page of the culture, and names are written as UTF-8.
 */
#include "core/archives/ZipEntryNameEncoding.h"
#include "core/archives/LegacyCodePages.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(ZipEntryNameEncodingTest, ValidUtf8ReadsAsUtf8AndOtherBytesInTheCulturesDosCodePage) {
    const auto polish = ZipEntryNameEncoding::forCulture(QLocale(QLocale::Polish, QLocale::Poland));
    EXPECT_EQ(polish.fallbackCodePage(), 852);
    const QString name = QStringLiteral("zażółć/gęślą.txt");
    EXPECT_EQ(polish.decode(name.toUtf8()), name);
    const auto cp852 = LegacyCodePages::encode(852, name);
    ASSERT_TRUE(cp852.has_value());
    // If both encodings gave the same bytes, the next check would never reach the fallback page.
    EXPECT_NE(*cp852, name.toUtf8());
    EXPECT_EQ(polish.decode(*cp852), name);
    EXPECT_EQ(polish.decode("plain/ascii.txt"), QStringLiteral("plain/ascii.txt"));
    EXPECT_EQ(polish.encode(name), name.toUtf8());
}

TEST(ZipEntryNameEncodingTest, CulturesMapToTheirCodePagesWith437AsFallback) {
    EXPECT_EQ(ZipEntryNameEncoding::forCulture(QLocale(QLocale::English)).fallbackCodePage(), 437);
    EXPECT_EQ(ZipEntryNameEncoding::forCulture(QLocale(QLocale::German)).fallbackCodePage(), 850);
    // Arabic's DOS code page 720 is missing from the C library's tables.
    EXPECT_EQ(LegacyCodePages::oemCodePage(QLocale(QLocale::Arabic)), 720);
    EXPECT_FALSE(LegacyCodePages::isAvailable(720));
    // Page 720 cannot be converted, so Arabic gets 437 instead of a page that would fail later.
    EXPECT_EQ(ZipEntryNameEncoding::forCulture(QLocale(QLocale::Arabic)).fallbackCodePage(), 437);
    EXPECT_EQ(LegacyCodePages::ansiCodePage(QLocale(QLocale::Polish)), 1250);
    // Windows-1252 has no such letter, and encode reports that instead of putting in a substitute.
    EXPECT_FALSE(LegacyCodePages::encode(1252, QStringLiteral("ł")).has_value());
}

} // namespace
} // namespace qb
