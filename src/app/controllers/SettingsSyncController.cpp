/*
 * Exports the selected settings to an encrypted file and imports such a package back, passwords
 * included. An export saves the dialog's pending edits, asks for a file and a passphrase, reads
 * the keychain if passwords are selected, and builds, encrypts and writes the package on a worker.
 * An import reads and decrypts a file, then joins the path that any package source takes: plan
 * against the store, preview, apply, keychain update, and a refresh of window and dialog. The
 * coroutines keep dialogs and window calls to themselves and pass copies to the workers. Expected
 * file errors end in a message; others go to the caller.
 */
#include "app/controllers/SettingsSyncController.h"

#include "app/AppInfo.h"
#include "app/controllers/ISettingsSyncWindow.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/SyncImportViewModel.h"
#include "app/viewmodels/SyncPassphraseViewModel.h"
#include "app/viewmodels/SyncTexts.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/ExceptionText.h"
#include "core/configuration/FileLock.h"
#include "core/configuration/SettingsFiles.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/platform/ComputerName.h"
#include "core/sync/SecretBytes.h"
#include "core/sync/SettingsSync.h"
#include "core/sync/SyncFiles.h"
#include "core/sync/SyncPlatform.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/CredentialStoreException.h"
#include "network/credentials/SyncSecrets.h"

#include <QDateTime>

#include <cerrno>
#include <fcntl.h>
#include <tuple>
#include <unistd.h>

