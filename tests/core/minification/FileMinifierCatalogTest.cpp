/*
 * Checks how a catalog picks a minifier for a file name: by the last extension, ignoring case,
 * with the earlier minifier winning when two list the same one. The default catalog is tested with
 * PHP names, and the rules on order with small minifiers defined here. A null entry is refused on
 * construction, while an empty catalog is valid and finds nothing.
 */
#include "core/minification/FileMinifierCatalog.h"

#include "core/Exception.h"
#include "core/minification/PhpMinifier.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Carries just a name and a list of extensions, which is what the catalog looks at here. Its
// minify hands the content back unchanged and is not called by these tests.
class NamedMinifier : public IFileMinifier {
public:
    NamedMinifier(QString name, QStringList extensions)
        : name_(std::move(name)), extensions_(std::move(extensions)) {}
    QString name() const override { return name_; }
    QStringList extensions() const override { return extensions_; }
    MinifyResult minify(const QByteArray& content) const override { return MinifyResult::minified(content); }

private:
    QString name_;
    QStringList extensions_;
};

TEST(FileMinifierCatalogTest, DefaultCatalogFindsPhpByExtension) {
    const auto catalog = FileMinifierCatalog::defaultCatalog();
    ASSERT_EQ(catalog->minifiers().size(), 1);
    EXPECT_EQ(catalog->namesText(), QStringLiteral("PHP"));
    // Only the file name counts, after either kind of slash, so "a.php/b" has no extension. A name
    // that is all extension, such as ".php", does not match, and "x.php.bak" ends in ".bak".
    const struct {
        const char* name;
        bool found;
    } cases[] = {{"index.PHP", true},  {"page.phtml", true}, {"dir/a.php8", true}, {"c:\\x\\y.Php5", true},
                 {"php", false},       {".php", false},      {"x.php.bak", false}, {"dir/.php", false},
                 {".htaccess", false}, {"Makefile", false},  {"a.php/b", false}};
    for (const auto& c : cases) {
        const auto found = catalog->find(QString::fromUtf8(c.name));
        EXPECT_EQ(found != nullptr, c.found) << c.name;
        if (found)
            EXPECT_EQ(found->name(), QStringLiteral("PHP"));
    }
}

TEST(FileMinifierCatalogTest, FirstMinifierListingAnExtensionKeepsIt) {
    // The lists overlap in ".B" and ".b", which differ only in case. "x.b" must go to the first
    // minifier, while the second keeps ".c" and stays in the catalog.
    auto first = std::make_shared<NamedMinifier>(QStringLiteral("First"), QStringList{".a", ".B"});
    auto second = std::make_shared<NamedMinifier>(QStringLiteral("Second"), QStringList{".b", ".c"});
    const FileMinifierCatalog catalog({first, second});
    EXPECT_EQ(catalog.find(QStringLiteral("x.b")), first);
    EXPECT_EQ(catalog.find(QStringLiteral("x.C")), second);
    EXPECT_EQ(catalog.namesText(), QStringLiteral("First, Second"));
    EXPECT_EQ(catalog.minifiers().size(), 2);
}

TEST(FileMinifierCatalogTest, NullMinifierIsRefused) {
    try {
        FileMinifierCatalog catalog({nullptr});
        // Reached only if the constructor did not throw. An exception of another type is not
        // caught here and fails the test as well.
        FAIL() << "a null minifier was accepted";
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("minifiers"));
    }
}

TEST(FileMinifierCatalogTest, EmptyCatalogHasNoNames) {
    const FileMinifierCatalog catalog({});
    EXPECT_EQ(catalog.namesText(), QString());
    EXPECT_EQ(catalog.find(QStringLiteral("a.php")), nullptr);
}

} // namespace
