/*
 * Opens the directory properties dialog over a visible owner and works it through its child
 * widgets with real key events. showAsync returns a task that ends when the dialog closes: true
 * after an accepted OK, false after Escape or a plain close. Each such test therefore starts the
 * task, fetches the window, acts on it, closes it and only then waits for the result. The view
 * model is shared with the window, so edits are checked on both sides.
 */
#include "app/views/DirectoryPropertiesWindow.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include "app/viewmodels/Task.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace qb;

namespace {

class DirectoryPropertiesWindowTest : public ::testing::Test {
protected:
    // Declared before the other members so that the application exists before the language scope
    // and the owner widget are set up.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void SetUp() override {
        owner_ = std::make_unique<QWidget>();
        owner_->resize(700, 500);
        owner_->show();
    }

    // The window is not handed out by showAsync, so it is looked up by type among the owner's
    // children once pending events have run. A non-void function cannot use ASSERT, so callers
    // must check for null themselves.
    DirectoryPropertiesWindow* openWindow() {
        QCoreApplication::processEvents();
        auto* window = owner_->findChild<DirectoryPropertiesWindow*>();
        EXPECT_NE(window, nullptr);
        return window;
    }

    std::shared_ptr<DirectoryPropertiesViewModel> model() {
        return std::make_shared<DirectoryPropertiesViewModel>(QStringLiteral("disc"),
                                                              QStringLiteral("/data/disc"), std::nullopt);
    }

    test::LanguageScope english_{"en"};
    // Declared last and so destroyed first: the owner and its child windows go while the language
    // scope and the application still exist.
    std::unique_ptr<QWidget> owner_;
};

TEST_F(DirectoryPropertiesWindowTest, CreateRefusesMissingArguments) {
    EXPECT_THROW(DirectoryPropertiesWindow::create(nullptr, model()), ArgumentNullException);
    EXPECT_THROW(DirectoryPropertiesWindow::create(owner_.get(), nullptr), ArgumentNullException);
}

TEST_F(DirectoryPropertiesWindowTest, OpensFixedWidthWithFocusOnTheCheckBox) {
    auto vm = model();
    auto task = DirectoryPropertiesWindow::showAsync(owner_.get(), vm);
    DirectoryPropertiesWindow* window = openWindow();
    ASSERT_NE(window, nullptr);
    auto* check = window->findChild<QCheckBox*>(QStringLiteral("DiscTemplateCheck"));
    // Focus may arrive some time after the window is shown, and the Escape below goes to whichever
    // widget holds it.
    QB_WAIT_TRUE(window->focusWidget() == check, 30000);
    EXPECT_EQ(window->width(), 480);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Properties — disc"));
    EXPECT_FALSE(window->findChild<QComboBox*>(QStringLiteral("PresetBox"))->isEnabled());
    // With no preset chosen the box already shows a capacity, its digits grouped in threes by
    // spaces.
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("CapacityBox"))->text(),
              QStringLiteral("25 025 314 816"));
    QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(task));
}

TEST_F(DirectoryPropertiesWindowTest, InvalidCustomCapacityKeepsTheDialogOpen) {
    auto vm = model();
    auto task = DirectoryPropertiesWindow::showAsync(owner_.get(), vm);
    DirectoryPropertiesWindow* window = openWindow();
    ASSERT_NE(window, nullptr);
    auto* check = window->findChild<QCheckBox*>(QStringLiteral("DiscTemplateCheck"));
    auto* presets = window->findChild<QComboBox*>(QStringLiteral("PresetBox"));
    auto* capacity = window->findChild<QLineEdit*>(QStringLiteral("CapacityBox"));
    auto* error = window->findChild<QLabel*>(QStringLiteral("CapacityError"));
    auto* ok = window->findChild<QPushButton*>(QStringLiteral("OkButton"));
    QB_WAIT_TRUE(window->focusWidget() == check, 30000);
    // Space toggles the focused check box, which must reach the view model and unlock the presets.
    QTest::keyClick(check, Qt::Key_Space);
    EXPECT_TRUE(vm->isDiscTemplate());
    EXPECT_TRUE(presets->isEnabled());
    // The capacity can be edited once the custom entry is selected.
    presets->setCurrentIndex(vm->customIndex());
    EXPECT_TRUE(capacity->isEnabled());
    capacity->setFocus();
    capacity->selectAll();
    // Typing replaces the selected text. The view model receives the text even though it is not a
    // valid capacity.
    QTest::keyClicks(capacity, QStringLiteral("12 KB"));
    EXPECT_EQ(vm->capacityText(), QStringLiteral("12 KB"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->styleSheet(), QStringLiteral("color: #D13438;"));
    EXPECT_FALSE(ok->isEnabled());
    // Return must not get past the disabled OK button; events are processed first so that a
    // pending close would show.
    QTest::keyClick(capacity, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    capacity->selectAll();
    // Underscores are accepted as digit separators: 4_700_372_992 is stored as 4700372992, as the
    // mark at the end confirms.
    QTest::keyClicks(capacity, QStringLiteral("4_700_372_992"));
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("CapacityPreview"))
                    ->text()
                    .startsWith(QStringLiteral("≈ ")));
    QTest::keyClick(capacity, Qt::Key_Return);
    EXPECT_TRUE(QCoro::waitFor(task));
    EXPECT_EQ(vm->toMark().discTemplate(), (DiscTemplate{QStringLiteral("custom"), 4700372992LL}));
}

TEST_F(DirectoryPropertiesWindowTest, LanguageSwitchKeepsTheSelection) {
    auto vm = model();
    auto task = DirectoryPropertiesWindow::showAsync(owner_.get(), vm);
    DirectoryPropertiesWindow* window = openWindow();
    ASSERT_NE(window, nullptr);
    auto* presets = window->findChild<QComboBox*>(QStringLiteral("PresetBox"));
    vm->setIsDiscTemplate(true);
    presets->setCurrentIndex(vm->customIndex());
    {
        test::LanguageScope polish("pl");
        // The wait allows the translated entry to appear after the scope has been set up. The
        // selection is compared by index, since the text differs between languages.
        QB_WAIT_EQ(presets->currentText(), QStringLiteral("Własna pojemność"), 30000);
        EXPECT_EQ(vm->selectedPresetIndex(), vm->customIndex());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Właściwości — disc"));
    }
    // Closing the window counts as declining, so the task yields false.
    window->close();
    EXPECT_FALSE(QCoro::waitFor(task));
}

} // namespace