namespace qb {

namespace {

QString catalogText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; "/a/b.qbsync" gives
// "b.qbsync".
QString fileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

qint64 nowMilliseconds() {
    return QDateTime::currentDateTimeUtc().toMSecsSinceEpoch();
}

// Overwrites a text on every way out of the scope that holds it.
struct WipedText {
    // A reference, so the guard must be declared after the text it wipes and in the same or an
    // inner scope.
    QString& text;
    ~WipedText() { SecretBytes::wipe(text); }
};

// What the keychain work after an apply did: the items it changed (none for a removed
// one), the package's password changes the keychain took, and the names it refused.
struct KeychainOutcome {
    ConnectionPasswords::Changes written;
    QList<SyncPasswordChange> applied;
    // Also holds new names whose rename could not be written, so its size is not the number of
    // refused password changes.
    QStringList refused;
};

// Works in a fixed order: removed connections, renames, the package's own passwords, then the old
// items that waited for those. It changes the keychain step by step with no rollback, so the
// outcome records what really happened, for the caller to correct its count and to remember the
// new state.
KeychainOutcome writePasswords(const ConnectionPasswords& passwords, const SyncApplyResult& result) {
    const CancellationToken none;
    KeychainOutcome out;
    auto carriedByPackage = [&result](const QString& name) {
        for (const SyncPasswordChange& change : result.passwords)
            if (change.connectionName == name)
                return true;
        return false;
    };
    for (const QString& name : result.removedConnectionNames)
        if (passwords.tryDelete(name, none))
            out.written.insert(name, std::nullopt);

    // A renamed connection's item moves: written under the new name first, the old one
    // removed only once that worked, so a refused write loses no password. When the
    // package brings the new name's password itself, the old item waits for that write.
    QList<QPair<QString, QString>> waiting;
    for (const auto& [oldName, newName] : result.renamedConnections) {
        if (carriedByPackage(newName)) {
            // Moving the old password now would be pointless, as the package overwrites it below.
            // The pair is kept so that the old item can go once that write has succeeded.
            waiting.append({oldName, newName});
            continue;
        }
        QString password = passwords.read(oldName, none);
        WipedText wiped{password};
        if (password.isEmpty()) {
            if (passwords.tryDelete(oldName, none))
                out.written.insert(oldName, std::nullopt);
            continue;
        }
        // The old item stays in place after a refusal, because the deletion below is skipped.
        if (!passwords.tryWrite(newName, password, none)) {
            out.refused.append(newName);
            continue;
        }
        out.written.insert(newName, password);
        // With equal names the deletion below would remove the password just written.
        if (oldName == newName)
            continue;
        if (passwords.tryDelete(oldName, none))
            out.written.insert(oldName, std::nullopt);
        // A store that ignores letter case in names held one item for both names.
        if (oldName.compare(newName, Qt::CaseInsensitive) == 0 && passwords.read(newName, none) != password)
            passwords.tryWrite(newName, password, none);
    }

    // The store is used directly here because its exceptions tell a refusal apart for each change.
    // The try sits inside the loop, so one refused password does not stop those after it.
    ICredentialStore* store = passwords.store().get();
    QStringList stored;
    for (const SyncPasswordChange& change : result.passwords) {
        try {
            // An empty password in the package stands for a removal, recorded as nullopt like the
            // other deletions.
            if (change.password.isEmpty()) {
                store->deletePassword(passwords.service(), change.connectionName, none);
                out.written.insert(change.connectionName, std::nullopt);
            } else {
                store->setPassword(passwords.service(), change.connectionName, change.password, none);
                out.written.insert(change.connectionName, change.password);
            }
            // Reached only when the store call did not throw, so applied and refused never share a
            // change.
            out.applied.append(change);
            stored.append(change.connectionName);
        } catch (const CredentialStoreException&) {
            out.refused.append(change.connectionName);
        }
    }
    // Say "a" was renamed to "b" and the package carries a password for "b". If the store took it,
    // "b" is in stored and the item of "a" is deleted; if it refused, "a" keeps its item and the
    // old password is not lost.
    for (const auto& [oldName, newName] : waiting) {
        if (!stored.contains(newName) || oldName == newName)
            continue;
        if (passwords.tryDelete(oldName, none))
            out.written.insert(oldName, std::nullopt);
    }
    return out;
}

// Hands a flow's large values (the package, the plan, the keychain's passwords, the
// applied settings) to a worker on every way out of the flow: freeing thousands of
// entries stalled the window for tens of milliseconds after the last message.
template <typename... Values>
class ReleasedOnExit {
public:
    // Keeps references, not copies, so the values must be declared before this object. It is then
    // destroyed first and can still move them out.
    explicit ReleasedOnExit(Values&... values) : values_(values...) {}
    ReleasedOnExit(const ReleasedOnExit&) = delete;
    ReleasedOnExit& operator=(const ReleasedOnExit&) = delete;
    ~ReleasedOnExit() {
        // The fold hands over the values one after another. They are left moved-from, so nothing
        // that is destroyed later may read them.
        std::apply([](auto&... value) { (WorkerTask::release(std::move(value)), ...); }, values_);
    }

private:
    std::tuple<Values&...> values_;
};

} // namespace

// Prints type names in place of the passwords and the key, so that the text can go to a log
// without giving them away. Only the names of unreadable connections appear as they are.
QString SettingsSyncController::Keychain::toString() const {
    QStringList names;
    for (const QString& name : unreadable)
        names.append(name);
    return QStringLiteral("Keychain { Passwords = %1, Key = %2, Failed = %3, Unreadable = [%4] }")
        .arg(passwords ? QStringLiteral("QHash<QString, QString>") : QStringLiteral("null"),
             key ? QStringLiteral("QByteArray") : QStringLiteral("null"),
             failed ? QStringLiteral("true") : QStringLiteral("false"), names.join(QStringLiteral(", ")));
}

SettingsSyncController::SettingsSyncController(ISettingsSyncWindow* window, QObject* parent)
    : QObject(parent), window_(window), platform_(SyncPlatform::current()) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

// The name is looked up on first use and then kept, so suggested file names and exported packages
// from this controller agree on it.
QString SettingsSyncController::deviceName() {
    if (!deviceName_)
        deviceName_ = ComputerName::current();
    return *deviceName_;
}

QString SettingsSyncController::suggestedFileName() {
    return suggestedFileName(deviceName(), QDate::currentDate());
}

// Keeps ASCII letters, digits, '-' and '_' and drops the rest, so a device name cannot bring a
// slash or a space into the file name. "Büro PC-2" becomes "BroPC-2", set between the fixed prefix
// and the date. A name with nothing left is omitted together with its hyphen.
QString SettingsSyncController::suggestedFileName(const QString& deviceName, const QDate& today) {
    QString kept;
    for (const QChar c : deviceName) {
        const char16_t u = c.unicode();
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' ||
            u == u'_')
            kept.append(c);
    }
    QString name = QStringLiteral("QuillBarrow-");
    if (!kept.isEmpty())
        name += kept + QLatin1Char('-');
    return name + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".qbsync");
}

// Uses the controller's own log when one is set, otherwise the process-wide one.
TransferLog& SettingsSyncController::log() const {
    return log_ ? *log_ : TransferLog::shared();
}

