/*
 * Asks where to save a file in a window-modal QFileDialog and returns the chosen local path, or
 * nothing. Each pickAsync overload pairs with a createDialog overload that sets filters, default
 * suffix and suggested name; both then hand the dialog to runAsync, which shows it, waits for it
 * to close and schedules its deletion. The two-argument form picks its filters by the suggested
 * name and gets the CSV ones through parseQtFilter.
 */
#include "app/views/StorageProviderFileSave.h"

#include "app/views/DialogCompletion.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCoroFuture>
#include <QFileDialog>
#include <QUrl>

namespace qb {

StorageProviderFileSave::StorageProviderFileSave(QWidget* owner) : owner_(owner) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
}

// Case is ignored, so "Report.CSV" counts, and so does a bare ".csv".
bool StorageProviderFileSave::isCsvName(const QString& name) {
    return name.size() >= 4 && name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
}

// "CSV (*.csv);;Data (old) (*.a *.b)" gives two types: the first with "*.csv", the second with
// "*.a" and "*.b". Labels keep their parentheses. An empty but non-null filter gives an empty
// list.
QList<StorageProviderFileSave::FileType> StorageProviderFileSave::parseQtFilter(const QString& filter) {
    if (filter.isNull())
        throw ArgumentNullException(QStringLiteral("filter"));
    QList<FileType> types;
    for (const QString& rawPiece : filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const QString piece = rawPiece.trimmed();
        // Searching from the end lets a label contain parentheses of its own, as "(old)" does
        // above; only the last pair is read as patterns. An empty pair "()" leaves the pattern
        // list empty.
        const qsizetype open = piece.lastIndexOf(QLatin1Char('('));
        const qsizetype close = piece.lastIndexOf(QLatin1Char(')'));
        QStringList patterns;
        if (open >= 0 && open < close)
            patterns = piece.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        else
            patterns = {QStringLiteral("*")};
        types.append({piece, patterns});
    }
    return types;
}

QFileDialog* StorageProviderFileSave::createDialog(const QString& title,
                                                   const QString& suggestedFileName) const {
    auto* dialog = new QFileDialog(owner_, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    if (isCsvName(suggestedFileName)) {
        dialog->setDefaultSuffix(QStringLiteral("csv"));
        // Only the labels are passed on, since Qt reads the patterns out of the label text itself.
        for (const FileType& type : parseQtFilter(Loc::tr(QStringLiteral("compare.results.csv_filter"))))
            filters.append(type.label);
    } else {
        // The catalog text is one label, shown whole; Qt reads its "(*.txt)" as the pattern.
        filters.append(Loc::tr(QStringLiteral("dialog.failed_transfers.save_filter")));
    }
    dialog->setNameFilters(filters);
    dialog->selectFile(suggestedFileName);
    return dialog;
}

QFileDialog* StorageProviderFileSave::createDialog(const QString& title, const QString& suggestedFileName,
                                                   const QStringList& fileTypes,
                                                   const QString& defaultSuffix) const {
    auto* dialog = new QFileDialog(owner_, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(defaultSuffix);
    dialog->setNameFilters(fileTypes);
    dialog->selectFile(suggestedFileName);
    return dialog;
}

Task<std::optional<QString>> StorageProviderFileSave::pickAsync(QString title,
                                                                       QString suggestedFileName) {
    // This is a plain function, not a coroutine: the dialog is built during the call, and only
    // runAsync suspends.
    return runAsync(createDialog(title, suggestedFileName));
}

Task<std::optional<QString>> StorageProviderFileSave::pickAsync(QString title,
                                                                       QString suggestedFileName,
                                                                       QStringList fileTypes,
                                                                       QString defaultSuffix) {
    return runAsync(createDialog(title, suggestedFileName, fileTypes, defaultSuffix));
}

Task<std::optional<QString>> StorageProviderFileSave::runAsync(QFileDialog* created) {
    // The dialog is a child of the owner and dies with it, so the pointer is tested again after
    // the wait; a vanished dialog gives no path.
    QPointer<QFileDialog> dialog = created;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    QFuture<void> closing = DialogCompletion::finished(dialog);
    co_await std::move(closing);
    std::optional<QString> path;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted && !dialog->selectedUrls().isEmpty() &&
            dialog->selectedUrls().first().isLocalFile())
            path = dialog->selectedUrls().first().toLocalFile();
        // Deletion is left to the event loop, so the dialog is not destroyed beneath its own code
        // if that is still running.
        dialog->deleteLater();
    }
    co_return path;
}

} // namespace qb
