/*
 * Exercises the properties view model of a directory, which can mark the directory as a disc
 * template with a preset or a custom capacity. The tests build a model from a name, a path and an
 * optional stored DirectoryMark, change it through its setters and read back the labels, the error
 * state or the mark that toMark() builds. The check box, the preset index and the capacity text
 * depend on each other, so the order of the setter calls matters: choosing a preset replaces the
 * typed text.
 */
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "core/Exception.h"
#include "core/burning/DiscPresets.h"
#include "core/configuration/TomlValue.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

class DirectoryPropertiesViewModelTest : public ::testing::Test {
protected:
    // Members are built in declaration order and before SetUp() would run, so this one has the
    // application ready before the language scope below is constructed.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};
    const QString path_ = QStringLiteral("/data/disc");
};

TEST_F(DirectoryPropertiesViewModelTest, WithoutAMarkOpensUncheckedOnBluRay) {
    DirectoryPropertiesViewModel model(QStringLiteral("disc"), path_, std::nullopt);
    EXPECT_EQ(model.title(), QStringLiteral("Properties — disc"));
    EXPECT_FALSE(model.isDiscTemplate());
    // The thirteen labels include the custom entry, which closes the list.
    ASSERT_EQ(model.presetLabels().size(), 13);
    EXPECT_EQ(model.presetLabels().at(model.selectedPresetIndex()), QStringLiteral("BD-R 25 GB"));
    EXPECT_EQ(model.presetLabels().last(), QStringLiteral("Custom capacity"));
    EXPECT_EQ(model.capacityText(), QStringLiteral("25 025 314 816"));
    EXPECT_FALSE(model.isCapacityEditable());
    EXPECT_FALSE(model.hasCapacityError());
    // A directory without a mark can be accepted as it is; the capacity counts only once the box
    // is checked.
    EXPECT_TRUE(model.canAccept());
}

TEST_F(DirectoryPropertiesViewModelTest, MissingNameOrPathIsRefused) {
    EXPECT_THROW(DirectoryPropertiesViewModel(QString(), path_, std::nullopt), ArgumentNullException);
    EXPECT_THROW(DirectoryPropertiesViewModel(QStringLiteral("x"), QString(), std::nullopt),
                 ArgumentNullException);
}

// The stored name matches no preset, so the model falls back to the custom entry and keeps the
// stored bytes, 123456, as its text.
TEST_F(DirectoryPropertiesViewModelTest, UnknownPresetOpensOnCustomCapacity) {
    const DirectoryMark mark(path_, DiscTemplate{QStringLiteral("m-disc"), 123456});
    DirectoryPropertiesViewModel model(QStringLiteral("disc"), path_, mark);
    EXPECT_TRUE(model.isDiscTemplate());
    EXPECT_EQ(model.selectedPresetIndex(), model.customIndex());
    EXPECT_EQ(model.capacityText(), QStringLiteral("123 456"));
    EXPECT_TRUE(model.isCapacityEditable());
}

TEST_F(DirectoryPropertiesViewModelTest, KnownPresetOpensOnIt) {
    // The leading space and the capitals are deliberate: the name must still be matched to the
    // preset cd-700.
    const DirectoryMark mark(path_, DiscTemplate{QStringLiteral(" CD-700"), 737280000});
    DirectoryPropertiesViewModel model(QStringLiteral("disc"), path_, mark);
    EXPECT_EQ(model.presetLabels().at(model.selectedPresetIndex()), QStringLiteral("CD-R 700 MB"));
    EXPECT_FALSE(model.isCapacityEditable());
}