// The returned scope stands for the running operation, so a flow has to hold it in a local until
// it ends.
OperationScope SettingsSyncController::beginOperation() {
    return OperationHost::begin(window_->operations(), window_->windowObject(),
                                QStringLiteral("settings_sync"));
}

// Title and text are taken by value so that the coroutine owns them while it is suspended. The
// dialogs object is a reference and must outlive the wait.
Task<void> SettingsSyncController::showAsync(ISyncDialogs& dialogs, QString title, QString text,
                                                    MessageIcon icon) {
    auto showing = dialogs.showMessageAsync(std::move(title), std::move(text), icon);
    co_await std::move(showing);
}

// Gathers what planning, applying and exporting need to know about this machine into one value
// that can be copied to a worker. It asks the window for the home directory, so it is called in
// the flow itself and not inside the worker's function.
SyncContext SettingsSyncController::context(const Keychain& keychain) const {
    SyncContext context;
    context.platform = platform_;
    context.homeDirectory = window_ ? window_->homeDirectory() : QString();
    context.now = nowMilliseconds();
    context.passwords = keychain.passwords;
    context.secretKey = keychain.key;
    context.unreadablePasswords = keychain.unreadable;
    return context;
}

// Runs on a worker and touches no member of the controller. It returns the complete bytes of a
// file that is within the size limit and has passed the header check, and throws otherwise.
QByteArray SettingsSyncController::readFile(const QString& path) {
    const QByteArray native = LocalPath::encode(path);
    // O_CLOEXEC keeps the descriptor from being inherited by a program the process starts
    // meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        SettingsFiles::throwErrno(errno, path);
    // One open file, read to one byte past the limit: a file that grows meanwhile is
    // still refused, and nothing beyond the limit is ever held.
    QByteArray bytes;
    // The error is kept until the descriptor is closed, so that a failed read or an oversized file
    // does not leak it.
    std::exception_ptr failure;
    try {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0) {
                // A read interrupted by a signal has transferred nothing and is simply repeated.
                if (errno == EINTR)
                    continue;
                SettingsFiles::throwErrno(errno, path);
            }
            if (count == 0)
                break;
            // With 10 bytes left below the limit, room is 11: a full 64 KiB read adds just 11
            // bytes, the size becomes maxFileSize + 1 and the file is refused. A file of exactly
            // maxFileSize bytes passes, since its next read returns 0.
            const qint64 room = maxFileSize + 1 - bytes.size();
            bytes.append(buffer, qsizetype(std::min<qint64>(count, room)));
            if (bytes.size() > maxFileSize)
                throw SyncFileException(SyncFileError::NotSyncFile);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    ::close(fd);
    if (failure)
        std::rethrow_exception(failure);
    // Checked here so that a file with a bad header is reported before the user is asked for a
    // passphrase.
    SyncFiles::checkHeader(bytes);
    return bytes;
}

// The switch has no default, so a compiler can warn when a new kind is added. NotSyncFile leaves
// the switch and shares its text with any value not listed.
QString SettingsSyncController::fileErrorText(SyncFileError kind) {
    switch (kind) {
    case SyncFileError::NewerFormat:
        return catalogText("sync.import.newer_format");
    case SyncFileError::WrongPassphrase:
        return catalogText("sync.password.wrong");
    case SyncFileError::Damaged:
        return catalogText("sync.import.damaged");
    case SyncFileError::NotSyncFile:
        break;
    }
    return catalogText("sync.import.not_sync_file");
}

// Rethrows the stored error to sort it by type. File system errors, a lock that timed out and
// malformed content are reported to the user or tolerated; for everything else, and for null, the
// answer is false, and callers then rethrow what they hold.
bool SettingsSyncController::isFileProblem(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemException&) {
        return true;
    } catch (const LockTimeoutException&) {
        return true;
    } catch (const FormatException&) {
        return true;
    } catch (...) {
        return false;
    }
}

Task<void> SettingsSyncController::recordImportAsync(SettingsViewModel& model, SyncSource source) {
    ISettingsSyncWindow* const window = window_;
    // Imports from a peer are not recorded here. For a file, the window saves the record first and
    // the dialog is then shown the stored result.
    if (source.kind != SyncSourceKind::File || !window)
        co_return;
    auto recording = window->recordSyncOperationAsync(false, source.label, QDateTime::currentDateTimeUtc());
    co_await std::move(recording);
    model.showSyncInfo(window->settings().sync);
}

