#pragma once

#include "core/CancellationToken.h"
#include "core/configuration/FtpConnectionInfo.h"
#include "core/filesystems/IFileSystem.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include "app/viewmodels/Task.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qb {

class ConnectingViewModel;
class ManageConnectionsViewModel;
class ConnectionPasswords;
class FilePanelViewModel;
class IConnectionDialogs;
class ITransferExecutionDialogs;
class IConnectionWindow;
class UiThreadRelay;
struct FtpCertificateProblem;
struct SftpHostKey;

// Opens a saved FTP, FTPS or SFTP connection into a panel of one main window. The
// steps: a status line, the connecting window with the live conversation, the password
// from the credential store, an SFTP or FTP file system connected on the pool under a
// token that the window's Cancel cancels, the start directory, and the panel switch;
// the outcome goes to the status line or the connecting window. Host keys and
// certificates that the engine cannot verify are asked in a Yes/No box over the
// connecting window while the worker waits, cancellably; the key store stays the
// user's known_hosts. The UI thread never waits for the network. Closing the window
// cancels an attempt, and a connection that stands or still comes up is dropped on the
// pool whatever the window does meanwhile; nothing here serialises attempts.
class ConnectionController final : public QObject {
    Q_OBJECT

public:
    using LogCallback = std::function<void(const QString&)>;

    // All four are required: argument errors naming "window", "dialogs",
    // "connectionDialogs" and "passwords".
    ConnectionController(IConnectionWindow* window, ITransferExecutionDialogs* dialogs,
                         IConnectionDialogs* connectionDialogs,
                         std::shared_ptr<ConnectionPasswords> passwords, QObject* parent = nullptr);
    ~ConnectionController() override;

    const std::shared_ptr<ConnectionPasswords>& passwords() const { return passwords_; }

    // targetPath empty or "/": the connection's own start directory; any other path is
    // opened unchanged. No panel: the active one at the time of the call.
    Task<void> connectAsync(FtpConnectionInfo info, QString targetPath,
                                   FilePanelViewModel* panel = nullptr);

    // A new, not yet connected SftpFileSystem or FtpFileSystem with the window's transfer
    // options and connect time-out, the saved connection's name recorded on it. Questions
    // about host keys and certificates go over the connecting window of asking (none:
    // nobody is asked, and the answer is no).
    // The worker waiting for an answer stops waiting (and answers no) on token.
    FileSystemPtr buildRemoteFileSystem(const FtpConnectionInfo& info, LogCallback log = {},
                                        ConnectingViewModel* asking = nullptr,
                                        CancellationToken token = CancellationToken::none());
    // The path to open and the configured initial directory that proved unavailable
    // (empty when none).
    Task<std::pair<QString, QString>> configuredInitialRemotePathAsync(FileSystemPtr fileSystem,
                                                                              FtpConnectionInfo info,
                                                                              LogCallback log,
                                                                              CancellationToken token);
    // A FileSystemException is judged by the error it carries.
    static bool isTimeout(const std::exception_ptr& error);
    // Detaches the conversation log and disconnects on the pool; nothing for none.
    // Disconnects on the pool. Unowned: a window that closes ends the wait for it, never
    // the disconnect.
    static Task<void> dropAsync(Unowned, FileSystemPtr fileSystem);

    // --- Saved connections and their categories (ConnectionControllerSaved.cpp) -------
    // A new connection ("" or the category it goes in), saved and connected at once in
    // the active panel; a saved name typed again is replaced only after a Yes.
    Task<void> newConnectionAsync(QString category);
    // Index-based operations do nothing for an index outside the saved list.
    Task<void> editSavedConnectionAsync(int index);
    Task<void> deleteSavedConnectionAsync(int index);
    Task<void> manageConnectionsAsync();
    // The new name, or none when cancelled.
    Task<std::optional<QString>> addCategoryAsync();
    // The new name, or none when nothing changed (an unlisted category, cancel, the same text).
    Task<std::optional<QString>> renameCategoryAsync(QString category);
    Task<bool> deleteCategoryAsync(QString category);
    // True when moved; "" is the main list.
    Task<bool> moveToCategoryAsync(int index, QString category);

    // The texts of the two questions (host, port, algorithm and SHA-256 fingerprint;
    // host, reason and fingerprint).
    static QString hostKeyQuestion(const SftpHostKey& key, bool changed);
    static QString certificateQuestion(const FtpCertificateProblem& problem);

private:
    struct Asking;
    // Runs on the pool: asks on the UI thread and waits, cancellably; a cancel or a
    // window that is gone answers no.
    static bool askFromWorker(const std::shared_ptr<Asking>& asking, const QString& title,
                              const QString& text, bool warning);
    static Task<bool> askOnUiThreadAsync(std::shared_ptr<Asking> asking, QString title, QString text,
                                                bool warning);
    void restoreFocus();
    std::unique_ptr<ManageConnectionsViewModel>
    savedConnectionsModel(const QList<FtpConnectionInfo>& snapshot, int index);
    Task<void> saveManagedChangesAsync(const ManageConnectionsViewModel* model,
                                              QList<FtpConnectionInfo> previous);
    Task<bool> askReplaceAsync(QString name);
    Task<void> showStoreFailureAsync(QString message);

    IConnectionWindow* window_;
    ITransferExecutionDialogs* dialogs_;
    IConnectionDialogs* connectionDialogs_;
    std::shared_ptr<ConnectionPasswords> passwords_;
    std::shared_ptr<UiThreadRelay> relay_;
};

} // namespace qb
