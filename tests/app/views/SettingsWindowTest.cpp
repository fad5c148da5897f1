/*
 * Drives the settings dialog through real key presses, clicks and field edits, and checks both the
 * answer it returns and what reaches its view model. The fixture opens the dialog over a plain
 * owner widget from a coroutine, which stores the answer in result_ when the dialog ends; until
 * then result_ stays empty. Tests therefore finish by closing the dialog and waiting for result_,
 * and clear it before opening again. Sync operations are held at gates, so the busy state can be
 * examined before the test lets them end or stops them.
 */
#include "app/views/SettingsWindow.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/SettingsChoice.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/views/MessageWindow.h"
#include "app/views/StorageProviderFileOpen.h"
#include "app/views/settings/NullableNumberBox.h"
#include "app/views/settings/WrappingCheckBox.h"
#include "core/configuration/Settings.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "app/SyncTestFakes.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace qb;

namespace {

class SettingsWindowTest : public ::testing::Test {
protected:
    // Declared as the first member so that its constructor runs before those of the other members.
    // Qt needs the application object before any widget is made.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void SetUp() override {
        owner_ = std::make_unique<QWidget>();
        owner_->resize(900, 700);
        owner_->show();
    }

    // Opens the dialog over the owner; the task reports the result into result_.
    QPointer<SettingsWindow> open(std::shared_ptr<SettingsViewModel> model) {
        // The window of an earlier opening goes first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The coroutine gets the owner, the model and the address of result_ as parameters,
        // because captures would not outlive the temporary lambda. runner_ keeps the task alive
        // while the dialog is open, and a later opening replaces it, so the earlier dialog must
        // have ended by then.
        runner_ = [](QWidget* owner, std::shared_ptr<SettingsViewModel> m,
                     std::optional<bool>* result) -> qb::Task<void> {
            auto showing = SettingsWindow::showAsync(owner, std::move(m));
            *result = co_await std::move(showing);
        }(owner_.get(), std::move(model), &result_);
        // Lets the events queued by the opening run before the test looks at the window.
        QCoreApplication::processEvents();
        // The newest dialog is the last child in the list. With none found, the null result stops
        // the test at its own ASSERT_TRUE.
        const QList<SettingsWindow*> windows = owner_->findChildren<SettingsWindow*>();
        EXPECT_FALSE(windows.isEmpty());
        return windows.isEmpty() ? nullptr : windows.last();
    }

    // Finds a descendant by object name and type. A miss is reported with the name, so renaming an
    // object in the dialog shows up here.
    template <typename T> static T* child(QWidget* window, const char* name) {
        auto* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::LanguageScope english_{"en"};
    std::unique_ptr<QWidget> owner_;
    std::optional<qb::Task<void>> runner_;
    // Empty while the dialog is open, true after OK, false after any other way of closing tested
    // here.
    std::optional<bool> result_;
};

} // namespace

// Opens the dialog three times on one model and ends it by OK, by Escape and by closing the
// window.
TEST_F(SettingsWindowTest, OkAcceptsCancelAndEscapeDoNot) {
    auto model = std::make_shared<SettingsViewModel>(Settings::defaults());
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(window->tabList()->count(), 8);
    EXPECT_EQ(window->pages()->currentIndex(), 0);
    QTest::mouseClick(window->okButton(), Qt::LeftButton);
    QB_WAIT_TRUE(result_.has_value(), 30000);
    EXPECT_TRUE(*result_);

    // Without this the next wait would end at once on the answer of the previous opening.
    result_.reset();
    window = open(model);
    ASSERT_TRUE(window);
    QTest::keyClick(window, Qt::Key_Escape);
    QB_WAIT_TRUE(result_.has_value(), 30000);
    EXPECT_FALSE(*result_);

    result_.reset();
    window = open(model);
    ASSERT_TRUE(window);
    window->close();
    QB_WAIT_TRUE(result_.has_value(), 30000);
    EXPECT_FALSE(*result_);
}