// --- Export ------------------------------------------------------------------------------

Task<void> SettingsSyncController::exportAsync(SettingsViewModel& model, ISyncDialogs& dialogs) {
    ISettingsSyncWindow* const window = window_;
    if (!window || !window->store())
        co_return;
    // Lives in the coroutine frame, so the operation stays registered across the awaits and ends
    // on any return or exception.
    const OperationScope operation = beginOperation();
    SettingsStore* store = window->store();
    {
        // The other tabs' changes are saved first, so that the file carries them.
        Settings changed = window->settings();
        model.apply(changed);
        auto applying = window->applySettingsAsync(changed);
        co_await std::move(applying);
    }
    const QString title = catalogText("sync.export.title");
    // Read after the save above, so that the selection is the one just applied from the dialog.
    const QSet<SyncCategory> categories = window->settings().sync.selected();
    if (categories.isEmpty()) {
        auto showing =
            showAsync(dialogs, title, catalogText("sync.nothing_selected"), MessageIcon::Information);
        co_await std::move(showing);
        co_return;
    }
    auto picking = dialogs.pickExportFileAsync(suggestedFileName());
    const std::optional<QString> picked = co_await std::move(picking);
    // No value and an empty path both count as cancelled.
    if (!picked || picked->isEmpty())
        co_return;
    const QString path = *picked;
    const bool withPasswords = categories.contains(SyncCategory::Passwords);

    auto passphraseModel = std::make_shared<SyncPassphraseViewModel>();
    // An export asks for the passphrase twice, because a typing mistake would go unnoticed until
    // the file could not be opened.
    passphraseModel->setRequiresConfirmation(true);
    passphraseModel->setFileName(fileNameOf(path));
    passphraseModel->setHasKeychainNotice(keychainMayPrompt && withPasswords);
    auto asking = dialogs.askPassphraseAsync(passphraseModel);
    std::optional<QString> passphrase = co_await std::move(asking);
    // The answer is already in the flow's own string, so the model's copies are cleared on OK and
    // on cancel alike, before the early return.
    passphraseModel->clearSecrets();
    if (!passphrase)
        co_return;
    // An await that ends the flow (the window closed) leaves no passphrase behind either.
    const WipedText wipedPassphrase{*passphrase};

    Keychain keychain = Keychain::empty();
    SyncContext syncContext;
    SyncPackage package;
    // Must follow the three values it refers to; see the order rule of the class.
    const ReleasedOnExit releasing(keychain, syncContext, package);
    // Without the password category the keychain is not touched, so no system prompt can appear.
    if (withPasswords) {
        auto reading = readKeychainAsync(store);
        keychain = co_await std::move(reading);
    }
    syncContext = context(keychain);
    const QString version = AppInfo::version();
    const QString device = deviceName();
    std::exception_ptr failure;
    try {
        // The passphrase is moved into the worker's function, which wipes it when it finishes. The
        // lambda is mutable because wiping changes its captured string.
        auto writing =
            WorkerTask::run(this, {},
                            [store, categories, syncContext, version, device, path,
                             secret = std::move(*passphrase)]() mutable {
                                WipedText wipedPassphrase{secret};
                                SyncPackage made = SettingsSync::exportPackage(*store, categories,
                                                                               syncContext, version, device);
                                // The serialised package can contain passwords in plain text, so
                                // it is wiped as soon as the encrypted bytes exist and the worker
                                // leaves.
                                QString text = made.toToml();
                                WipedText wipedText{text};
                                const QByteArray bytes = SyncFiles::encrypt(text, secret, exportIterations);
                                // The last step that can fail: an error while collecting or
                                // encrypting leaves a file already at that path unchanged.
                                SyncFiles::writeAtomically(path, bytes, false);
                                return made;
                            });
        package = co_await std::move(writing);
    } catch (...) {
        // A co_await is not allowed inside a catch handler, so the error is stored and its message
        // shown afterwards.
        failure = std::current_exception();
    }
    if (passphrase)
        SecretBytes::wipe(*passphrase);
    if (failure) {
        // An unexpected error is not dressed up as an export failure but passed to the caller.
        if (!isFileProblem(failure))
            std::rethrow_exception(failure);
        auto showing = showAsync(
            dialogs, title, catalogText("sync.export.error", {{QStringLiteral("error"), exceptionText(failure, QStringLiteral("unknown error"))}}),
            MessageIcon::Critical);
        co_await std::move(showing);
        co_return;
    }
    {
        // Recorded only once the file is written; true marks an export, where recordImportAsync
        // passes false.
        auto recording = window->recordSyncOperationAsync(true, path, QDateTime::currentDateTimeUtc());
        co_await std::move(recording);
    }
    model.showSyncInfo(window->settings().sync);

    QString text = catalogText("sync.export.done", {{QStringLiteral("file"), path}}) +
                   QStringLiteral("\n\n") + SyncTexts::summary(package);
    // A keychain that failed as a whole takes precedence over the count of single unreadable
    // passwords, so at most one of the two remarks is added.
    if (keychain.failed)
        text += QStringLiteral("\n\n") + catalogText("sync.passwords_unavailable");
    else if (!keychain.unreadable.isEmpty())
        text += QStringLiteral("\n\n") +
                catalogText("sync.passwords_skipped",
                            {{QStringLiteral("count"), int(keychain.unreadable.size())}});
    auto showing = showAsync(dialogs, title, text, MessageIcon::Information);
    co_await std::move(showing);
}

