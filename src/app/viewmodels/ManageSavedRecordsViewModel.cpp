/*
 * Keeps the working list of saved records behind a manager dialog and carries each change back to
 * the labels the base class shows. Deleting and replacing follow one order: change the list, mark
 * the copy changed, call the subclass hook, rebuild the items. An edit first passes through a loop
 * that ends when the name is free or the editor returns nothing.
 */
#include "app/viewmodels/ManageSavedRecordsViewModel.h"

#include "core/configuration/FtpConnectionInfo.h"
#include "core/configuration/TerminalConnectionInfo.h"
#include "core/loc/Loc.h"

namespace qb {

template <typename Record>
ManageSavedRecordsViewModel<Record>::ManageSavedRecordsViewModel(QList<Record> records, QObject* parent)
    : ManageSavedViewModel(parent), records_(std::move(records)) {
    // Selects the first record, or none in an empty list. The virtual calls made from here resolve
    // to this class, since a subclass is not yet constructed; the records must already be in
    // place.
    rebuildItems(0);
}

template <typename Record>
std::optional<Record> ManageSavedRecordsViewModel<Record>::selectedConnection() const {
    if (!hasSelection())
        return std::nullopt;
    return records_.at(selectedIndex());
}

template <typename Record> std::optional<QString> ManageSavedRecordsViewModel<Record>::selectedName() const {
    if (!hasSelection())
        return std::nullopt;
    return records_.at(selectedIndex()).name;
}

template <typename Record> bool ManageSavedRecordsViewModel<Record>::connectSelected() {
    if (!hasSelection())
        return false;
    // A copy, so later changes to the list do not affect the record to open. Choosing one does not
    // mark the working copy as changed.
    connectionToOpen_ = records_.at(selectedIndex());
    return true;
}

template <typename Record> void ManageSavedRecordsViewModel<Record>::deleteSelected() {
    if (!hasSelection())
        return;
    const int position = selectedIndex();
    records_.removeAt(position);
    markChanged();
    deleted();
    // The same position now names the record that followed the deleted one. Deleting position 2 of
    // three leaves two records, and the selection is clamped to 1.
    rebuildItems(position);
}

template <typename Record>
bool ManageSavedRecordsViewModel<Record>::hasDuplicateName(const QString& name, int skip) const {
    const QString wanted = name.trimmed();
    for (int i = 0; i < records_.size(); ++i) {
        // With skip 0, the name " NAS " clashes with "nas" at position 1, but record 0 may keep
        // its own name.
        if (i != skip && records_[i].name.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

template <typename Record> QString ManageSavedRecordsViewModel<Record>::labelOf(const Record& record) const {
    // Concatenated: a "%1" in a name must stay text.
    return record.name + QStringLiteral(" [") + Loc::tr(record.protocolLabelKey()) + QStringLiteral("] (") +
           record.host + QLatin1Char(':') + QString::number(record.port) + QLatin1Char(')');
}

template <typename Record> QStringList ManageSavedRecordsViewModel<Record>::labels() const {
    QStringList labels;
    labels.reserve(records_.size());
    for (const Record& record : records_)
        labels.append(labelOf(record));
    return labels;
}

template <typename Record>
Task<std::optional<Record>>
ManageSavedRecordsViewModel<Record>::editUntilFreeAsync(RecordEditor editor, DuplicateNotifier notifier,
                                                        std::optional<Record> start, int skip) {
    std::optional<Record> shown = std::move(start);
    for (;;) {
        auto editing = editor(shown);
        std::optional<Record> accepted = co_await std::move(editing);
        if (!accepted)
            co_return std::nullopt;
        if (!hasDuplicateName(accepted->name, skip))
            co_return accepted;
        // Without a notifier the editor simply opens again, with no word about the clash.
        if (notifier) {
            auto notifying = notifier(accepted->name.trimmed());
            co_await std::move(notifying);
        }
        // The dialog opens again on what the user entered.
        shown = accepted;
    }
}

template <typename Record>
Task<void> ManageSavedRecordsViewModel<Record>::replaceAsync(RecordEditor editor, DuplicateNotifier notifier,
                                                             int position, Record shown) {
    auto editing = editUntilFreeAsync(std::move(editor), std::move(notifier), std::move(shown), position);
    const std::optional<Record> accepted = co_await std::move(editing);
    // The list may have become shorter while the editor was open; the accepted record is then
    // dropped rather than written past the end.
    if (!accepted || position >= records_.size())
        co_return;
    records_[position] = *accepted;
    markChanged();
    edited();
    rebuildItems(position);
}

// The member definitions are in this source file, so another record type needs its own line here
// or its users will not link.
template class ManageSavedRecordsViewModel<FtpConnectionInfo>;
template class ManageSavedRecordsViewModel<TerminalConnectionInfo>;

} // namespace qb
