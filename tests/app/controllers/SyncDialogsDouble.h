#pragma once

#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/SyncImportGroupViewModel.h"
#include "app/viewmodels/SyncImportItemViewModel.h"
#include "app/viewmodels/SyncImportViewModel.h"
#include "app/viewmodels/SyncPassphraseViewModel.h"

#include <QStringList>
#include <deque>
#include <functional>

namespace qb::test {

// The settings window's sync seam answering from a script and recording what it was
// asked: the picked paths, the passphrases in order (none = Cancel), the preview's
// answer, and every message box.
class ScriptedSyncDialogs final : public ISyncDialogs {
public:
    struct Message {
        QString title;
        QString text;
        MessageIcon icon;
    };
    struct Asked {
        bool requiresConfirmation;
        QString fileName;
        QString initialError;
        bool hasKeychainNotice;
    };

    std::optional<QString> exportPath;
    std::optional<QString> importPath;
    std::deque<std::optional<QString>> passphrases;
    // Default: every row checked, then Apply.
    std::function<bool(SyncImportViewModel&)> onPreview = [](SyncImportViewModel& preview) {
        for (SyncImportGroupViewModel* group : preview.groups())
            for (SyncImportItemViewModel* item : group->items())
                item->setIsChecked(true);
        return true;
    };

    // Runs as each window opens (what the test looks at while the flow waits for it).
    std::function<void()> onDialog;

    QStringList proposedNames;
    QList<Asked> asked;
    QList<std::shared_ptr<SyncImportViewModel>> previews;
    QList<Message> messages;

    qb::Task<std::optional<QString>> pickExportFileAsync(QString proposedName) override {
        proposedNames.append(proposedName);
        opened();
        co_return exportPath;
    }
    qb::Task<std::optional<QString>> pickImportFileAsync() override {
        opened();
        co_return importPath;
    }
    qb::Task<bool> confirmAsync(QString, QString, QString) override { co_return false; }
    qb::Task<std::optional<QString>>
    askPassphraseAsync(std::shared_ptr<SyncPassphraseViewModel> model) override {
        asked.append({model->requiresConfirmation(), model->fileName(), model->initialError(),
                      model->hasKeychainNotice()});
        opened();
        if (passphrases.empty())
            co_return std::nullopt;
        std::optional<QString> answer = passphrases.front();
        passphrases.pop_front();
        if (answer) {
            // As the window does: typed into the model, taken only when OK accepts it.
            model->setPassphrase(*answer);
            if (model->requiresConfirmation())
                model->setConfirmation(*answer);
            if (!model->canAccept())
                co_return std::nullopt;
            co_return model->passphrase();
        }
        co_return std::nullopt;
    }
    qb::Task<bool> showImportPreviewAsync(std::shared_ptr<SyncImportViewModel> model) override {
        previews.append(model);
        opened();
        co_return onPreview(*model);
    }
    qb::Task<void> showMessageAsync(QString title, QString text, MessageIcon icon) override {
        messages.append({title, text, icon});
        co_return;
    }

private:
    void opened() {
        if (onDialog)
            onDialog();
    }
};

} // namespace qb::test