// A running export must hold the dialog open: its buttons are disabled, and each way of closing
// tried here is turned down until the export has ended.
TEST_F(SettingsWindowTest, WhileAnOperationRunsOkCancelAndClosingAreRefused) {
    auto model = std::make_shared<SettingsViewModel>(Settings::defaults());
    test::BlockingSyncController controller;
    // Set before the dialog opens; the export button is enabled only because the model has a
    // controller.
    model->setSyncController(&controller);
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    // While open, the window itself serves as the model's source of sync dialogs.
    EXPECT_EQ(model->syncDialogs(), window.data());
    auto* exportButton = child<QPushButton>(window, "SyncExportButton");
    auto* importButton = child<QPushButton>(window, "SyncImportButton");
    ASSERT_TRUE(exportButton->isEnabled());
    // The export starts within the click and then waits at the controller's gate, so the model is
    // busy by the next line.
    exportButton->click();
    ASSERT_TRUE(model->isSyncBusy());
    EXPECT_FALSE(window->okButton()->isEnabled());
    EXPECT_FALSE(window->cancelButton()->isEnabled());
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_FALSE(importButton->isEnabled());
    // QWidget::close returns false when the window refuses the close event.
    EXPECT_FALSE(window->close());
    // Escape and a direct reject are tried too, and events are processed before the check so that
    // a delayed closing would be noticed.
    QTest::keyClick(window, Qt::Key_Escape);
    window->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    // A file export cannot be stopped.
    EXPECT_FALSE(model->canCancelSync());

    // Lets the export finish, after which the buttons must come back without reopening the dialog.
    controller.gate.open();
    QB_WAIT_TRUE(!model->isSyncBusy(), 30000);
    EXPECT_TRUE(window->okButton()->isEnabled());
    EXPECT_TRUE(exportButton->isEnabled());
    // Neither the disabled button nor the refused closings may have started a second export.
    EXPECT_EQ(controller.exports, 1);
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
    EXPECT_FALSE(*result_);
}

