#pragma once

#include "app/viewmodels/IFileOpenDialog.h"

#include <QPointer>
#include <QWidget>

class QFileDialog;

namespace qb {

// The file-open picker over the platform's dialog, owned by one window. It opens
// window-modal and is awaited, never run in a nested event loop.
class StorageProviderFileOpen : public IFileOpenDialog {
public:
    explicit StorageProviderFileOpen(QWidget* owner);
    QCoro::Task<std::optional<QString>> pickAsync(QString title, QString initialDirectory,
                                                  QString filterLabel) override;
    // Built, not shown, for tests and for pickAsync.
    QFileDialog* createDialog(const QString& title, const QString& initialDirectory,
                              const QString& filterLabel) const;

private:
    QPointer<QWidget> owner_;
};

} // namespace qb
