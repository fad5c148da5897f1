/*
 * Runs one table of captions through the two converters and compares both results with the
 * expected text. A second test checks that each converter refuses a null string.
 */
#include "core/loc/MenuText.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

struct Case {
    const char* text;
    const char* stripped;
    const char* accessKey;
};

// In "&&&x" the first two ampersands make one literal &, and the third marks x, giving "&x" and
// "&_x".
const Case cases[] = {
    {"&Copy\tF5", "Copy", "_Copy"},
    {"Save && &quit", "Save & quit", "Save & _quit"},
    {"Ends in &", "Ends in ", "Ends in "},
    {"plain_name", "plain_name", "plain__name"},
    {"F&unctions", "Functions", "F_unctions"},
    {"\tonly a hint", "", ""},
    {"", "", ""},
    {"&&&x", "&x", "&_x"},
};

} // namespace

TEST(MenuTextTest, StripAndAccessKeyFormsOfCatalogCaptions) {
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(MenuText::strip(text), QString::fromUtf8(c.stripped)) << c.text;
        EXPECT_EQ(MenuText::toAccessKey(text), QString::fromUtf8(c.accessKey)) << c.text;
    }
}

TEST(MenuTextTest, NullTextIsAnArgumentErrorNamingText) {
    // QString() is null, unlike the empty caption in the table, which converts to empty text.
    for (auto* convert : {&MenuText::strip, &MenuText::toAccessKey}) {
        try {
            convert(QString());
            FAIL() << "null text accepted";
        } catch (const ArgumentNullException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("text"));
        }
    }
}
