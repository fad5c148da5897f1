#pragma once

#include "app/viewmodels/ISettingsSyncController.h"
#include "app/viewmodels/MessageRequest.h"
#include "app/viewmodels/SyncSource.h"
#include "core/CancellationToken.h"
#include "core/configuration/Settings.h"
#include "core/sync/SyncChange.h"
#include "core/sync/SyncContext.h"
#include "core/sync/SyncFileException.h"
#include "core/sync/SyncPackage.h"
#include "network/lan/LanFetch.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <exception>
#include <optional>

namespace qb {

class ILanService;
class ISettingsSyncWindow;
class OperationScope;
class SettingsStore;
class TransferLog;

// Saving the chosen settings to an encrypted settings file and loading one with a
// preview of its changes, for one main window. Each flow is a chain of awaited steps
// on the UI thread, any of which the user can end without a change; key derivation,
// encryption, file work, planning and applying run on worker threads. An import reads
// the file and checks its header before asking for the passphrase, plans, shows the
// preview, applies what was kept, then moves the keychain passwords (a new item is
// written before the old one goes, so a refused write loses nothing) and records the
// import. A pull from a paired computer fetches the package through the LAN service
// with status lines and Stop, then imports it through the same preview. Nothing is kept
// between flows but the computer's name. Each flow is one of the window's long
// operations while it runs: closing the window asks first and waits for it, quitting
// waits for it (and stops a pull), so no flow is cut between its steps.
class SettingsSyncController final : public QObject, public ISettingsSyncController {
    Q_OBJECT

public:
    static constexpr int exportIterations = 600000;
    static constexpr qint64 maxFileSize = 16 * 1024 * 1024;
#ifdef Q_OS_MACOS
    static constexpr bool keychainMayPrompt = true;
#else
    // The Secret Service does not ask per item.
    static constexpr bool keychainMayPrompt = false;
#endif

    // The keychain passwords of the saved connections as one flow read them. The text
    // form names the members but never shows a password or the key.
    struct Keychain {
        std::optional<SyncPasswords> passwords;
        std::optional<QByteArray> key;
        bool failed = false;
        QStringList unreadable;

        static Keychain empty() { return {}; }
        static Keychain failedRead() { return {std::nullopt, std::nullopt, true, {}}; }
        QString toString() const;
        bool operator==(const Keychain&) const = default;
    };

    // A child of the window's view model; a null window is an argument error ("window").
    explicit SettingsSyncController(ISettingsSyncWindow* window, QObject* parent = nullptr);

    QString deviceName();
    QString suggestedFileName();
    static QString suggestedFileName(const QString& deviceName, const QDate& today);

    Task<void> exportAsync(SettingsViewModel& model, ISyncDialogs& dialogs) override;
    Task<void> importAsync(SettingsViewModel& model, ISyncDialogs& dialogs) override;
    Task<void> syncFromPeerAsync(SettingsViewModel& model, ISyncDialogs& dialogs, LanPeerInfo peer,
                                        StatusSink status, CancellationToken token) override;
    Task<void> refreshSharedPasswordsAsync(ISyncDialogs& dialogs, StatusSink status) override;
    bool passwordsSelected() const override;

    // Hands the LAN service's stage reports (worker threads) to a callback.
    class StageProgress {
    public:
        explicit StageProgress(std::function<void(LanFetchStage)> callback)
            : callback_(std::move(callback)) {}
        void report(LanFetchStage stage) const {
            if (callback_)
                callback_(stage);
        }

    private:
        std::function<void(LanFetchStage)> callback_;
    };

    // Fetches on a worker; a Downloading stage shows its status line only while the
    // fetch has not ended. Make it on the UI thread.
    static Task<LanFetchResult> fetchAsync(ILanService* lan, LanPeerInfo peer,
                                                  QSet<SyncCategory> selected, StatusSink status,
                                                  CancellationToken token);
    // The preview's notes about what the paired computer did not send.
    static QString peerNotes(const QString& peerName, const QSet<SyncCategory>& selected,
                             const LanFetchResult& result);
    static QString nothingSharedText(const QString& peerName, const QSet<SyncCategory>& selected,
                                     LanPasswordsStatus passwords);
    // Why no passwords came: not shared with this computer, or unreadable there.
    static std::optional<QString> passwordsReason(const QString& peerName, LanPasswordsStatus passwords);

    // The steps the file import shares with a pull from a paired computer.
    Task<void> importPackageAsync(SettingsViewModel& model, ISyncDialogs& dialogs,
                                         SettingsStore* store, SyncPackage package,
                                         QSet<SyncCategory> selected, SyncSource source, QString title,
                                         QString extraNotes, CancellationToken token);
    // None after a failure the user was shown.
    Task<std::optional<SyncApplyResult>> applyAsync(SettingsStore* store, SyncPackage package,
                                                           QSet<SyncCategory> selected,
                                                           QList<SyncChange> chosen, Keychain keychain,
                                                           QString title, ISyncDialogs& dialogs);
    // None when the user cancelled or was shown why the file cannot be read.
    Task<std::optional<SyncPackage>> decryptAsync(QByteArray bytes, QString fileName,
                                                         bool keychainNotice, QString title,
                                                         ISyncDialogs& dialogs);
    Task<Keychain> readKeychainAsync(SettingsStore* store);
    SyncContext context(const Keychain& keychain) const;
    // At most maxFileSize bytes through one open file, the header checked; more is
    // NotSyncFile. A file that cannot be read fails as a FileSystemException.
    static QByteArray readFile(const QString& path);
    static QString fileErrorText(SyncFileError kind);
    // Input/output and access errors, the settings lock's time-out, an unreadable TOML file.
    static bool isFileProblem(const std::exception_ptr& error);
    Task<void> recordImportAsync(SettingsViewModel& model, SyncSource source);

    // Where refused keychain writes are logged; the program's shared log unless set.
    void setLog(TransferLog* log) {
        log_ = log;
    }

Q_SIGNALS:
    // An import changed this window's settings; the other windows take the sections.
    void settingsImported(const qb::Settings& saved);

private:
    Task<void> pullAsync(SettingsViewModel& model, ISyncDialogs& dialogs, LanPeerInfo peer,
                                StatusSink status, CancellationToken token);
    // Registers a flow with the window's operations until the scope ends.
    OperationScope beginOperation();
    Task<void> showAsync(ISyncDialogs& dialogs, QString title, QString text, MessageIcon icon);
    TransferLog& log() const;

    ISettingsSyncWindow* window_;
    QString platform_;
    std::optional<QString> deviceName_;
    TransferLog* log_ = nullptr;
};

} // namespace qb
