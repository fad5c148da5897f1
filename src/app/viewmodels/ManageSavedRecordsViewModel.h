#pragma once

#include "app/viewmodels/ManageSavedViewModel.h"
#include "app/viewmodels/Task.h"
#include <QList>
#include <functional>
#include <optional>

namespace qb {

// A manager's working copy of saved records of one kind (FtpConnectionInfo,
// TerminalConnectionInfo: each has a name, host, port and protocol label key): labels
// "name [protocol] (host:port)", connect and delete of the selected record, and the edit
// loop that refuses a name another record has (trimmed, any letter case) with a notice
// and opens the editor again on what was entered. Built for those two record kinds in
// its source file. UI thread only.
template <typename Record> class ManageSavedRecordsViewModel : public ManageSavedViewModel {
public:
    using DuplicateNotifier = std::function<Task<void>(QString)>;

    const QList<Record>& connections() const { return records_; }
    std::optional<Record> selectedConnection() const;
    const std::optional<Record>& connectionToOpen() const { return connectionToOpen_; }

    int count() const override { return int(records_.size()); }
    std::optional<QString> selectedName() const override;
    bool connectSelected() override;
    void deleteSelected() override;
    // Trimmed names, any letter case; skip (-1 for none) is not compared.
    virtual bool hasDuplicateName(const QString& name, int skip) const;
    QString labelOf(const Record& record) const;

protected:
    // Opens the dialog on a record, none for a new one; the accepted record, or none.
    using RecordEditor = std::function<Task<std::optional<Record>>(std::optional<Record>)>;

    ManageSavedRecordsViewModel(QList<Record> records, QObject* parent);

    QStringList labels() const override;
    // Runs the editor until the name is free or the user cancels.
    Task<std::optional<Record>> editUntilFreeAsync(RecordEditor editor, DuplicateNotifier notifier,
                                                   std::optional<Record> start, int skip);
    // Edits the record at position, the dialog opening on shown; an accepted record
    // replaces it. An error of the editor or the notifier leaves the list unchanged.
    Task<void> replaceAsync(RecordEditor editor, DuplicateNotifier notifier, int position, Record shown);
    // After the copy changed, before the labels are rebuilt.
    virtual void edited() {}
    virtual void deleted() {}

    QList<Record> records_;

private:
    std::optional<Record> connectionToOpen_;
};

} // namespace qb
