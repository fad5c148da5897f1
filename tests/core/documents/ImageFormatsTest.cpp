/*
 * Checks the format lists, the alpha lookup and the extension rule of ImageFormats, and that a
 * null argument throws an exception naming the parameter.
 */
#include "core/documents/ImageFormats.h"

#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

TEST(ImageFormatsTest, Lists) {
    EXPECT_EQ(ImageFormats::editableFormats(), (QStringList{"BMP", "JPEG", "PNG", "WEBP"}));
    // List equality includes the order of the entries.
    EXPECT_EQ(ImageFormats::alphaFormats(), (QStringList{"PNG", "WEBP", "TIFF", "TGA"}));
    EXPECT_TRUE(ImageFormats::keepsAlpha(QStringLiteral("TGA")));
    // The lookup is case-sensitive, as PNG in capitals is in the alpha list.
    EXPECT_FALSE(ImageFormats::keepsAlpha(QStringLiteral("png")));
    EXPECT_FALSE(ImageFormats::keepsAlpha(QStringLiteral("JPEG")));
}

TEST(ImageFormatsTest, PathWithExtension) {
    const struct {
        const char* path;
        const char* format;
        // Only the part after the file name's last dot is replaced, so a.b.gif becomes a.b.jpeg;
        // dots in folders or leading the name start no extension, so ..jpg becomes ..jpg.bmp.
        const char* expected;
    } cases[] = {
        {"dir.old/file", "WEBP", "dir.old/file.webp"},
        {"/x/.hidden", "PNG", "/x/.hidden.png"},
        {"a/..jpg", "BMP", "a/..jpg.bmp"},
        {"/a/photo.jpeg", "PNG", "/a/photo.png"},
        {"c:\\pics\\a.b.gif", "JPEG", "c:\\pics\\a.b.jpeg"},
        {"noext", "PNG", "noext.png"},
        {".", "PNG", "..png"},
        {"", "PNG", ".png"},
        {"dir/file.", "PNG", "dir/file.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageFormats::pathWithExtension(QString::fromUtf8(c.path), QString::fromUtf8(c.format)),
                  QString::fromUtf8(c.expected))
            << c.path;
}

TEST(ImageFormatsTest, MissingArgumentsAreNamed) {
    try {
        // A default QString is null, unlike the empty path in the table above, which yields .png.
        ImageFormats::pathWithExtension(QString(), QStringLiteral("PNG"));
        FAIL();
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("path"));
    }
    try {
        ImageFormats::pathWithExtension(QStringLiteral("a"), QString());
        FAIL();
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("format"));
    }
}