// --- Import ------------------------------------------------------------------------------

Task<void> SettingsSyncController::importAsync(SettingsViewModel& model, ISyncDialogs& dialogs) {
    ISettingsSyncWindow* const window = window_;
    if (!window || !window->store())
        co_return;
    const OperationScope operation = beginOperation();
    SettingsStore* store = window->store();
    {
        // Pending edits are saved first for two reasons: the plan compares the package with the
        // stored settings, and model.reload() at the end of an import would otherwise discard
        // them.
        Settings changed = window->settings();
        model.apply(changed);
        auto applying = window->applySettingsAsync(changed);
        co_await std::move(applying);
    }
    const QString title = catalogText("sync.import.title");
    const QSet<SyncCategory> selected = window->settings().sync.selected();
    if (selected.isEmpty()) {
        auto showing =
            showAsync(dialogs, title, catalogText("sync.nothing_selected"), MessageIcon::Information);
        co_await std::move(showing);
        co_return;
    }
    auto picking = dialogs.pickImportFileAsync();
    const std::optional<QString> picked = co_await std::move(picking);
    if (!picked || picked->isEmpty())
        co_return;
    const QString path = *picked;

    QByteArray bytes;
    std::exception_ptr failure;
    try {
        // The path is copied into the worker, which needs nothing else from the flow.
        auto reading = WorkerTask::run(this, {}, [path] { return readFile(path); });
        bytes = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QString text;
        MessageIcon icon = MessageIcon::Warning;
        // Picks text and icon by type: an unsuitable file is a warning, a failed read is critical
        // and carries the system's message. An error of another type leaves the flow from here.
        try {
            std::rethrow_exception(failure);
        } catch (const SyncFileException& e) {
            text = fileErrorText(e.kind());
        } catch (const FileSystemException& e) {
            text = catalogText("sync.import.read_error", {{QStringLiteral("error"), e.message()}});
            icon = MessageIcon::Critical;
        }
        auto showing = showAsync(dialogs, title, text, icon);
        co_await std::move(showing);
        co_return;
    }
    // What the package contains is unknown until it is decrypted, so the notice depends on the
    // selection alone. The keychain is read later only if the package has passwords too.
    const bool notice = keychainMayPrompt && selected.contains(SyncCategory::Passwords);
    auto decrypting = decryptAsync(bytes, fileNameOf(path), notice, title, dialogs);
    std::optional<SyncPackage> package = co_await std::move(decrypting);
    if (!package)
        co_return;
    // A file brings no extra notes, and its default token is one that nobody cancels.
    auto importing = importPackageAsync(model, dialogs, store, std::move(*package), selected,
                                        SyncSource{SyncSourceKind::File, path}, title,
                                        QString(QLatin1String("")), CancellationToken());
    co_await std::move(importing);
}

