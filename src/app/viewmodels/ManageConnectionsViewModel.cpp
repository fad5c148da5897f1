/*
 * Edits the selected saved connection: the password is loaded first where needed, then the base
 * class runs the editor loop and writes the accepted record back to the position noted before the
 * first wait.
 */
#include "app/viewmodels/ManageConnectionsViewModel.h"

#include "core/Exception.h"

namespace qb {

ManageConnectionsViewModel::ManageConnectionsViewModel(QList<FtpConnectionInfo> connections,
                                                       PasswordLoader loader, QObject* parent)
    : ManageSavedRecordsViewModel(std::move(connections), parent), loader_(std::move(loader)) {}

Task<void> ManageConnectionsViewModel::editSelectedAsync(Editor editor, DuplicateNotifier notifier) {
    if (!editor)
        throw ArgumentNullException(QStringLiteral("editor"));
    if (!hasSelection())
        co_return;
    const int position = selectedIndex();
    FtpConnectionInfo connection = records_.at(position);
    // Without a loader the record is edited as it stands. The loaded copy only feeds the editor; a
    // cancelled edit leaves the stored record as it was.
    if (loader_ && !connection.passwordLoaded) {
        auto loading = loader_(connection);
        connection = co_await std::move(loading);
    }
    // An edit always opens on a connection.
    RecordEditor opening = [editor](std::optional<FtpConnectionInfo> shown) { return editor(*shown); };
    auto replacing = replaceAsync(std::move(opening), std::move(notifier), position, std::move(connection));
    co_await std::move(replacing);
}

} // namespace qb
