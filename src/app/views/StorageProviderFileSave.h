#pragma once

#include "app/viewmodels/IFileSaveDialog.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QFileDialog;

namespace qb {

// The file-save picker over the platform's dialog, owned by one window. A name ending
// in ".csv" is offered the CSV types with "csv" as default extension; anything else
// the text-file type.
class StorageProviderFileSave : public IFileSaveDialog {
public:
    struct FileType {
        QString label;
        QStringList patterns;
        bool operator==(const FileType&) const = default;
    };

    explicit StorageProviderFileSave(QWidget* owner);
    Task<std::optional<QString>> pickAsync(QString title, QString suggestedFileName) override;
    QFileDialog* createDialog(const QString& title, const QString& suggestedFileName) const;
    // With the caller's file types (Qt filters, "Label (*.ext)") and default extension
    // (without its dot); the overwrite prompt stays on.
    Task<std::optional<QString>> pickAsync(QString title, QString suggestedFileName,
                                                  QStringList fileTypes, QString defaultSuffix);
    QFileDialog* createDialog(const QString& title, const QString& suggestedFileName,
                              const QStringList& fileTypes, const QString& defaultSuffix) const;

    // "Label (*.a *.b);;Other (*)" into types; a null filter is an argument error
    // naming "filter". A piece without "(...)" (or with ")" first) matches "*".
    static QList<FileType> parseQtFilter(const QString& filter);
    static bool isCsvName(const QString& name);

private:
    Task<std::optional<QString>> runAsync(QFileDialog* created);

    QPointer<QWidget> owner_;
};

} // namespace qb