// Asks until the passphrase fits, the user cancels, or the file proves unusable. A wrong
// passphrase starts another round with the error shown in the new dialog; other file errors are
// shown once and end with nullopt, so the caller can return without a message of its own.
Task<std::optional<SyncPackage>> SettingsSyncController::decryptAsync(QByteArray bytes, QString fileName,
                                                                      bool keychainNotice, QString title,
                                                                      ISyncDialogs& dialogs) {
    QString initialError(QLatin1String(""));
    for (;;) {
        // A new model for each round, because the previous one has had its secrets cleared.
        auto model = std::make_shared<SyncPassphraseViewModel>();
        model->setRequiresConfirmation(false);
        model->setFileName(fileName);
        model->setInitialError(initialError);
        model->setHasKeychainNotice(keychainNotice);
        auto asking = dialogs.askPassphraseAsync(model);
        std::optional<QString> passphrase = co_await std::move(asking);
        model->clearSecrets();
        if (!passphrase)
            co_return std::nullopt;
        std::optional<SyncFileError> refused;
        try {
            // The bytes are captured by copy and remain available for the next attempt, while the
            // passphrase is moved and wiped with this one.
            auto opening = WorkerTask::run(this, {}, [bytes, secret = std::move(*passphrase)]() mutable {
                WipedText wipedPassphrase{secret};
                QString text = SyncFiles::decrypt(bytes, secret);
                WipedText wipedText{text};
                return SyncPackage::parse(text);
            });
            SyncPackage package = co_await std::move(opening);
            co_return package;
        } catch (const SyncFileException& e) {
            // Only the kind is needed after the handler, where awaiting a message is possible
            // again.
            refused = e.kind();
        }
        if (passphrase)
            SecretBytes::wipe(*passphrase);
        // Always set here: success has returned above, and an exception of another type has left
        // the coroutine.
        if (*refused == SyncFileError::WrongPassphrase) {
            initialError = catalogText("sync.password.wrong");
            continue;
        }
        auto showing = showAsync(dialogs, title, fileErrorText(*refused), MessageIcon::Warning);
        co_await std::move(showing);
        co_return std::nullopt;
    }
}

// A keychain or file problem is turned into a Keychain marked as failed, not into an error. Export
// and import then go on without passwords and mention it in their closing text or notes.
Task<SettingsSyncController::Keychain>
SettingsSyncController::readKeychainAsync(SettingsStore* store) {
    const std::shared_ptr<ConnectionPasswords> passwords = window_ ? window_->connectionPasswords() : nullptr;
    if (!passwords || !store)
        co_return Keychain::failedRead();
    std::exception_ptr failure;
    try {
        // A copy of the folder: the keychain may keep the worker waiting for the user long
        // after this flow, even its window, has gone.
        auto reading = WorkerTask::run(this, {}, [store, passwords, directory = store->configDirectory()] {
            // The connection names come from the stored settings, which the flows have just saved,
            // and not from the window.
            const Settings settings = store->load();
            QStringList names;
            for (const FtpConnectionInfo& connection : settings.connections)
                names.append(connection.name);
            return SyncSecrets::readPasswords(*passwords, names, directory, CancellationToken());
        });
        SyncKeychainPasswords read = co_await std::move(reading);
        Keychain keychain;
        SyncPasswords released;
        for (auto it = read.passwords.cbegin(); it != read.passwords.cend(); ++it)
            released.insert(it.key(), it.value());
        keychain.passwords = std::move(released);
        keychain.key = read.key;
        // Names whose password could not be read travel on into the context, so that planning and
        // exporting can tell them from connections without a password.
        keychain.unreadable = read.unreadable;
        co_return keychain;
    } catch (const CredentialStoreException&) {
        co_return Keychain::failedRead();
    } catch (...) {
        // Kept for sorting below: file problems become a failed read, the rest is rethrown.
        failure = std::current_exception();
    }
    if (!isFileProblem(failure))
        std::rethrow_exception(failure);
    co_return Keychain::failedRead();
}

