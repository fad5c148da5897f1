/*
 * Checks that the process gets a UTF-8 character set only where it lacks one, with the locale put
 * back after each test because setlocale affects the whole process.
 */
#include "core/platform/Utf8CharacterLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <langinfo.h>
#include <string>

namespace {

class Utf8CharacterLocaleTest : public ::testing::Test {
protected:
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    // Copied at once, since a later setlocale call may overwrite the returned text.
    std::string saved_ = std::setlocale(LC_ALL, nullptr);
};

// Under the C locale of a fresh system only the character set becomes UTF-8; collation
// and messages stay "C".
TEST_F(Utf8CharacterLocaleTest, TheCLocaleGetsAUtf8CharacterSetAndNothingElse) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // If the C locale already reported UTF-8, the check after ensure would prove nothing.
    ASSERT_STRNE(nl_langinfo(CODESET), "UTF-8");
    EXPECT_TRUE(qb::Utf8CharacterLocale::ensure());
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    EXPECT_STREQ(std::setlocale(LC_COLLATE, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST_F(Utf8CharacterLocaleTest, AUtf8LocaleIsLeftAsItIs) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::string before = std::setlocale(LC_ALL, nullptr);
    EXPECT_TRUE(qb::Utf8CharacterLocale::ensure());
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

} // namespace
