/*
 * Drives DialogButtonRow inside real dialogs to pin its order, ownership, click behaviour and
 * translation. Each test builds a row on a stack-allocated dialog, adds buttons through
 * addLeading, add, addDefault and addCancel, then reads the result back from the layout, the
 * buttons or the dialog's finished signal. The fixture supplies the Qt application and an English
 * scope, and expected captions come from the same translation lookup, so a reworded text does not
 * break a test.
 */
#include "app/views/DialogButtonRow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace qb;

namespace {

class DialogButtonRowTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so this one must stay first: the application
    // then exists before the language scope and before a test creates a widget.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};

    static QString caption(const char* key) { return MenuText::strip(Loc::tr(QString::fromLatin1(key))); }
};

TEST_F(DialogButtonRowTest, LaysOutLeadingButtonsAStretchAndTheRestInTheOrderAdded) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new DialogButtonRow(&dialog, 12, 80);
    QPushButton* pick = row->addLeading("PickButton", "dialog.ffmpeg_missing.pick");
    QPushButton* ok = row->addDefault("OkButton", "common.ok");
    QPushButton* cancel = row->addCancel();
    // Added last on purpose: it must still land at index 1, after the other leading button and
    // before the stretch.
    QPushButton* copy = row->addLeading("CopyButton", "dialog.entry_stats.copy");
    layout->addLayout(row);

    // Four buttons plus the stretch make five items.
    ASSERT_EQ(row->count(), 5);
    EXPECT_EQ(row->itemAt(0)->widget(), pick);
    EXPECT_EQ(row->itemAt(1)->widget(), copy);
    EXPECT_NE(row->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(row->itemAt(3)->widget(), ok);
    EXPECT_EQ(row->itemAt(4)->widget(), cancel);
    EXPECT_EQ(row->contentsMargins(), QMargins(0, 12, 0, 0));
    EXPECT_EQ(row->spacing(), 8);
    for (QPushButton* button : {pick, ok, cancel, copy}) {
        EXPECT_EQ(button->parentWidget(), &dialog);
        EXPECT_EQ(button->minimumWidth(), 80);
    }
    // addCancel was called without arguments, so both the object name and the caption checked
    // below are its defaults.
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("CancelButton")), cancel);
    EXPECT_EQ(ok->text(), caption("common.ok"));
    EXPECT_EQ(cancel->text(), caption("common.cancel"));
    // The default takes Enter; every other button leaves it to the default.
    EXPECT_TRUE(ok->isDefault());
    EXPECT_TRUE(ok->autoDefault());
    for (QPushButton* button : {pick, cancel, copy}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    // The row needs a parent dialog; a null one is refused with an exception.
    EXPECT_THROW(DialogButtonRow(nullptr, 0, 0), ArgumentNullException);
}

TEST_F(DialogButtonRowTest, CancelRejectsAndTheOtherButtonsLeaveTheDialogAlone) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new DialogButtonRow(&dialog, 4, 90);
    QPushButton* ok = row->addDefault("OkButton", "common.ok");
    // Carries the cancel caption but comes from add, which shows that rejecting depends on
    // addCancel and not on the text.
    QPushButton* stop = row->add("StopButton", "common.cancel");
    QPushButton* close = row->addCancel("CloseButton", "common.close");
    layout->addLayout(row);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();

    ok->click();
    stop->click();
    EXPECT_EQ(finished.count(), 0);
    close->click();
    ASSERT_EQ(finished.count(), 1);
    // The signal's first argument is the dialog's result code.
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
}

TEST_F(DialogButtonRowTest, RetextsKeyedButtonsWhenTheLanguageChangesAndLeavesUnkeyedOnes) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new DialogButtonRow(&dialog, 0, 90);
    QPushButton* close = row->addCancel("CloseButton", "common.close");
    // A null key leaves the button without a translation, so its text belongs to the dialog.
    QPushButton* own = row->add("CancelButton", nullptr);
    own->setText(QStringLiteral("Set by the dialog"));
    layout->addLayout(row);
    const QString english = close->text();
    {
        test::LanguageScope german("de");
        EXPECT_EQ(close->text(), caption("common.close"));
        // Guards against a pass in which the caption never changed.
        EXPECT_NE(close->text(), english);
        EXPECT_EQ(own->text(), QStringLiteral("Set by the dialog"));
    }
    EXPECT_EQ(close->text(), english);
    // A button its dialog deleted is skipped.
    delete close;
    // Another language change after the deletion makes the row retext while one of its keyed
    // buttons is gone.
    test::LanguageScope french("fr");
    EXPECT_EQ(own->text(), QStringLiteral("Set by the dialog"));
}

} // namespace