// With a stoppable operation running, Escape goes to the operation and the dialog stays open with
// no result.
TEST_F(SettingsWindowTest, EscapeStopsAStoppableOperationWithoutClosing) {
    auto model = std::make_shared<SettingsViewModel>(Settings::defaults());
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    // The coroutine below refers to these locals, so the test waits for finished before it can
    // leave the scope.
    test::SyncGate gate;
    bool finished = false;
    std::exception_ptr failure;
    auto run = [](SettingsViewModel& m, test::SyncGate& g, bool* done,
                  std::exception_ptr* error) -> qb::Task<void> {
        // An exception is carried out to the test body, and done is set on either path. The wait
        // below thus ends even on failure, and the check of failure shows that a stop does not
        // surface as an exception.
        try {
            auto task = m.runSyncAsync(
                [&g](SettingsViewModel& owner, ISyncDialogs&, CancellationToken token) {
                    return test::stoppableOperation(owner, g, token, QStringLiteral("Fetching..."));
                },
                true);
            co_await std::move(task);
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
    }(*model, gate, &finished, &failure);
    ASSERT_TRUE(model->canCancelSync());
    // Escape with Shift held is a different key press and must leave the operation running.
    QTest::keyClick(window, Qt::Key_Escape, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->canCancelSync());
    EXPECT_FALSE(finished);
    QTest::keyClick(window, Qt::Key_Escape);
    QB_WAIT_TRUE(finished, 30000);
    EXPECT_FALSE(failure);
    EXPECT_FALSE(model->canCancelSync());
    // Stopping also clears the progress text and the busy state, leaving the dialog as it was
    // before the operation.
    EXPECT_TRUE(model->syncStatusText().isEmpty());
    EXPECT_FALSE(model->isSyncBusy());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(result_.has_value());
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
}

// A confirmation must not be given by a stray Enter, so the default button is the one that
// declines.
TEST_F(SettingsWindowTest, ConfirmAnsweredWithEnterIsFalse) {
    auto model = std::make_shared<SettingsViewModel>(Settings::defaults());
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    std::optional<bool> answer;
    auto asking = [](SettingsWindow* w, std::optional<bool>* out) -> qb::Task<void> {
        auto confirm =
            w->confirmAsync(QStringLiteral("Unpair"), QStringLiteral("Remove it?"), QStringLiteral("Remove"));
        *out = co_await std::move(confirm);
    }(window, &answer);
    QPointer<MessageWindow> box;
    // The condition looks the box up anew on every pass, since it may not exist yet when the wait
    // begins.
    QB_WAIT_TRUE((box = window->findChild<MessageWindow*>()) && box->isVisible(), 30000);
    // Button 1 is both the default and the cancel button, so Return presses it and the answer is
    // false.
    EXPECT_EQ(box->defaultIndex(), 1);
    EXPECT_EQ(box->cancelIndex(), 1);
    QTest::keyClick(box, Qt::Key_Return);
    QB_WAIT_TRUE(answer.has_value(), 30000);
    EXPECT_FALSE(*answer);
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
}

// The order matters because a file dialog starts with its first name filter selected.
TEST_F(SettingsWindowTest, TheImportPickerOffersTheSettingsFileTypeFirst) {
    const QStringList types = SettingsWindow::importFileTypes();
    ASSERT_EQ(types.size(), 2);
    EXPECT_TRUE(types.first().endsWith(QStringLiteral("(*.qbsync)")));
    EXPECT_EQ(types.at(1), QStringLiteral("All files (*)"));
    StorageProviderFileOpen picker(owner_.get());
    // createDialog only builds the dialog, so its filters and mode can be read without showing it.
    // The test owns the result.
    std::unique_ptr<QFileDialog> dialog(picker.createDialog(QStringLiteral("Load"), types));
    EXPECT_EQ(dialog->nameFilters(), types);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
}

// With no controller there is nothing to export or import with: the buttons exist but are
// disabled.
TEST_F(SettingsWindowTest, WithoutAControllerBothFileButtonsAreDisabledAndNoLanSectionIsShown) {
    auto model = std::make_shared<SettingsViewModel>(Settings::defaults());
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    EXPECT_FALSE(child<QPushButton>(window, "SyncExportButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(window, "SyncImportButton")->isEnabled());
    // The cancel button is not created at all in this case, so the lookup itself must give null.
    EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("SyncCancelButton")), nullptr);
    EXPECT_FALSE(child<QLabel>(window, "SyncKeychainHint")->isVisibleTo(window));
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
}

// Covers the way from typed text to the box value and on to the model, where the two may differ:
// the box keeps exactly what was typed within its range, while the model may round it.
TEST_F(SettingsWindowTest, NumericFieldsClipKeepExactValuesAndFollowTheirSwitch) {
    Settings settings = Settings::defaults();
    settings.general.fontSize = 12.5;
    auto model = std::make_shared<SettingsViewModel>(settings);
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    auto* fontSize = child<NullableNumberBox>(window, "FontSizeBox");
    EXPECT_EQ(fontSize->value(), 12.5);
    EXPECT_EQ(fontSize->text(), QStringLiteral("12.5"));

    // Each row gives a box, the typed text and the value the box must then hold. Typing 700 as the
    // connect timeout is cut to 600, and 0 is raised to 0.1. 7.5 is in range and kept, and an
    // empty field holds no value.
    const struct {
        const char* box;
        const char* typed;
        std::optional<double> stored;
    } cases[] = {{"ConnectTimeoutBox", "700", 600.0},      {"ConnectTimeoutBox", "0", 0.1},
                 {"TransferTimeoutBox", "0", 0.5},         {"NetworkMountTimeoutBox", "0", 1.0},
                 {"DirectoryHistoryLimitBox", "7.5", 7.5}, {"RowSpacingBox", "", std::nullopt}};
    for (const auto& c : cases) {
        auto* box = child<NullableNumberBox>(window, c.box);
        box->setFocus();
        box->editor()->selectAll();
        // Typing an empty string would send no keys and leave the old text, so the selected text
        // is deleted instead.
        if (QByteArray(c.typed).isEmpty())
            QTest::keyClick(box->editor(), Qt::Key_Delete);
        else
            QTest::keyClicks(box->editor(), QString::fromLatin1(c.typed));
        // Signals the end of editing directly, so the value is taken without depending on Enter or
        // on a change of focus.
        Q_EMIT box->editingFinished();
        EXPECT_EQ(box->value(), c.stored) << c.box << " " << c.typed;
    }
    // The box still shows 7.5, but the model holds this limit as a whole number and rounds it to
    // 8.
    EXPECT_EQ(model->directoryHistoryLimit(), 8);
    // The connect timeout was typed twice, and the later entry, raised from 0 to 0.1, is the one
    // that stays.
    EXPECT_DOUBLE_EQ(model->ftpConnectTimeoutSeconds(), 0.1);
    // An empty box does not make the model's spacing empty or zero; it reads 4.
    EXPECT_DOUBLE_EQ(model->rowSpacing(), 4);

    auto* history = child<NullableNumberBox>(window, "DirectoryHistoryLimitBox");
    // One step is 5 and starts from the exact 7.5, giving 12.5. Starting from the model's rounded
    // 8 would give 13.
    history->stepBy(1);
    EXPECT_EQ(history->value(), 12.5);

    auto* retries = child<NullableNumberBox>(window, "RetriesBox");
    auto* retry = child<WrappingCheckBox>(window, "RetryCheck");
    EXPECT_TRUE(retries->isEnabled());
    // Turning the retry switch off disables the count but keeps its 3, so turning it on again need
    // not ask for it anew.
    retry->box()->click();
    EXPECT_FALSE(model->value(SettingsSwitch::RetryFtpTransferOnTimeout));
    EXPECT_FALSE(retries->isEnabled());
    EXPECT_EQ(retries->value(), 3.0);
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
}

// The dialog must follow a language change while it is open. Refilling the combo boxes with new
// texts must neither move their selection nor write another value to the model.
TEST_F(SettingsWindowTest, ALanguageChangeRelabelsEverythingKeepingSelections) {
    auto model = std::make_shared<SettingsViewModel>(Settings::defaults());
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    auto* theme = child<QComboBox>(window, "ThemeBox");
    theme->setCurrentIndex(2);
    EXPECT_EQ(model->theme(), QStringLiteral("dark"));
    auto* leftSort = child<QComboBox>(window, "LeftSortColumnBox");
    leftSort->setCurrentIndex(1);
    {
        // The scope switches to Polish here and back to English at the closing brace, so the open
        // window is relabelled twice.
        test::LanguageScope polish{"pl"};
        EXPECT_EQ(window->windowTitle(), Loc::tr(QStringLiteral("settings.title")));
        // Comparing with Loc::tr alone would also pass if both sides had stayed English.
        EXPECT_NE(window->windowTitle(), QStringLiteral("Settings"));
        EXPECT_EQ(window->tabList()->item(0)->text(), Loc::tr(QStringLiteral("settings.group.appearance")));
        EXPECT_EQ(child<QLabel>(window, "ThemeLabel")->text(), Loc::tr(QStringLiteral("settings.theme")));
        EXPECT_EQ(theme->itemText(2), Loc::tr(QStringLiteral("settings.theme.dark")));
        EXPECT_EQ(leftSort->itemText(1), Loc::tr(QStringLiteral("settings.sort_column.size")));
        EXPECT_EQ(theme->currentIndex(), 2);
        EXPECT_EQ(leftSort->currentIndex(), 1);
        EXPECT_EQ(child<QComboBox>(window, "FontFamilyBox")->itemText(0),
                  Loc::tr(QStringLiteral("settings.font_family.system")));
    }
    EXPECT_EQ(theme->itemText(2), QStringLiteral("Dark"));
    // Still dark after both changes, so refilling the list did not pass through another index into
    // the model.
    EXPECT_EQ(model->theme(), QStringLiteral("dark"));
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
}

TEST_F(SettingsWindowTest, FieldsTakeTheirAccessibleNamesFromTheirLabels) {
    auto model = std::make_shared<SettingsViewModel>(Settings::defaults());
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    EXPECT_EQ(child<QComboBox>(window, "LanguageBox")->accessibleName(), QStringLiteral("Language:"));
    // The column and order boxes stand behind one label, so both must take the same name from it.
    EXPECT_EQ(child<QComboBox>(window, "LeftSortColumnBox")->accessibleName(),
              child<QComboBox>(window, "LeftSortOrderBox")->accessibleName());
    // The buddy link also lets the label's mnemonic key move the focus to its field.
    EXPECT_EQ(child<QLabel>(window, "ThemeLabel")->buddy(), child<QComboBox>(window, "ThemeBox"));
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
}

TEST_F(SettingsWindowTest, TabFromTheTabListGoesStraightToThePagesFirstField) {
    auto model = std::make_shared<SettingsViewModel>(Settings::defaults());
    QPointer<SettingsWindow> window = open(model);
    ASSERT_TRUE(window);
    // The next widget that Tab would reach: the scrolling page itself must not be one, or a
    // keyboard user lands on a stop that shows no focus between the list and the fields.
    auto nextTabStop = [](QWidget* from) {
        // The focus chain is a ring, so the walk ends when it comes back to the starting widget.
        for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
            // Keeps only widgets that Tab can really stop at. isVisibleTo also rules out the
            // fields on stacked pages other than the current one.
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(w->window()) && w->isEnabled() &&
                w->window() == from->window())
                return w;
        }
        // The cast gives both return statements the type QWidget*; a bare nullptr would break the
        // lambda's return type deduction.
        return static_cast<QWidget*>(nullptr);
    };
    EXPECT_EQ(nextTabStop(window->tabList()), child<QComboBox>(window, "LanguageBox"));
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
}
