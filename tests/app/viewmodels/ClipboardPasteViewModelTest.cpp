/*
 * Checks the name and form choices offered when clipboard contents are pasted as a file. The model
 * suggests a free name for the selected form, and a change of form alters the name's extension
 * while a typed stem is kept. The tests fix the language to English because the suggested names
 * and size texts are compared literally.
 */
#include "app/viewmodels/ClipboardPasteViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include "support/LanguageScope.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qb;

namespace {

const ClipboardForm text{ClipboardContentKind::Text, QByteArrayLiteral("hi")};
const ClipboardForm image{ClipboardContentKind::Image, QByteArray(2048, 'x')};

} // namespace

TEST(ClipboardPasteViewModelTest, SuggestionsSkipTakenNamesInAnyLetterCase) {
    test::LanguageScope english{"en"};
    ClipboardPasteViewModel model({text, image}, 0,
                                  {QStringLiteral("clipboard.txt"), QStringLiteral("CLIPBOARD (2).TXT")});
    // clipboard.txt and number 2 are taken, the latter in capitals, so 3 is the first free one.
    // The image name stays unnumbered because no .png is taken.
    EXPECT_EQ(model.targetName(), QStringLiteral("clipboard (3).txt"));
    EXPECT_EQ(model.suggestedName(ClipboardContentKind::Image), QStringLiteral("clipboard.png"));
    EXPECT_EQ(model.nameStemLength(), QStringLiteral("clipboard (3)").size());

    QStringList taken{QStringLiteral("clipboard.txt")};
    // Fills every number up to the last, which leaves no free name.
    for (int n = 2; n <= ClipboardPasteViewModel::lastNumber; ++n) {
        taken.append(QStringLiteral("clipboard (%1).txt").arg(n));
    }
    ClipboardPasteViewModel full({text}, 0, taken);
    EXPECT_EQ(full.targetName(), QStringLiteral("clipboard (9999).txt"))
        << "the last candidate is given anyway";
}

TEST(ClipboardPasteViewModelTest, SwitchingTheFormKeepsATypedNameAndChangesOnlyItsExtension) {
    test::LanguageScope english{"en"};
    ClipboardPasteViewModel model({text, image}, 0, {});
    model.setSelectedFormIndex(1);
    EXPECT_EQ(model.targetName(), QStringLiteral("clipboard.png"));
    model.setSelectedFormIndex(0);
    EXPECT_EQ(model.targetName(), QStringLiteral("clipboard.txt"));

    struct Case {
        const char* typed;
        const char* expected;
    };
    // The text form's own extension is replaced in any letter case, another one such as .tar is
    // kept and .png added after it, and a name with no stem falls back to the suggestion.
    const Case cases[] = {
        {"notes.txt", "notes.png"},     {"notes", "notes.png"},     {".txt", "clipboard.png"},
        {"notes.tar", "notes.tar.png"}, {"NOTES.TXT", "NOTES.png"}, {"   ", "clipboard.png"},
    };
    for (const Case& c : cases) {
        // Going back to the text form first makes the later move to index 1 a real change, with
        // .txt as the extension being left.
        model.setSelectedFormIndex(0);
        model.setTargetName(QString::fromLatin1(c.typed));
        model.setSelectedFormIndex(1);
        EXPECT_EQ(model.targetName(), QString::fromLatin1(c.expected)) << c.typed;
    }
}

TEST(ClipboardPasteViewModelTest, SingleFormBlankNameAndSize) {
    test::LanguageScope english{"en"};
    ClipboardPasteViewModel model({text}, 7, {});
    EXPECT_EQ(model.selectedFormIndex(), 0) << "an index outside the forms selects the first";
    EXPECT_FALSE(model.canChooseForm());
    EXPECT_EQ(model.sizeText(), QStringLiteral("Size: 2 B"));
    QSignalSpy accept(&model, &ClipboardPasteViewModel::targetNameChanged);
    model.setTargetName(QStringLiteral("  "));
    EXPECT_FALSE(model.canAccept());
    EXPECT_EQ(accept.count(), 1);

    ClipboardPasteViewModel two({text, image}, 1, {});
    EXPECT_TRUE(two.canChooseForm());
    // 2048 bytes divided by 1024.
    EXPECT_EQ(two.sizeText(), QStringLiteral("Size: 2.0 KB"));
    EXPECT_THROW(ClipboardPasteViewModel({}, 0, {}), ArgumentException);
}

TEST(ClipboardPasteViewModelTest, ALanguageChangeRelabelsButKeepsTheChoiceAndTheName) {
    test::LanguageScope english{"en"};
    ClipboardPasteViewModel model({text, image}, 1, {});
    model.setTargetName(QStringLiteral("mine.png"));
    const QStringList englishLabels = model.formLabels();
    Loc::instance().setLanguage(QStringLiteral("de"));
    model.retranslate();
    EXPECT_NE(model.formLabels(), englishLabels);
    // The expected label is looked up, so a reworded translation does not break the test.
    EXPECT_EQ(model.formLabels()[0], Loc::tr(QStringLiteral("dialog.paste_clipboard.kind.text")));
    EXPECT_EQ(model.selectedFormIndex(), 1);
    EXPECT_EQ(model.targetName(), QStringLiteral("mine.png"));
}