TEST_F(DirectoryPropertiesViewModelTest, CapacityParsing) {
    // An empty value means the text is refused. Spaces, tabs, no-break spaces, underscores and
    // apostrophes between digits are dropped. Units, signs, fractions, zero and digits outside
    // ASCII are refused. 9223372036854775807 is the largest qint64, so the same number plus one
    // must be refused instead of wrapping.
    const struct {
        QString text;
        std::optional<qint64> value;
    } cases[] = {
        {QStringLiteral("4_700_372_992"), 4700372992LL},
        {QStringLiteral("4'700'372'992"), 4700372992LL},
        {QStringLiteral("25 025 314 816"), 25025314816LL},
        {QStringLiteral("25\u00A0025\u202F314\t816"), 25025314816LL},
        {QStringLiteral("9223372036854775807"), 9223372036854775807LL},
        {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("12 KB"), std::nullopt},
        {QStringLiteral("1.5e9"), std::nullopt},
        {QStringLiteral("-5"), std::nullopt},
        {QStringLiteral("+5"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("9223372036854775808"), std::nullopt},
        {QStringLiteral("\u0661\u0662"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectoryPropertiesViewModel::parseCapacity(c.text), c.value) << c.text.toStdString();
}

TEST_F(DirectoryPropertiesViewModelTest, CustomCapacityPreviewsAndErrors) {
    DirectoryPropertiesViewModel model(QStringLiteral("disc"), path_, std::nullopt);
    QStringList changes;
    QObject::connect(&model, &DirectoryPropertiesViewModel::propertyChanged,
                     [&](const QString& name) { changes << name; });
    // Whether the model can be accepted depends on the box, so checking it must announce canAccept
    // too.
    model.setIsDiscTemplate(true);
    EXPECT_TRUE(changes.contains(QStringLiteral("canAccept")));
    // Changing to the custom entry keeps the bytes of the preset that was selected, which gives
    // the user a number to start from.
    model.setSelectedPresetIndex(model.customIndex());
    EXPECT_EQ(model.capacityText(), QStringLiteral("25 025 314 816"));
    EXPECT_TRUE(model.isCapacityEditable());
    model.setCapacityText(QStringLiteral("4_700_372_992"));
    EXPECT_TRUE(model.capacityPreview().startsWith(QStringLiteral("≈ ")));
    EXPECT_FALSE(model.hasCapacityError());
    model.setCapacityText(QStringLiteral("12 KB"));
    EXPECT_TRUE(model.capacityPreview().isEmpty());
    EXPECT_TRUE(model.hasCapacityError());
    EXPECT_FALSE(model.canAccept());
    // The bad text is still there, but an unchecked box makes the capacity irrelevant, so the
    // error goes and accepting is possible again.
    model.setIsDiscTemplate(false);
    EXPECT_FALSE(model.hasCapacityError());
    EXPECT_TRUE(model.canAccept());
    // Back to a preset: its capacity replaces the typed text.
    model.setIsDiscTemplate(true);
    model.setSelectedPresetIndex(1);
    EXPECT_EQ(model.capacityText(), QStringLiteral("737 280 000"));
}

TEST_F(DirectoryPropertiesViewModelTest, ToMarkUsesThePresetsOwnBytesAndKeepsOtherKeys) {
    // The colour key gets into the mark by way of its table, standing for a key that this program
    // does not know and must not lose when it saves.
    DirectoryMark stored(path_, DiscTemplate{QStringLiteral("dvd-r"), 4707319808LL});
    TomlTablePtr source = stored.toTable();
    source->set(QStringLiteral("colour"), TomlValue(QStringLiteral("blue")));
    const DirectoryMark existing = DirectoryMark::fromTable(source);
    ASSERT_TRUE(existing.hasUnknownKeys());

    DirectoryPropertiesViewModel model(QStringLiteral("disc"), path_, existing);
    model.setSelectedPresetIndex(1);
    // With a preset selected this text must have no effect: the mark gets the 737280000 bytes of
    // the preset, not 5.
    model.setCapacityText(QStringLiteral("5"));
    DirectoryMark mark = model.toMark();
    ASSERT_TRUE(mark.discTemplate().has_value());
    EXPECT_EQ(mark.discTemplate()->preset, QStringLiteral("cd-700"));
    EXPECT_EQ(mark.discTemplate()->capacityBytes, 737280000LL);
    EXPECT_TRUE(mark.hasUnknownKeys());

    model.setSelectedPresetIndex(model.customIndex());
    model.setCapacityText(QStringLiteral("1 000"));
    mark = model.toMark();
    EXPECT_EQ(mark.discTemplate(), (DiscTemplate{QStringLiteral("custom"), 1000}));

    // Unchecking the box removes the template from the mark, while the path and the unknown key
    // stay.
    model.setIsDiscTemplate(false);
    mark = model.toMark();
    EXPECT_FALSE(mark.discTemplate().has_value());
    EXPECT_TRUE(mark.hasUnknownKeys());
    EXPECT_EQ(mark.path(), path_);
    EXPECT_EQ(mark.toTable()->value(QStringLiteral("colour")).string(), QStringLiteral("blue"));
}

TEST_F(DirectoryPropertiesViewModelTest, RetranslateKeepsTheSelection) {
    DirectoryPropertiesViewModel model(QStringLiteral("disc"), path_, std::nullopt);
    model.setIsDiscTemplate(true);
    model.setSelectedPresetIndex(model.customIndex());
    model.setCapacityText(QStringLiteral("42"));
    QStringList changes;
    QObject::connect(&model, &DirectoryPropertiesViewModel::propertyChanged,
                     [&](const QString& name) { changes << name; });
    {
        // The scope ends with this block, so the labels and the title have to be read inside it.
        test::LanguageScope polish("pl");
        model.retranslate();
        EXPECT_EQ(model.presetLabels().last(), QStringLiteral("Własna pojemność"));
        EXPECT_EQ(model.title(), QStringLiteral("Właściwości — disc"));
    }
    // The new language replaces the labels, but must reset neither the selected entry nor the text
    // the user typed.
    EXPECT_EQ(model.selectedPresetIndex(), model.customIndex());
    EXPECT_EQ(model.capacityText(), QStringLiteral("42"));
    EXPECT_TRUE(changes.contains(QStringLiteral("title")));
}

} // namespace
