#pragma once

#include "app/viewmodels/IFileOpenDialog.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

class QFileDialog;

namespace qb {

// The file-open picker over the platform's dialog, owned by one window. It opens
// window-modal and is awaited, never run in a nested event loop. Whether the folder it
// starts in exists is asked on the thread pool: a dead network mount hangs that
// question, so a folder that has not answered within startFolderLimit counts as
// missing and the dialog opens at the platform's default place instead.
class StorageProviderFileOpen : public IFileOpenDialog {
public:
    explicit StorageProviderFileOpen(QWidget* owner);
    Task<std::optional<QString>> pickAsync(QString title, QString initialDirectory,
                                                  QString filterLabel) override;
    // Built, not shown, for tests and for pickAsync; an empty folder leaves the
    // platform's default start location.
    QFileDialog* createDialog(const QString& title, const QString& startDirectory,
                              const QString& filterLabel) const;
    // One existing file, offered the caller's file types (Qt filters) in their order.
    Task<std::optional<QString>> pickAsync(QString title, QStringList fileTypes);
    QFileDialog* createDialog(const QString& title, const QStringList& fileTypes) const;

    // The blocking folder check (QDir::exists); tests put a hanging one here.
    std::function<bool(const QString&)> directoryExists;
    std::chrono::milliseconds startFolderLimit{500};

    // The folder check on the pool; false once the limit passed without an answer.
    static QFuture<bool> existsWithin(std::function<bool(const QString&)> check, const QString& directory,
                                      std::chrono::milliseconds limit);

private:
    QPointer<QWidget> owner_;
};

} // namespace qb
