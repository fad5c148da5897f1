/*
 * Replaces the message boxes, prompts and main window that controllers talk to, so that a test
 * runs without a user. A test loads answers and hooks into the dialogs before it starts an
 * operation. Each call from the controller is recorded or answered from that script, and the test
 * reads the recorded lists afterwards. Most dialog coroutines finish without suspending; the copy
 * dialog can be held open through a future. The window double hands out panels and settings that
 * the test owns and may change between calls.
 */
#pragma once

#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/ITransferWindow.h"
#include "app/controllers/TransferRequest.h"
#include "app/viewmodels/ArchivePasswordViewModel.h"
#include "app/viewmodels/CopyViewModel.h"
#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/TransferProgressViewModel.h"
#include "core/configuration/GeneralSettings.h"

#include <QApplication>
#include <QFuture>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

namespace qb::test {

// QApplication keeps references to argc and argv for its whole life, so they are static here. The
// object is never deleted, and an application that already exists is kept whatever its class.
inline void ensureApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "qb_app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Connection dialogs that show nothing and answer every question with no.
class NoConnectionDialogs final : public IConnectionDialogs {
public:
    void showConnecting(const std::shared_ptr<ConnectingViewModel>&) override {}
    qb::Task<bool> askOverConnectingAsync(ConnectingViewModel*, QString, QString, MessageIcon) override {
        co_return false;
    }
    void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>&) override {}
};

// One message box as the controller asked for it.
struct ShownMessage {
    QString title;
    QString text;
    std::optional<QStringList> buttons;
    int defaultIndex = 0;
    int cancelIndex = -1;
    MessageIcon icon = MessageIcon::None;
};

// Window dialogs that answer from a script and record what they were asked.
class ScriptedDialogs : public ITransferDialogs, public IFileOperationDialogs {
public:
    // Default: OK with the target as proposed.
    std::function<bool(CopyViewModel&)> onCopyDialog = [](CopyViewModel&) { return true; };
    // Button indexes for the coming message boxes, taken from the front. With {1, 0} the first box
    // gets 1, the second 0, and the third its own default index.
    std::deque<int> answers;
    // Unlike the queues, this is not used up: every text prompt gets the same value, and unset it
    // reads as no answer.
    std::optional<QString> textAnswer;
    // Answers of the archive password prompt, in order; none when they run out.
    std::deque<std::optional<QString>> passwordAnswers;
    // Archive name and wrong-password flag of each prompt, so a test can tell a first question
    // from a repeated one.
    QList<std::pair<QString, bool>> passwordQuestions;
    std::function<void(TransferProgressViewModel&)> onProgress;
    std::function<void(TransferPreparationViewModel&)> onPreparation;
    // Called with each message box as it opens, before it is answered: what the user
    // does while the box is up.
    std::function<void(const ShownMessage&)> onMessage;

    QList<ShownMessage> messages;
    QList<std::shared_ptr<CopyViewModel>> copyDialogs;
    QList<std::shared_ptr<TransferPreparationViewModel>> preparations;
    QList<std::shared_ptr<TransferProgressViewModel>> progressWindows;
    QList<std::shared_ptr<FailedTransfersViewModel>> failedWindows;
    // One value per call in call order, so disabling and then enabling the controls leaves {false,
    // true}.
    QList<bool> controls;
    int focusRestores = 0;

    // While set and unfinished, the copy dialog stays open: the operation is certain to
    // be running, however quickly the machine would finish it otherwise.
    QFuture<void> copyDialogOpen;

    qb::Task<bool> showCopyDialogAsync(std::shared_ptr<CopyViewModel> model) override {
        copyDialogs.append(model);
        // A default-constructed QFuture is not valid, so a test that never sets one gets its
        // answer without a wait.
        if (copyDialogOpen.isValid()) {
            // The coroutine waits on its own copy of the handle, so the test may reassign the
            // member while the dialog is open.
            QFuture<void> open = copyDialogOpen;
            co_await open;
        }
        // The hook runs after the wait and may edit the model, which the controller shares, before
        // its result closes the dialog.
        co_return onCopyDialog(*model);
    }
    void showPreparation(const std::shared_ptr<TransferPreparationViewModel>& model) override {
        preparations.append(model);
        if (onPreparation)
            onPreparation(*model);
    }
    void showProgress(const std::shared_ptr<TransferProgressViewModel>& model) override {
        progressWindows.append(model);
        if (onProgress)
            onProgress(*model);
    }
    qb::Task<int> showMessageAsync(QString title, QString message, std::optional<QStringList> buttons,
                                   int defaultIndex, int cancelIndex, MessageIcon icon) override {
        // The box is recorded first, then the hook runs, and only then is the queue read. A hook
        // can therefore still push the answer for the box it was called with.
        messages.append({title, message, buttons, defaultIndex, cancelIndex, icon});
        if (onMessage)
            onMessage(messages.last());
        if (answers.empty())
            co_return defaultIndex;
        const int answer = answers.front();
        answers.pop_front();
        co_return answer;
    }
    qb::Task<> showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) override {
        failedWindows.append(model);
        co_return;
    }
    void setTransferControlsEnabled(bool enabled) override { controls.append(enabled); }
    void restoreActivePanelFocus() override { ++focusRestores; }
    qb::Task<std::optional<QString>> askTextAsync(QString, QString, QString) override {
        co_return textAnswer;
    }
    qb::Task<std::optional<QString>>
    askArchivePasswordAsync(std::shared_ptr<ArchivePasswordViewModel> model) override {
        // The question is recorded even when no answer is left. An empty queue and a queued
        // nullopt look the same to the caller.
        passwordQuestions.append({model->archiveName(), model->wrongPassword()});
        if (passwordAnswers.empty())
            co_return std::nullopt;
        std::optional<QString> answer = passwordAnswers.front();
        passwordAnswers.pop_front();
        co_return answer;
    }
};

// A window with two panels, live settings and a recorded status line.
class FakeWindow : public ITransferWindow {
public:
    GeneralSettings general;
    // The panels are not owned; the test must keep them alive while a controller uses this window.
    FilePanelViewModel* left = nullptr;
    FilePanelViewModel* right = nullptr;
    FilePanelViewModel* active = nullptr;
    QStringList statuses;
    QList<TransferRequest> sessions;
    QList<QList<FileEntry>> deleteSessions;

    // Hands out the address of the member, so a change a test makes to it shows at the next read
    // through the pointer.
    const GeneralSettings* generalSettings() const override { return &general; }
    FilePanelViewModel* activePanel() const override { return active; }
    // Whatever is active other than the left panel, null included, yields the left one.
    FilePanelViewModel* inactivePanel() const override { return active == left ? right : left; }
    FilePanelViewModel* leftPanel() const override { return left; }
    FilePanelViewModel* rightPanel() const override { return right; }
    void showStatus(const QString& text, int seconds) override {
        // A different duration fails the test, yet the text is still recorded because EXPECT_EQ
        // does not return.
        EXPECT_EQ(seconds, 3);
        statuses.append(text);
    }
    void startRemoteTransferSession(const TransferRequest& request) override { sessions.append(request); }
    void startRemoteDeleteSession(const FileSystemPtr&, const QList<FileEntry>& entries) override {
        deleteSessions.append(entries);
    }
    qb::Task<bool> pasteLocalPathsAsync(QStringList, FilePanelViewModel*) override { co_return false; }
};

} // namespace qb::test
