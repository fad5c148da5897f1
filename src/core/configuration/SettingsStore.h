#pragma once

#include "core/configuration/EnvironmentLookup.h"
#include "core/configuration/FileLock.h"
#include "core/configuration/Settings.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace qb {

// The platforms whose configuration folders the program knows.
enum class ConfigPlatform { MacOS = 0, Windows = 1, Other = 2 };

class TomlSyntaxException;
class TransferLog;

// The only way into settings.toml. Every write is a read-modify-write of whole
// top-level sections under the inter-process lock file, so several windows and
// several processes can save without losing each other's changes; files are replaced
// atomically and durably with owner-only permissions, an unchanged file is not
// rewritten, and one initial and five rotated backups are kept. The three write
// operations never fail: on any failure the caller keeps its own settings and the
// failure goes to the transfer log.
class SettingsStore {
public:
    static constexpr std::chrono::milliseconds defaultLockTimeout{30000};
    static constexpr std::chrono::milliseconds lockRetryInterval{25};
    static constexpr int rotatedBackups = 5;

    // An empty directory is an argument error naming "configDirectory". Failures that
    // are absorbed are written to log (the process-wide log when none is given).
    explicit SettingsStore(QString configDirectory, TransferLog* log = nullptr);
    // A closed window's last write may still run on a pool the process's end took over,
    // and it uses this store: it is given the process end's grace to finish first.
    ~SettingsStore();

    const QString& configDirectory() const { return configDirectory_; }
    const QString& settingsPath() const { return settingsPath_; }
    const QString& lockPath() const { return lockPath_; }
    QString backupPath(int number) const;

    // Without the lock; a missing file gives all defaults; read and parse errors throw.
    Settings load() const;
    Settings saveSections(const Settings& settings, const QStringList& sections);
    Settings updateSection(Settings settings, const QString& section,
                           const std::function<void(Settings&)>& change);
    // Nothing on failure. With previous, merges with changes other windows made.
    std::optional<Settings>
    saveConnections(const Settings& settings,
                    const std::optional<QList<FtpConnectionInfo>>& previous = std::nullopt);
    static QList<FtpConnectionInfo> mergeConnections(const TomlTablePtr& document,
                                                     const QList<FtpConnectionInfo>& current,
                                                     const QList<FtpConnectionInfo>& previous);

    // The line of the parse error the first time a write found the file malformed (and
    // left it as it was); given once, to the first caller that asks. The application's
    // one store thus tells the user once per run why nothing is saved. Any thread.
    std::optional<int> takeMalformedNotice();

    // Waits on the calling thread; LockTimeoutException after the time-out.
    FileLock::Handle acquireWriteLock(std::chrono::milliseconds timeout = defaultLockTimeout);
    TomlTablePtr loadDocument() const;
    // The caller holds the write lock.
    void saveDocument(const TomlTablePtr& document);
    static void writeOwnerOnly(const QString& path, const QByteArray& bytes, bool flushToDisk);

    static constexpr ConfigPlatform currentPlatform() {
#if defined(Q_OS_MACOS)
        return ConfigPlatform::MacOS;
#elif defined(Q_OS_WIN)
        return ConfigPlatform::Windows;
#else
        return ConfigPlatform::Other;
#endif
    }

    static QString resolveConfigDirectory();
    static QString resolveConfigDirectory(const EnvironmentLookup& environment, const QString& home,
                                          ConfigPlatform platform);
    static QString resolveLocalDirectory();
    static QString resolveLocalDirectory(const EnvironmentLookup& environment, const QString& home,
                                         ConfigPlatform platform);

private:
    void logFailure(const QString& operation, const std::exception& error);
    // A write refused since the file does not parse: logged the first time only, since
    // every later write is refused alike until the user mends the file.
    void refuseMalformed(const QString& operation, const TomlSyntaxException& error);
    void ensureInitialBackup();
    void rotateBackups();
    // The document of the text the file held when this store last read or wrote it, so
    // that a read-modify-write of a file nobody changed meanwhile skips the parse (the
    // TOML library takes over 100 ms for a thousand saved connections). Looked up by the
    // whole text, so it is never stale; handed out as a deep copy, as callers edit it.
    TomlTablePtr knownDocument(const QByteArray& bytes) const;
    void remember(const QByteArray& bytes, TomlTablePtr document) const;
    void rememberWritten(const QByteArray& bytes, const TomlTablePtr& document);

    QString configDirectory_;
    QString settingsPath_;
    QString lockPath_;
    TransferLog* log_;
    std::atomic<bool> malformedSeen_{false};
    // 0 until a write was refused, then that error's line, -1 once given.
    std::atomic<int> malformedLine_{0};
    mutable std::mutex knownMutex_;
    mutable QByteArray knownBytes_;
    mutable TomlTablePtr knownDocument_;
};

} // namespace qb