// The common path for packages from a file or a peer. Nothing is written until the plan has been
// made and, if it holds changes, the preview accepted; from then on the order is store, keychain,
// window, record, dialog. The arguments are taken by value because the coroutine outlives the
// caller's statement across many awaits.
Task<void> SettingsSyncController::importPackageAsync(SettingsViewModel& model, ISyncDialogs& dialogs,
                                                      SettingsStore* store, SyncPackage package,
                                                      QSet<SyncCategory> selected, SyncSource source,
                                                      QString title, QString extraNotes,
                                                      CancellationToken token) {
    ISettingsSyncWindow* const window = window_;
    if (!window || !store)
        co_return;
    // Both sides are needed: a package without passwords, or a user who did not select them,
    // causes no keychain read.
    const bool withPasswords =
        selected.contains(SyncCategory::Passwords) && package.contains(SyncCategory::Passwords);
    Keychain keychain = Keychain::empty();
    SyncPlan plan;
    std::optional<SyncApplyResult> result;
    const ReleasedOnExit releasing(package, keychain, plan, result);
    if (withPasswords) {
        auto reading = readKeychainAsync(store);
        keychain = co_await std::move(reading);
    }

    std::exception_ptr failure;
    try {
        // The context is built by the capture, so it is evaluated here before the worker starts.
        // The worker gets its own copies of package and selection.
        auto planning =
            WorkerTask::run(this, {}, [store, package, selected, syncContext = context(keychain)] {
                return SettingsSync::plan(*store, package, selected, syncContext);
            });
        plan = co_await std::move(planning);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isFileProblem(failure))
            std::rethrow_exception(failure);
        auto showing =
            showAsync(dialogs, title,
                      catalogText("sync.import.write_error", {{QStringLiteral("error"), exceptionText(failure, QStringLiteral("unknown error"))}}),
                      MessageIcon::Critical);
        co_await std::move(showing);
        co_return;
    }
    // The last point at which cancelling takes effect. Nothing has been applied yet, and the later
    // steps do not look at the token, so an apply is not broken off halfway.
    token.throwIfCancelled();

    QStringList noteParts;
    const QString planNotes =
        SyncTexts::notes(plan, withPasswords && keychain.failed, int(keychain.unreadable.size()));
    // The caller's notes come before the plan's, and empty ones are left out so that no blank line
    // appears.
    for (const QString& part : {extraNotes, planNotes})
        if (!part.isEmpty())
            noteParts.append(part);
    const QString notes =
        noteParts.isEmpty() ? QString(QLatin1String("")) : noteParts.join(QLatin1Char('\n'));

    // Apply runs even with nothing to choose, since its result can still hold password adoptions
    // that need confirming. The window's settings are not replaced on this path and
    // settingsImported is not emitted.
    if (plan.changes().isEmpty()) {
        auto applying = applyAsync(store, package, selected, {}, keychain, title, dialogs);
        result = co_await std::move(applying);
        if (!result)
            co_return;
        {
            auto recording = recordImportAsync(model, source);
            co_await std::move(recording);
        }
        // A peer is named in the text; a file gets the general wording.
        QString text = source.kind == SyncSourceKind::Peer
                           ? catalogText("sync.lan.no_changes", {{QStringLiteral("name"), source.label}})
                           : catalogText("sync.import.no_changes");
        if (!notes.isEmpty())
            text += QStringLiteral("\n\n") + notes;
        auto showing = showAsync(dialogs, title, text, MessageIcon::Information);
        co_await std::move(showing);
        co_return;
    }

    auto preview = std::make_shared<SyncImportViewModel>(package, plan, notes, source);
    auto previewing = dialogs.showImportPreviewAsync(preview);
    const bool accepted = co_await std::move(previewing);
    // Declining leaves store, keychain and window as they were after planning.
    if (!accepted)
        co_return;
    auto applying = applyAsync(store, package, selected, preview->chosenChanges(), keychain, title, dialogs);
    result = co_await std::move(applying);
    // applyAsync has already shown the reason when it returns nothing.
    if (!result)
        co_return;
    {
        // The window takes the new settings before the import is recorded. The reload and the
        // signal below come last, so the dialog and the listeners see the imported sections and
        // the record together.
        auto taking = window->applyImportedSettingsAsync(result->settings);
        co_await std::move(taking);
    }
    {
        auto recording = recordImportAsync(model, source);
        co_await std::move(recording);
    }
    model.reload(window->settings());
    Q_EMIT settingsImported(window->settings());
    // Can be 0 after an accepted preview: if the one chosen change is a password and the keychain
    // refuses it, 1 - 1 leaves nothing applied.
    const int count = result->appliedCount;
    const QString text = count > 0 ? catalogText("sync.import.done", {{QStringLiteral("count"), count}})
                                   : catalogText("sync.import.nothing_applied");
    auto showing = showAsync(dialogs, title, text, MessageIcon::Information);
    co_await std::move(showing);
}

