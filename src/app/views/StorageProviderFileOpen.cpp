#include "app/views/StorageProviderFileOpen.h"

#include "app/views/DialogCompletion.h"
#include "core/Exception.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileDialog>
#include <QUrl>

namespace qb {

StorageProviderFileOpen::StorageProviderFileOpen(QWidget* owner) : owner_(owner) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
}

QFileDialog* StorageProviderFileOpen::createDialog(const QString& title, const QString& initialDirectory,
                                                   const QString& filterLabel) const {
    auto* dialog = new QFileDialog(owner_, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // A folder that does not resolve leaves the platform's default start location.
    if (!initialDirectory.isEmpty() && QDir(initialDirectory).exists())
        dialog->setDirectory(initialDirectory);
    dialog->setNameFilter(filterLabel.isEmpty() ? QStringLiteral("(*)")
                                                : QStringLiteral("%1 (*)").arg(filterLabel));
    return dialog;
}

QCoro::Task<std::optional<QString>> StorageProviderFileOpen::pickAsync(QString title, QString initialDirectory,
                                                                       QString filterLabel) {
    QPointer<QFileDialog> dialog = createDialog(title, initialDirectory, filterLabel);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    co_await DialogCompletion::finished(dialog);
    std::optional<QString> path;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted && !dialog->selectedUrls().isEmpty() &&
            dialog->selectedUrls().first().isLocalFile())
            path = dialog->selectedUrls().first().toLocalFile();
        dialog->deleteLater();
    }
    co_return path;
}

} // namespace qb
