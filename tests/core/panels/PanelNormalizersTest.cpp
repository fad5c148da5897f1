/*
 * Pins how stored panel settings are turned into enum values and back, and how byte counts are
 * shown in a chosen unit. Most checks are tables of input and expected result, so odd input shows
 * its fallback: Name for a column, Medium for an icon size, List for a view mode, bytes for a
 * unit. Going the other way, column lookups throw on an enum value out of range, while icon size
 * and unit lookups fall back. The formatting test changes a global byte-unit setting and puts it
 * back.
 */
#include "core/Exception.h"
#include "core/loc/ByteUnits.h"
#include "core/panels/PanelColumns.h"
#include "core/panels/PanelIconSizes.h"
#include "core/panels/PanelSortSettings.h"
#include "core/panels/SizeDisplayUnits.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

TEST(PanelSortSettings, NormalizeColumn) {
    // Booleans and integers are read as the enum's number, so true gives Size (1) and 2 gives
    // Modified. Numbers outside 0 to 3 become Name, and so does the double 1.0, although the
    // integer 1 would be valid. Text is trimmed and compared without case, with "date" and "perms"
    // accepted as second spellings.
    const std::pair<QVariant, PanelColumn> cases[] = {
        {QVariant(), PanelColumn::Name},
        {QVariant(true), PanelColumn::Size},
        {QVariant(false), PanelColumn::Name},
        {QVariant(2), PanelColumn::Modified},
        {QVariant(qint64(3)), PanelColumn::Permissions},
        {QVariant(7), PanelColumn::Name},
        {QVariant(-1), PanelColumn::Name},
        {QVariant(QStringLiteral(" Date ")), PanelColumn::Modified},
        {QVariant(QStringLiteral("modified")), PanelColumn::Modified},
        {QVariant(QStringLiteral("PERMS")), PanelColumn::Permissions},
        {QVariant(QStringLiteral("permissions")), PanelColumn::Permissions},
        {QVariant(QStringLiteral("SIZE")), PanelColumn::Size},
        {QVariant(QStringLiteral("whatever")), PanelColumn::Name},
        {QVariant(1.0), PanelColumn::Name},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(PanelSortSettings::normalizeColumn(value), expected) << value.toString().toStdString();
}

TEST(PanelSortSettings, NormalizeDescendingAndColumnName) {
    EXPECT_TRUE(PanelSortSettings::normalizeDescending(QStringLiteral(" DESC ")));
    // Only the text counts: a stored true does not mean descending.
    EXPECT_FALSE(PanelSortSettings::normalizeDescending(QVariant(true)));
    EXPECT_FALSE(PanelSortSettings::normalizeDescending(QStringLiteral("asc")));
    EXPECT_FALSE(PanelSortSettings::normalizeDescending(QVariant()));

    EXPECT_EQ(PanelSortSettings::columnName(PanelColumn::Modified), QStringLiteral("modified"));
    EXPECT_EQ(PanelSortSettings::columnName(PanelColumn::Permissions), QStringLiteral("permissions"));
    // The columns are numbered 0 to 3, so 4 is the first value past the end; -1 below tests the
    // other side.
    EXPECT_THROW(PanelSortSettings::columnName(static_cast<PanelColumn>(4)), ArgumentOutOfRangeException);
    EXPECT_EQ(PanelColumns::headerKey(PanelColumn::Size), QStringLiteral("file_table.size"));
    EXPECT_THROW(PanelColumns::headerKey(static_cast<PanelColumn>(-1)), ArgumentOutOfRangeException);
    EXPECT_EQ(PanelColumns::all().size(), 4);
    EXPECT_EQ(PanelIconSizes::all().size(), 5);
}

TEST(PanelIconSizes, NormalizeSettingsValueAndLabel) {
    // Case is ignored but spaces are not, unlike the column text: " small" is unknown and falls
    // back to Medium.
    const std::pair<QString, PanelIconSize> cases[] = {
        {QStringLiteral("Very_Large"), PanelIconSize::VeryLarge},
        {QStringLiteral("very_small"), PanelIconSize::VerySmall},
        {QStringLiteral("SMALL"), PanelIconSize::Small},
        {QStringLiteral(" small"), PanelIconSize::Medium},
        {QStringLiteral("large"), PanelIconSize::Large},
        {QStringLiteral("medium"), PanelIconSize::Medium},
        {QString(), PanelIconSize::Medium},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(PanelIconSizes::normalize(text), expected) << text.toStdString();
    // A round trip over the whole list, so a size added without matching text in both directions
    // fails here.
    for (PanelIconSize size : PanelIconSizes::all())
        EXPECT_EQ(PanelIconSizes::normalize(PanelIconSizes::settingsValue(size)), size);
    // An unknown size does not throw here; it yields the text of the Medium default.
    EXPECT_EQ(PanelIconSizes::settingsValue(static_cast<PanelIconSize>(17)), QStringLiteral("medium"));
    EXPECT_EQ(PanelIconSizes::labelKey(PanelIconSize::VeryLarge), QStringLiteral("panel.icon_size.very_large"));
    EXPECT_EQ(PanelIconSizes::labelKey(static_cast<PanelIconSize>(17)), QStringLiteral("panel.icon_size.medium"));
}

TEST(PanelViewModes, Normalize) {
    EXPECT_EQ(PanelViewModes::normalize(QStringLiteral("ICONS")), PanelViewMode::Icons);
    EXPECT_EQ(PanelViewModes::normalize(QStringLiteral("icons")), PanelViewMode::Icons);
    // View mode text is not trimmed either, so the leading space turns this into the List default.
    EXPECT_EQ(PanelViewModes::normalize(QStringLiteral(" icons")), PanelViewMode::List);
    EXPECT_EQ(PanelViewModes::normalize(QStringLiteral("list")), PanelViewMode::List);
    EXPECT_EQ(PanelViewModes::normalize(QString()), PanelViewMode::List);
}

TEST(SizeDisplayUnits, NormalizeAndFormat) {
    // Units are numbers: 0 bytes, 1 KB, 2 MB, 3 GB. Text is trimmed and case is ignored; empty
    // text and the unsupported "tb" give bytes.
    const std::pair<QString, SizeUnit> units[] = {{QStringLiteral(" MB "), 2}, {QStringLiteral("kb"), 1},
                                                  {QStringLiteral("Gb"), 3},   {QStringLiteral("bytes"), 0},
                                                  {QString(), 0},              {QStringLiteral("tb"), 0}};
    for (const auto& [text, unit] : units)
        EXPECT_EQ(SizeDisplayUnits::normalize(text), unit) << text.toStdString();
    EXPECT_EQ(SizeDisplayUnits::settingsValue(2), QStringLiteral("mb"));
    EXPECT_EQ(SizeDisplayUnits::settingsValue(9), QStringLiteral("bytes"));

    // The expected texts use English unit names and a decimal point, so the language is fixed
    // before formatting.
    test::LanguageScope english("en");
    const bool saved = ByteUnits::useDecimal();
    struct Case {
        bool decimal;
        qint64 bytes;
        SizeUnit unit;
        const char* expected;
    };
    // 1536 bytes are 1.50 KB when divided by 1024 and 1.54 KB when divided by 1000. 3221225472 is
    // 3 × 1024³ and does not fit a signed 32-bit integer. Unit 7 is unknown and is shown as plain
    // bytes, and a negative count keeps its sign.
    const Case cases[] = {
        {false, 1536, 0, "1536 B"},       {false, 1536, 1, "1.50 KB"},     {false, 1536, 2, "0.00 MB"},
        {true, 1536, 1, "1.54 KB"},       {false, 12582912, 2, "12.00 MB"}, {false, 3221225472, 3, "3.00 GB"},
        {false, 1234567, 7, "1234567 B"}, {false, -2048, 1, "-2.00 KB"},
    };
    for (const Case& c : cases) {
        ByteUnits::setUseDecimal(c.decimal);
        EXPECT_EQ(SizeDisplayUnits::format(c.bytes, c.unit), QString::fromLatin1(c.expected)) << c.expected;
    }
    // The setting outlives this test, so it is put back. The loop uses EXPECT rather than ASSERT,
    // so a mismatch does not return before this line.
    ByteUnits::setUseDecimal(saved);
}