// Writes in stages: the settings store, the keychain, the confirmation of the passwords it took,
// then the remembered keychain state. Nullopt means that the first stage failed and the user was
// told. After that stage refused passwords and file problems no longer stop the import, and the
// result is returned with a corrected count.
Task<std::optional<SyncApplyResult>>
SettingsSyncController::applyAsync(SettingsStore* store, SyncPackage package, QSet<SyncCategory> selected,
                                   QList<SyncChange> chosen, Keychain keychain, QString title,
                                   ISyncDialogs& dialogs) {
    SyncApplyResult result;
    std::exception_ptr failure;
    try {
        // The store comes before the keychain because apply works out which names were removed or
        // renamed and which passwords changed.
        auto applying =
            WorkerTask::run(this, {}, [store, package, selected, chosen, syncContext = context(keychain)] {
                return SettingsSync::apply(*store, package, selected, chosen, syncContext);
            });
        result = co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isFileProblem(failure))
            std::rethrow_exception(failure);
        auto showing =
            showAsync(dialogs, title,
                      catalogText("sync.import.write_error", {{QStringLiteral("error"), exceptionText(failure, QStringLiteral("unknown error"))}}),
                      MessageIcon::Critical);
        co_await std::move(showing);
        co_return std::nullopt;
    }
    const std::shared_ptr<ConnectionPasswords> passwords = window_ ? window_->connectionPasswords() : nullptr;
    // Without a keychain the settings remain applied and there is nothing further to write.
    if (!passwords)
        co_return result;

    // On a worker, since the keychain may block while it waits for the user.
    auto writing =
        WorkerTask::run(this, {}, [passwords, result] { return writePasswords(*passwords, result); });
    KeychainOutcome outcome = co_await std::move(writing);
    // A refused password is not counted as applied, is not confirmed (so the next import
    // offers it again), and is named in the log without its secret.
    for (const QString& name : std::as_const(outcome.refused))
        log().write(catalogText("sync.import.title") +
                        QStringLiteral(": the keychain refused the password of ") + name,
                    QStringLiteral("error"));
    // The applied list holds each of the result's password changes at most once, so the
    // refused ones are counted without searching it for each change: with thousands of
    // passwords that search stalled the window for seconds.
    const auto refusedChanges = int(result.passwords.size() - outcome.applied.size());
    // With 7 applied changes, 5 of them passwords and 3 of those stored, refusedChanges is 2 and 5
    // are reported. The size of outcome.refused would not do, as it also counts failed renames.
    // The lower bound keeps the number from going negative.
    result.appliedCount = std::max(0, result.appliedCount - refusedChanges);

    // Confirming needs the key from the earlier keychain read. Adoptions count even if no password
    // was written, so either list is reason enough.
    if (keychain.key && (!outcome.applied.isEmpty() || !result.passwordAdoptions.isEmpty())) {
        std::exception_ptr confirmFailure;
        try {
            auto confirming =
                WorkerTask::run(this, {}, [store, result, applied = outcome.applied, key = *keychain.key] {
                    SettingsSync::confirmPasswords(*store, result, applied, key, nowMilliseconds());
                });
            co_await std::move(confirming);
        } catch (...) {
            confirmFailure = std::current_exception();
        }
        // A file problem here is passed over, as settings and passwords are already in place;
        // other errors still reach the caller.
        if (confirmFailure && !isFileProblem(confirmFailure))
            std::rethrow_exception(confirmFailure);
    }
    // Separate from the confirmation above because outcome.written also covers removed and renamed
    // items, which the package's password list does not. The folder is copied for the worker, as
    // in readKeychainAsync.
    if (keychain.key) {
        std::exception_ptr rememberFailure;
        try {
            auto remembering = WorkerTask::run(this, {},
                                               [passwords, written = outcome.written,
                                                directory = store->configDirectory(), key = *keychain.key] {
                                                   SyncSecrets::remember(*passwords, written, directory, key,
                                                                         CancellationToken());
                                               });
            co_await std::move(remembering);
        } catch (const CredentialStoreException&) {
        } catch (...) {
            rememberFailure = std::current_exception();
        }
        // Failing to remember the state does not fail the import: a keychain refusal is dropped by
        // the empty handler above and a file problem by this test.
        if (rememberFailure && !isFileProblem(rememberFailure))
            std::rethrow_exception(rememberFailure);
    }
    co_return result;
}

} // namespace qb
